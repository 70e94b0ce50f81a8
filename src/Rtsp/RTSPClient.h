#pragma once

#include "Platform/AsyncSocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AudioSession;
class Device;
class MirrorVideoSession;
class RemoteController;
class Timer;

// Status codes of a cast.
constexpr int MIRROR_SOCKET_CONNECT_SUCCESS = 0;
constexpr int MIRROR_SOCKET_CONNECT_FAILED = -1;
constexpr int MIRROR_SOCKET_CLOSE_BY_TIMEOUT = -6;
constexpr int MIRROR_SOCKET_CLOSE_BY_SERVEREXIT = -7;
constexpr int MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT = -8;

// The control session of one cast towards one receiver (TCP 51040): video SETUP, audio SETUP,
// the OPTIONS heartbeat, SET_PARAMETER and TEARDOWN. It owns the video session, the audio
// session and reverse control. Main thread only; one object per cast, never reused.
//
// Never destroy it inside its status callback: hand it to RTSPClient::release() instead.
class RTSPClient : public AsyncSocketDelegate
{
public:
    using MonitorCallback = std::function<void(int)>;

    struct Options
    {
        uint16_t controlPort = 51040;
        uint16_t videoPort = 51030;
        double connectTimeout = 4.0;
        double videoConnectTimeout = 6.0;
        // Unanswered time from the video SETUP before -8 (no heartbeat runs until the audio SETUP answer).
        double setupTimeout = 6.0;
        // Process-wide values when empty / negative.
        std::string cpuBrand;
        int castSourceType = -1;
        // The cast's audio session and reverse control; the real ones when empty. A factory may
        // answer nullptr (no such part for this cast).
        std::function<std::unique_ptr<AudioSession>(const std::string& host, int dataPort)> makeAudioSession;
        std::function<std::unique_ptr<RemoteController>(const std::string& host)> makeRemoteController;
    };

    explicit RTSPClient(const Device& device);
    RTSPClient(const std::string& hostIp, Options options);
    ~RTSPClient() override;
    RTSPClient(const RTSPClient&) = delete;
    RTSPClient& operator=(const RTSPClient&) = delete;

    // Destroys the client once the current callback has returned.
    static void release(std::unique_ptr<RTSPClient> client);

    void setMonitorCallback(MonitorCallback callback);
    // Called once the receiver has answered the video SETUP: the attempt has really reached it.
    void setVideoSetupAnsweredCallback(std::function<void()> callback);
    bool isVideoSetupAnswered() const { return videoSetupAnswered_; }
    void startMrror();
    // A stop while connecting cancels the connect (no status); on a connection sends TEARDOWN.
    void stopMirror();
    bool isBusy() const { return rtspSocket_ != nullptr; }
    void sendScreenChange();
    void setMirrorPause(bool pause);
    bool getPauseMark() const;

    // Writes one request; used inside the session.
    void sendRtspComand(const std::string& method,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::vector<uint8_t>& body, long tag);

    // What the cast is made of (for the session's own checks and for tests).
    MirrorVideoSession* videoSession() const { return videoSession_.get(); }
    AudioSession* audioSession() const { return mAudioSession_.get(); }
    RemoteController* remoteController() const { return mRemoteController_.get(); }
    bool isCpuBrandOfApple() const { return isCpuBrandOfApple_; }
    uint16_t lastCSeq() const { return mSeq_; }

    void socketDidConnect(AsyncSocket& sock, const std::string& host, uint16_t port) override;
    void socketDidRead(AsyncSocket& sock, const std::vector<uint8_t>& data, long tag) override;
    void socketDidDisconnect(AsyncSocket& sock, const SocketError& error) override;

    enum Tag : long
    {
        TagVideoSetup = 1,
        TagAudioSetup = 2,
        TagOptions = 3,
        TagTeardown = 4,
        TagSetParameter = 5
    };

private:
    // False when the callback destroyed this object: the caller must return at once.
    bool report(int code);
    void optinos();
    void startTimer();
    void stopTimer();
    void stopSetupWatch();
    void checkChangeEncoderAttribute(const std::vector<uint8_t>& answer);
    void audioSetupAnswered(const std::vector<uint8_t>& answer);
    void tearDownParts();

    const std::string host_;
    Options options_;
    bool sendPara_ = true;
    bool isCpuBrandOfApple_ = false;
    uint16_t mSeq_ = 0;
    MonitorCallback monitorblock_;
    std::function<void()> videoSetupAnsweredBlock_;
    bool videoSetupAnswered_ = false;
    std::shared_ptr<AsyncSocket> rtspSocket_;
    bool connecting_ = false;
    bool connected_ = false;
    std::unique_ptr<MirrorVideoSession> videoSession_;
    std::unique_ptr<AudioSession> mAudioSession_;
    std::unique_ptr<RemoteController> mRemoteController_;
    std::unique_ptr<Timer> timer_;
    std::unique_ptr<Timer> setupWatch_;
    int64_t timeout_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
