#pragma once

#include "Platform/VideoDecoder.h"

#include <cstdint>
#include <memory>

class H264Decoder;

// What a preview window hears from the decoder. Every method is optional.
class H264DecoderDelegate
{
public:
    virtual ~H264DecoderDelegate() = default;
    // A picture ready for display; main thread.
    virtual void h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& picture) { (void)picture; }
    // The receiver ended the preview abnormally; the built-in receiver's RTSP thread.
    virtual void exitPreview() {}
    // The first-frame watchdog: 1, 2, then -1 without codec configuration, 0 once it came; main thread.
    virtual void detectFirstFrameResult(int64_t result) { (void)result; }
};
