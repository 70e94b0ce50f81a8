/*
 * Carries sound from the capture to the network in three hops: the capture callback copies its
 * bytes and queues them, the audio queue encodes them, and the main queue sends the resulting
 * datagrams. The pause flag and the sequence counter are atomic because these hops share them with
 * the session's owner. A session runs once: start() does nothing after an earlier start() or
 * stop(), and a repeated stop() returns at once.
 */
#include "Audio/AudioSession.h"

#include "Audio/AudioRtpPacket.h"
#include "Platform/AudioCapture.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"

#include <vector>

AudioSession::AudioSession(std::string host, int dataPort, std::unique_ptr<AudioCapture> capture)
    : host_(std::move(host)), dataPort_(dataPort), capture_(std::move(capture))
{
    audioSocket_ = AsyncUdpSocket::create(this);
}

AudioSession::~AudioSession()
{
    stop();
}

DispatchQueue& AudioSession::audioQueue()
{
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("com.vorlix.audio");
    return *queue;
}

void AudioSession::start()
{
    if (started_ || stopped_)
        return;
    started_ = true;
    if (!capture_)
        capture_ = AudioCapture::create();
    // The encoder is made before the capture starts, because a queued block that finds no encoder
    // drops its sound.
    fdkEncoder_ = std::make_unique<FdkAACEncoder>(this);
    hasEncoder_.store(true);
    const AudioCapture::Result result = capture_->start(
        kCaptureDeviceUniqueId, [this](const uint8_t* data, size_t length) { captured(data, length); });
    if (result != AudioCapture::Result::Started) {
        // The cast goes on without sound.
        if (result == AudioCapture::Result::DeviceNotFound)
            VLOG_CONSOLE("ERROR:can not find VorlixAdudio device!");
        else
            VLOG_ERROR("audio capture could not start ({})", static_cast<int>(result));
        hasEncoder_.store(false);
        fdkEncoder_.reset();
        return;
    }
}

void AudioSession::captured(const uint8_t* data, size_t length)
{
    if (length == 0)
        return;
    // The block runs later, so it needs its own copy of the bytes rather than the callback's
    // pointer.
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + length);
    audioQueue().async([this, bytes] {
        // Pause is tested when the block runs, not when it is queued, so sound already waiting is
        // dropped too.
        if (pauseCast_.load() || !fdkEncoder_)
            return;
        fdkEncoder_->encode(bytes->data(), bytes->size());
    });
}

void AudioSession::gotAACEncodedData(const uint8_t* data, size_t length)
{
    RTPPackAndSend(data, length);
}

void AudioSession::RTPPackAndSend(const uint8_t* data, size_t length)
{
    const uint32_t timestamp = AudioRtpPacket::uptimeMilliseconds();
    // The number is taken before build() can refuse the unit, so a refused one leaves a gap; after
    // 65535 the count wraps to 0.
    const uint16_t sequence = seqno_.fetch_add(1);
    std::optional<std::vector<uint8_t>> packet = AudioRtpPacket::build(sequence, timestamp, data, length);
    if (!packet)
        return;
    // The socket is captured, not this object: a send still queued may outlive the session.
    std::shared_ptr<AsyncUdpSocket> socket = audioSocket_;
    const std::string host = host_;
    const auto port = static_cast<uint16_t>(dataPort_);
    DispatchQueue::main().async([socket, host, port, datagram = std::move(*packet)]() mutable {
        socket->sendTo(std::move(datagram), host, port, -1, 0);
    });
}

bool AudioSession::isCapturing() const
{
    return capture_ && capture_->isRunning();
}

void AudioSession::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    // The capture is stopped and the audio queue drained before the encoder closes,
    // so no encode can run against a closed encoder.
    if (capture_)
        capture_->stop();
    audioQueue().sync([] {});
    if (fdkEncoder_) {
        // Closing happens on the queue that runs encode(), so the two cannot overlap.
        audioQueue().sync([this] {
            fdkEncoder_->finish();
            fdkEncoder_.reset();
        });
        hasEncoder_.store(false);
    }
    // Sends still queued can keep the socket alive after this object is gone, so its pointer back
    // here is cleared.
    if (audioSocket_)
        audioSocket_->setDelegate(nullptr);
}
