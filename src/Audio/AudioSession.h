#pragma once

#include "Audio/FdkAACEncoder.h"
#include "Platform/AsyncUdpSocket.h"
#include "Platform/AudioCapture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DispatchQueue;

// The cast's sound: captures the virtual audio device, encodes AAC-ELD and sends one RTP
// datagram per access unit to the receiver's data port. Main-thread object; capture,
// encoding and packing run on the audio queue.
class AudioSession : public FdkAACEncoderDelegate, public AsyncUdpSocketDelegate
{
public:
    static constexpr const char* kCaptureDeviceUniqueId = "VorlixEngine:0";

    // host: the receiver's dotted IPv4 address; dataPort: the port its audio SETUP answer named.
    // capture: the capture to use (the platform's when null).
    AudioSession(std::string host, int dataPort, std::unique_ptr<AudioCapture> capture = nullptr);
    ~AudioSession() override;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    void start();
    void stop();

    void setPauseCast(bool pause) { pauseCast_.store(pause); }
    void setPauseResumeMark(bool pause) { pauseCast_.store(pause); }
    bool pauseCast() const { return pauseCast_.load(); }

    bool isCapturing() const;
    bool hasEncoder() const { return hasEncoder_.load(); }

    // Wraps one access unit and hands the datagram to the main queue for sending.
    void RTPPackAndSend(const uint8_t* data, size_t length);

    void gotAACEncodedData(const uint8_t* data, size_t length) override;

    // The process-wide "com.vorlix.audio" queue.
    static DispatchQueue& audioQueue();

private:
    void captured(const uint8_t* data, size_t length);

    const std::string host_;
    const int dataPort_;
    std::shared_ptr<AsyncUdpSocket> audioSocket_;
    std::unique_ptr<AudioCapture> capture_;
    std::unique_ptr<FdkAACEncoder> fdkEncoder_;
    std::atomic<bool> hasEncoder_{false};
    std::atomic<bool> pauseCast_{false};
    std::atomic<uint16_t> seqno_{0};
    bool started_ = false;
    bool stopped_ = false;
};
