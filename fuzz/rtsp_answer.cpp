// The receiver's answers on the control connection, as the sender reads them: the body by its
// length, as the audio SETUP answer (a property list of any format) and, when the answer is
// UTF-8, as an OPTIONS answer with JSON encoder hints.
#include "Rtsp/RtspAnswer.h"

#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> answer(data, size);
    const auto body = RtspAnswer::extractBody(answer);
    if (body) {
        const auto setup = RtspAnswer::parseAudioSetup(*body);
        if (setup.dataPort < 0 || setup.dataPort > 65535)
            __builtin_trap();
    }
    if (RtspAnswer::isUtf8(answer)) {
        RtspAnswer::EncoderHints hints;
        const auto status =
            body ? RtspAnswer::parseEncoderHints(
                       std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), &hints)
                 : RtspAnswer::HintStatus::ParseError;
        if (status == RtspAnswer::HintStatus::Ok) {
            (void)RtspAnswer::hintNotificationObject(hints);
        }
    }
    return 0;
}
