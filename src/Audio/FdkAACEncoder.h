#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class FdkAACEncoderDelegate
{
public:
    virtual ~FdkAACEncoderDelegate() = default;
    // One raw AAC-ELD access unit, called on the thread that called encode().
    virtual void gotAACEncodedData(const uint8_t* data, size_t length) = 0;
};

// AAC-ELD encoder over fdk-aac: 16-bit interleaved PCM in, raw access units out.
class FdkAACEncoder
{
public:
    struct Settings
    {
        int channel = 2;
        int samplerate = 44100;
        int bitrate = 192000;
        int profile = 39; // audio object type AAC-ELD
        int framelen = 480;
    };

    // 2 channels x 480 samples x 2 bytes.
    static constexpr size_t kChunkBytes = 1920;

    explicit FdkAACEncoder(FdkAACEncoderDelegate* delegate);
    FdkAACEncoder(FdkAACEncoderDelegate* delegate, const Settings& settings);
    ~FdkAACEncoder();
    FdkAACEncoder(const FdkAACEncoder&) = delete;
    FdkAACEncoder& operator=(const FdkAACEncoder&) = delete;

    // Appends the PCM and encodes every full chunk. Input is dropped while the encoder is not open.
    void encode(const uint8_t* pcm, size_t length);
    // Closes the encoder; later input is dropped.
    void finish();

    bool isOpen() const;
    size_t pendingBytes() const;
    // The AudioSpecificConfig the encoder reports (empty when not open).
    std::vector<uint8_t> audioSpecificConfig() const;

private:
    bool initEncoder();

    struct Handle;
    FdkAACEncoderDelegate* const delegate_;
    const Settings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<Handle> handle_;
    int frameLength_ = 0;
    std::vector<uint8_t> asc_;
    std::vector<uint8_t> pcmData_;
};
