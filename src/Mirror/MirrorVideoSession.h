#pragma once

#include "Mirror/CaptureSizeFitter.h"
#include "Mirror/MirrorScrambler.h"
#include "Platform/AsyncSocket.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VideoEncoder.h"

#include <QSize>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Timer;
class VXVirtualExtendDisplay;

// What both video sessions share: the mirror-stream connection (TCP 51030), the message
// format, the key-frame decision, back-pressure, pause, safe mode and the encoder hints.
// Thread: main (its socket delivers on the main queue, its timers are main-thread timers).
// VideoSession and VideoDisplaySession add how they capture. Main-thread object.
class MirrorVideoSession : public AsyncSocketDelegate
{
public:
    using MonitorCallback = std::function<void(int)>;
    struct Options
    {
        uint16_t port = 51030;
        double connectTimeout = 6.0;
        // The cast source (0 main screen, 1 virtual extended display); -1 reads the process-wide value.
        int castSourceType = -1;
    };

    ~MirrorVideoSession() override;
    MirrorVideoSession(const MirrorVideoSession&) = delete;
    MirrorVideoSession& operator=(const MirrorVideoSession&) = delete;

    void startMrror();
    void stopMirror();
    void setMonitorCallback(MonitorCallback callback) { monitorblock_ = std::move(callback); }
    bool isBusy() const { return videoSocket_ != nullptr; }
    void setPauseResumeMark(bool pause) { pauseCast_ = pause; }
    void setPauseCast(bool pause) { pauseCast_ = pause; }
    bool pauseCast() const { return pauseCast_; }

    // The receiver's encoder hints (decimal texts under the "encoder_..." keys).
    void changeEncoderAttributeRelated(const QVariantMap& hints);
    // One message: the 128-byte header and the payload.
    void sendBytes(int type, std::vector<uint8_t> payload);

    virtual void startScreenCapture() = 0;
    // removeDisplay: also remove the virtual extended display.
    virtual void stopScreenCapture(bool removeDisplay) = 0;

    int64_t screenWidth() const { return screenWidth_; }
    int64_t screenHeight() const { return screenHeight_; }
    int64_t fps() const { return fps_; }
    int64_t bitrate() const { return bitrate_; }
    bool isCastSourceExtendDisplay() const { return isCastSourceExtendDisplay_; }
    uint32_t virtualDisplayId() const;
    // Why the virtual display of this cast could not be made; "" when it was or is not needed.
    std::string virtualDisplayError() const;
    bool isRestartPending() const { return restartTimer_ != nullptr; }

    static int64_t uptimeMs();

    void socketDidConnect(AsyncSocket& sock, const std::string& host, uint16_t port) override;
    void socketDidDisconnect(AsyncSocket& sock, const SocketError& error) override;

protected:
    MirrorVideoSession(std::string host, Options options, const char* hintNotification);

    // Class differences.
    virtual const char* className() const = 0;
    virtual bool joinsHeaderAndPayload() const = 0;
    virtual void logConnectFailed() = 0;
    virtual void logStop() = 0;
    virtual void logDisconnected(const SocketError& error) = 0;
    virtual void logHintChange(int64_t w, int64_t h, int64_t f) = 0;

    // The source size: 2560x1600 for the virtual display, else the main monitor in pixels.
    QSize sourceSize() const;
    // Makes the virtual display for source 1 (applySettings as the class wants it).
    void makeVirtualDisplay(bool applySettings);
    // The monitor to capture: 0 for the main screen, the virtual display's id, or nothing when the
    // virtual display is cast but missing (no fallback to the main screen).
    bool chooseDisplay(uint32_t* monitorId);
    void removeVirtualDisplay();

    // Per-frame steps before encoding; false drops the frame. queued: the writes waiting.
    bool decideFrame(bool* forceKeyFrame, int* queued) const;
    // An encoded sample (main thread): codec configuration when forced, then the frame.
    void handleEncoded(const VideoEncoder::EncodedFrame& frame);
    // Sends what the encoder still held (its finish()), then lets it go.
    void finishEncoder(std::unique_ptr<VideoEncoder>& encoder);
    // The encoder's output for the capture of this generation, on the main queue.
    void connectEncoder(VideoEncoder& encoder, uint64_t generation);
    // A failed grab of the capture of this generation, from any thread. A permanent one ends the
    // cast with -1; temporary ones are logged at most once a second.
    void reportCaptureError(bool permanent, int code, uint64_t generation);
    std::unique_ptr<VideoEncoder> makeEncoder(int64_t defaultBitrate, int64_t dataRateLimit);

    bool isConnected() const { return connected_; }
    bool isVirtualDisplayEnabled() const;
    std::shared_ptr<AsyncSocket> socket() const { return videoSocket_; }

    const std::string host_;
    const Options options_;
    std::shared_ptr<AsyncSocket> videoSocket_;
    MonitorCallback monitorblock_;
    int64_t screenWidth_ = 0;
    int64_t screenHeight_ = 0;
    int64_t fps_ = 20;
    int64_t bitrate_ = 0;
    std::atomic<int64_t> idr_interval_{0};
    std::atomic<int64_t> idr_req_{0};
    mutable std::atomic<int64_t> idr_time_{0};
    mutable std::atomic<bool> firstFrame_{false};
    std::atomic<bool> pauseCast_{false};
    bool isCastSourceExtendDisplay_ = false;
    std::unique_ptr<VXVirtualExtendDisplay> vxVirtualExtendDisplay_;
    MirrorScrambler scrambler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Bumped at each capture stop: callbacks of an earlier capture find it changed.
    std::atomic<uint64_t> captureGeneration_{0};

private:
    void captureError(bool permanent, int code, uint64_t generation);

    void cancelRestart();
    void dropSocket();

    bool connected_ = false;
    bool stopped_ = false;
    int64_t captureErrorLoggedMs_ = 0; // main thread
    int64_t captureErrorsUnlogged_ = 0;
    std::unique_ptr<Timer> restartTimer_;
    NotificationCenter::Token hintToken_;
};
