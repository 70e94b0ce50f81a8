#pragma once

#include "Mirror/MirrorVideoSession.h"
#include "Platform/ScreenCapture.h"

#include <atomic>

class DispatchQueue;

// The video session of machines whose processor brand is "Apple": pictures arrive on the
// "videoData" queue at most every 1/fps and go to the encoder there, whose frames are sent
// from the main thread.
class VideoSession final : public MirrorVideoSession
{
public:
    explicit VideoSession(std::string host, Options options = {});
    ~VideoSession() override;

    void startScreenCapture() override;
    void stopScreenCapture(bool removeDisplay) override;
    // 0, 0, 2560, 1600 for the virtual display, else the main monitor.
    QSize screenRect() const { return sourceSize(); }
    bool isCapturing() const { return capture_ != nullptr; }

protected:
    const char* className() const override { return "VideoSession"; }
    bool joinsHeaderAndPayload() const override { return false; }
    void logConnectFailed() override;
    void logStop() override;
    void logDisconnected(const SocketError& error) override;
    void logHintChange(int64_t w, int64_t h, int64_t f) override;

private:
    void initEncoder();
    // On "videoData".
    void captureOutput(std::unique_ptr<ScreenCapture::Frame> frame);

    std::shared_ptr<DispatchQueue> videoDispatchQueue_;
    std::unique_ptr<ScreenCapture> capture_;
    std::unique_ptr<VideoEncoder> encoder_; // fed on "videoData" while the capture runs
};
