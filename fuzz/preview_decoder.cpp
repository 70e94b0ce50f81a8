// The host preview's decoder path: mirror-stream payloads from the chosen receiver through the
// unit cutting, the parameter sets and the H.264 decoder to pictures on the main queue. Records
// of kind 0 are codec configurations, the others pictures.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "support/FuzzInput.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class Window final : public H264DecoderDelegate
{
public:
    void h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& picture) override
    {
        // No picture over the side limit is ever handed out.
        if (!picture || picture->width > VideoDecoder::kMaxPictureSide ||
            picture->height > VideoDecoder::kMaxPictureSide ||
            picture->bgra.size() < size_t(picture->stride) * size_t(picture->height))
            __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    H264Decoder::setChosenAddressSource([] { return std::optional<std::string>("127.0.0.2"); });
    H264Decoder::setSafeModeSource([] { return false; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto window = std::make_shared<Window>();
    std::shared_ptr<H264Decoder> decoder = H264Decoder::init();
    decoder->setDelegate(window);
    Records records(data, size);
    Records::Record r;
    while (records.next(r))
        decoder->decodeFrameData(r.bytes.data(), uint32_t(r.bytes.size()), r.kind == 0 ? 0 : 1, "127.0.0.2");
    decoder->destroy();
    // The pictures handed to the main queue.
    QCoreApplication::sendPostedEvents();
    return 0;
}
