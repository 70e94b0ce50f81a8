#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// H.264 for the mirror stream: real time, no reordering, key frames only when asked for.
// Pictures come in as BGRA of any size and are scaled to the configured size.
class VideoEncoder
{
public:
    struct Config
    {
        int width = 0;
        int height = 0;
        int fps = 20;
        int64_t averageBitrate = 0;     // bit/s
        int64_t dataRateLimitBytes = 0; // bytes per second (VBV); 0: none
        int keyFrameInterval = 1440000; // frames
        int threads = 4;
    };

    struct EncodedFrame
    {
        std::vector<uint8_t> nalUnits; // every NAL unit behind a 4-byte big-endian length
        std::vector<uint8_t> sps;      // without start code or length
        std::vector<uint8_t> pps;
        bool keyFrame = false;
        int64_t pts = 0;
    };

    struct Picture
    {
        const uint8_t* bgra = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0; // bytes per row
    };

    // Nothing (with the reason) when the size is unusable or the library refuses.
    static std::unique_ptr<VideoEncoder> create(const Config& config, std::string* error = nullptr);
    virtual ~VideoEncoder() = default;

    // Encodes one picture; false when the encoder dropped it or failed (out untouched then).
    virtual bool encode(const Picture& picture, bool forceKeyFrame, EncodedFrame* out) = 0;
    // Completes frames still inside the encoder.
    virtual std::vector<EncodedFrame> finish() = 0;
    virtual const Config& config() const = 0;

    // Where the last encode() spent its time (milliseconds), for the benchmark.
    struct Timings
    {
        double convertMs = 0;
        double encodeMs = 0;
    };
    virtual Timings lastTimings() const = 0;
};
