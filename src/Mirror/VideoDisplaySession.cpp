/*
 * Captures on the main queue and keeps pictures flowing while the screen stands still. New
 * pictures and the timer's repeats share one path, picture(), which remembers the latest in
 * currentSurface_, asks decideFrame and hands it to the encoder. captureScreenTimout_ counts
 * roughly the milliseconds since the last new picture and decides when repeating starts.
 * stopScreenCapture ends both sources before it closes the encoder they feed.
 */
#include "Mirror/VideoDisplaySession.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "VXVirtualExtendDisplay/VXVirtualExtendDisplay.h"

VideoDisplaySession::VideoDisplaySession(std::string host, Options options)
    : MirrorVideoSession(std::move(host), options, "changeEncoderAttributeRelated")
{
    if (isCastSourceExtendDisplay_)
        makeVirtualDisplay(true);
    const QSize source = getMyScreenRect();
    VLOG_INFO("quen, encoder begin width : {} , height: {}", source.width(), source.height());
    const auto fitted =
        CaptureSizeFitter::initialSize(source.width(), source.height(), CaptureSizeFitter::Rounding::Even);
    screenWidth_ = fitted.width;
    screenHeight_ = fitted.height;
    bitrate_ = 0;
    fps_ = 20;
    VLOG_INFO("encoder after width : {} , height: {} ,f:{}", screenWidth_, screenHeight_, fps_);
}

// Done here and not in the base class: the encoder's last frames are sent through
// joinsHeaderAndPayload(), which needs this class still in place.
VideoDisplaySession::~VideoDisplaySession()
{
    stopScreenCapture(true);
}

void VideoDisplaySession::logConnectFailed()
{
    VLOG_ERROR("quen, 51030 port connecthot failed");
}

void VideoDisplaySession::logStop()
{
    VLOG_CONSOLE("video display session stop mirror");
}

void VideoDisplaySession::logDisconnected(const SocketError& error)
{
    VLOG_ERROR("quen VideodisplaySession videosocket disconnected,error={}",
               error.message.empty() ? socketErrorKindName(error.kind) : error.message);
}

void VideoDisplaySession::logHintChange(int64_t w, int64_t h, int64_t f)
{
    VLOG_INFO("enter changeEncoderAttributeRelated:{} x {},{}", w, h, f);
}

// A height of 1080 gets the smaller defaults and 1082 the larger; a bitrate hint replaces only the
// first number.
void VideoDisplaySession::initEncoderForCpuOfIntelBrand()
{
    if (screenHeight_ < 1081)
        encoder_ = makeEncoder(3355443, 1048576);
    else
        encoder_ = makeEncoder(6710886, 2097152);
}

void VideoDisplaySession::startScreenCapture()
{
    if (capture_)
        return;
    uint32_t monitorId = 0;
    if (!chooseDisplay(&monitorId))
        return;
    // Each capture has a new encoder, so its first picture is forced to a key frame with parameter
    // sets.
    firstFrame_ = true;
    initEncoderForCpuOfIntelBrand();
    const uint64_t generation = captureGeneration_.load();
    if (encoder_)
        connectEncoder(*encoder_, generation);
    ScreenCapture::Options o;
    o.monitorId = monitorId;
    o.minFrameInterval = 1.0 / float(fps_);
    o.showCursor = true;
    o.skipUnchanged = true;
    o.maxInFlight = 2;
    // Two on the main queue, the one kept for repeats and the one the encoder converts.
    o.bufferCount = 4;
    o.queue = &DispatchQueue::main();
    std::string error;
    int code = 0;
    capture_ = ScreenCapture::create(o, &error, &code);
    if (!capture_) {
        VLOG_ERROR("ERROR - startScreenCapture error {}", code);
        VLOG_ERROR("screen capture: {}", error);
    } else {
        std::weak_ptr<bool> alive = alive_;
        ScreenCapture* capture = capture_.get();
        capture_->start([this, alive, capture, generation](ScreenCapture::Result r,
                                                           std::unique_ptr<ScreenCapture::Frame> f) {
            if (alive.expired())
                return;
            if (r != ScreenCapture::Result::Success) {
                reportCaptureError(r == ScreenCapture::Result::PermanentError, capture->errorCode(),
                                   generation);
                return;
            }
            if (f)
                picture(std::shared_ptr<const ScreenCapture::Frame>(std::move(f)));
        });
    }
    VLOG_CONSOLE("VideoDisplaySession start screen capture");
    captureScreenTimout_ = 0;
    // The block holds a plain this, so the timer must not outlive the session: stopScreenCapture
    // invalidates it, and the destructor calls that.
    captureScreenTimer_ = Timer::scheduled(1.0f / float(fps_), true, [this] { CaptureTimeout(); });
}

void VideoDisplaySession::picture(std::shared_ptr<const ScreenCapture::Frame> frame)
{
    if (isCastSourceExtendDisplay_ && !isVirtualDisplayEnabled())
        return;
    captureScreenTimout_ = 0;
    // Kept even when decideFrame drops the picture, so that a later repeat shows the newest screen
    // content.
    currentSurface_ = std::move(frame);
    bool force = false;
    int queued = 0;
    if (!decideFrame(&force, &queued)) {
        if (queued > 0)
            VLOG_CONSOLE("writeQueue count = {}", queued);
        return;
    }
    if (force)
        VLOG_CONSOLE("req  idr \n");
    if (!encoder_)
        return;
    const auto& s = *currentSurface_;
    // The last member shares ownership of the frame, so its pixels stay valid for the encoder
    // after a newer picture has replaced currentSurface_.
    encoder_->encodeAsync({s.pixels, s.width, s.height, s.stride, currentSurface_}, force);
}

// At 20 fps p is 50. After a new picture the first two ticks raise the count to 50 and 100, and
// from the third on the picture is repeated at every tick until a new one arrives. Repeats pass
// decideFrame too, so a due key frame also comes on a still screen.
void VideoDisplaySession::CaptureTimeout()
{
    if (isCastSourceExtendDisplay_ && !isVirtualDisplayEnabled())
        return;
    const int64_t p = 1000 / std::max<int64_t>(fps_, 1);
    if (currentSurface_ && captureScreenTimout_ >= 2 * p) {
        const int64_t keep = captureScreenTimout_;
        picture(currentSurface_);
        // picture() has just zeroed the count; without this, repeats would come only at every
        // second tick.
        captureScreenTimout_ = keep;
    }
    captureScreenTimout_ += p;
}

void VideoDisplaySession::stopScreenCapture(bool removeDisplay)
{
    if (captureScreenTimer_) {
        captureScreenTimer_->invalidate();
        DispatchQueue::main().async([t = std::shared_ptr<Timer>(std::move(captureScreenTimer_))] {});
    }
    const bool wasCapturing = capture_ || encoder_;
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    // Pending frames are completed and sent, then the encoder is closed.
    finishEncoder(encoder_);
    // Samples and errors still queued for this capture carry the old number and are ignored from
    // here on.
    ++captureGeneration_;
    // Also without a running capture: the display must not outlive the cast.
    if (removeDisplay)
        removeVirtualDisplay();
    if (wasCapturing)
        VLOG_INFO("stop screen capture");
}
