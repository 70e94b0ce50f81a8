#pragma once

#include "Mirror/MirrorVideoSession.h"
#include "Platform/ScreenCapture.h"

class Timer;

// The video session of machines whose processor brand is not "Apple": change-driven capture
// delivered on the main thread (at most two pictures in flight) and handed to the encoder's
// thread there, and the last picture repeated by a timer while the screen stands still.
class VideoDisplaySession final : public MirrorVideoSession
{
public:
    explicit VideoDisplaySession(std::string host, Options options = {});
    ~VideoDisplaySession() override;

    void startScreenCapture() override;
    void stopScreenCapture(bool removeDisplay) override;
    // The repeat timer's tick.
    void CaptureTimeout();
    QSize getMyScreenRect() const { return sourceSize(); }
    bool isCapturing() const { return capture_ != nullptr; }

protected:
    const char* className() const override { return "VideoDisplaySession"; }
    bool joinsHeaderAndPayload() const override { return true; }
    void logConnectFailed() override;
    void logStop() override;
    void logDisconnected(const SocketError& error) override;
    void logHintChange(int64_t w, int64_t h, int64_t f) override;

private:
    void initEncoderForCpuOfIntelBrand();
    void picture(std::shared_ptr<const ScreenCapture::Frame> frame);

    std::unique_ptr<ScreenCapture> capture_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::shared_ptr<const ScreenCapture::Frame> currentSurface_;
    std::unique_ptr<Timer> captureScreenTimer_;
    int64_t captureScreenTimout_ = 0;
};
