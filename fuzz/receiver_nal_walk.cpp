// The built-in receiver cutting mirror-stream payloads into NAL units for the decoder. Records
// of kind 0 are codec configurations, the others pictures, as the mirror stream marks them.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"
#include "support/FuzzInput.h"

#include <cstdint>

namespace {

class Reader final : public H264DecoderBufferDelegate
{
public:
    void decoderBuffer(H264DecoderBuffer*, const uint8_t* data, size_t length, int32_t naluType) override
    {
        if (naluType < 0 || naluType > 31)
            __builtin_trap();
        touchBytes(data, length);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader reader;
    H264DecoderBuffer buffer;
    buffer.setDelegate(&reader);
    Records records(data, size);
    Records::Record r;
    while (records.next(r)) {
        if (r.kind == 0)
            buffer.pushFirstFrameData(r.bytes.data(), r.bytes.size());
        else
            buffer.pushNotFirstFrameData(r.bytes.data(), r.bytes.size());
    }
    return 0;
}
