#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DispatchQueue;

// H.264 for the mirror stream: real time, no reordering, key frames only when asked for.
// Pictures come in as BGRA of any size and are scaled to the configured size (BT.601, limited
// range, as the parameter sets say). encodeAsync() converts and encodes on the encoder's own
// thread and hands each frame to the output callback on the queue the caller named.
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
        int maxPending =
            1; // pictures waiting for the encoder thread at most; a newer one replaces the oldest
    };

    struct EncodedFrame
    {
        std::vector<uint8_t> nalUnits; // every NAL unit behind a 4-byte big-endian length
        std::vector<uint8_t> sps;      // without start code or length
        std::vector<uint8_t> pps;
        bool keyFrame = false;
        bool forced = false; // a key frame was asked for with this picture
        int64_t pts = 0;
    };

    struct Picture
    {
        const uint8_t* bgra = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;                    // bytes per row
        std::shared_ptr<const void> owner; // keeps bgra alive until encodeAsync() has converted it
    };

    using Output = std::function<void(EncodedFrame frame)>;

    // Nothing (with the reason) when the size is unusable or the library refuses.
    static std::unique_ptr<VideoEncoder> create(const Config& config, std::string* error = nullptr);
    // Frames still queued for the output callback are dropped; no callback runs after this.
    virtual ~VideoEncoder() = default;

    // Encodes one picture on the calling thread; false when the encoder dropped it or failed.
    virtual bool encode(const Picture& picture, bool forceKeyFrame, EncodedFrame* out) = 0;

    // Where encodeAsync()'s frames go, one callback per frame in order, run on the queue.
    virtual void setOutput(DispatchQueue* queue, Output output) = 0;
    // Queues the picture for the encoder thread and returns at once. When maxPending pictures
    // already wait, the oldest of them is dropped (its pixels let go at once) and its key-frame
    // request passes to this one: an encoder that falls behind sends the newest picture, late by
    // at most one. False only for an empty picture.
    virtual bool encodeAsync(Picture picture, bool forceKeyFrame) = 0;
    // Pictures queued and not yet encoded.
    virtual int pending() const = 0;

    // Encodes what is queued, completes frames still inside the encoder and returns, in order,
    // every frame whose output callback has not run; none runs afterwards.
    virtual std::vector<EncodedFrame> finish() = 0;
    virtual const Config& config() const = 0;

    // Where the last encode spent its time (milliseconds), for the benchmark.
    struct Timings
    {
        double convertMs = 0;
        double encodeMs = 0;
    };
    virtual Timings lastTimings() const = 0;
};
