/*
 * Captures on a queue of its own, so that taking pictures and handing them to the encoder stay off
 * the main thread. captureOutput runs there and uses encoder_ without a lock, which holds because
 * encoder_ is set before the capture starts and closed only after it has stopped. Encoded frames
 * go back to the main queue for sending.
 */
#include "Mirror/VideoSession.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/ScreenCapture.h"
#include "VXVirtualExtendDisplay/VXVirtualExtendDisplay.h"

VideoSession::VideoSession(std::string host, Options options)
    : MirrorVideoSession(std::move(host), options, "changeEncoderAttributeRelatedForM1")
{
    // Source 1 makes the display with its modes; the main screen makes it without, and the
    // capture start removes it again.
    makeVirtualDisplay(isCastSourceExtendDisplay_);
    const QSize source = screenRect();
    const auto fitted = CaptureSizeFitter::initialSize(source.width(), source.height(),
                                                       CaptureSizeFitter::Rounding::MultipleOf8);
    screenWidth_ = fitted.width;
    screenHeight_ = fitted.height;
    bitrate_ = 0;
    fps_ = 20;
    VLOG_INFO("M1 video session encoder after width : {} , height: {} ,f:{}", screenWidth_, screenHeight_,
              fps_);
}

// Ends the capture callbacks, which hold a plain this, before any member is destroyed.
VideoSession::~VideoSession()
{
    stopScreenCapture(true);
}

void VideoSession::logConnectFailed()
{
    VLOG_CONSOLE("connecthot failed");
}

void VideoSession::logStop()
{
    VLOG_CONSOLE("video session stop mirror");
}

void VideoSession::logDisconnected(const SocketError& error)
{
    VLOG_ERROR("VideoSession videosocket disconnected,error={}",
               error.message.empty() ? socketErrorKindName(error.kind) : error.message);
}

void VideoSession::logHintChange(int64_t w, int64_t h, int64_t f)
{
    VLOG_INFO("enter changeEncoderAttributeRelatedForM1:{} x {},{}", w, h, f);
}

// One default for every height; a bitrate hint replaces the first number, not the second.
void VideoSession::initEncoder()
{
    encoder_ = makeEncoder(6710886, 1048576);
}

void VideoSession::startScreenCapture()
{
    if (capture_)
        return;
    uint32_t monitorId = 0;
    if (!chooseDisplay(&monitorId))
        return;
    firstFrame_ = true;
    initEncoder();
    // Taken before start(), so the callbacks of this capture carry the number that
    // stopScreenCapture later changes.
    const uint64_t generation = captureGeneration_.load();
    if (encoder_)
        connectEncoder(*encoder_, generation);
    videoDispatchQueue_ = DispatchQueue::create("videoData");
    ScreenCapture::Options o;
    o.monitorId = monitorId;
    o.minFrameInterval = 1.0 / double(fps_);
    o.showCursor = true;
    o.skipUnchanged = true;
    o.maxInFlight = 1; // late pictures are discarded
    o.queue = videoDispatchQueue_.get();
    // Source 1 captures this very display, so only a main-screen cast removes it here.
    if (!isCastSourceExtendDisplay_)
        removeVirtualDisplay();
    std::string error;
    int code = 0;
    capture_ = ScreenCapture::create(o, &error, &code);
    if (!capture_) {
        VLOG_ERROR("VideoSession screen capture error {}: {}", code, error);
        return;
    }
    ScreenCapture* capture = capture_.get();
    // There is no alive check because stop() lets no callback run after it. capture_ is reset only
    // after that, which keeps capture valid for errorCode().
    capture_->start([this, capture, generation](ScreenCapture::Result r,
                                                std::unique_ptr<ScreenCapture::Frame> f) {
        if (r != ScreenCapture::Result::Success) {
            reportCaptureError(r == ScreenCapture::Result::PermanentError, capture->errorCode(), generation);
            return;
        }
        if (f)
            captureOutput(std::move(f));
    });
}

void VideoSession::captureOutput(std::unique_ptr<ScreenCapture::Frame> frame)
{
    if (isCastSourceExtendDisplay_ && !isVirtualDisplayEnabled())
        return;
    bool force = false;
    int queued = 0;
    if (!decideFrame(&force, &queued)) {
        if (queued > 0)
            VLOG_CONSOLE("quenecount is {},drop frame", queued);
        return;
    }
    VLOG_CONSOLE("before encodeSampleBuffer req_idr={}", force ? 1 : 0);
    if (!encoder_)
        return;
    // The encoder may still work on the picture after this method returns, so it gets shared
    // ownership of the frame to keep the pixels valid.
    std::shared_ptr<const ScreenCapture::Frame> f(std::move(frame));
    encoder_->encodeAsync({f->pixels, f->width, f->height, f->stride, f}, force);
}

// Must not be called on "videoData", since it waits for that queue. Without a capture it only
// removes the display, if asked to.
void VideoSession::stopScreenCapture(bool removeDisplay)
{
    VLOG_CONSOLE("stopScreenCapture..");
    if (capture_) {
        VLOG_CONSOLE("stopScreenCapture");
        // stop() waits for a callback running on "videoData" and drops the queued ones, so
        // none runs after it; only then may the queue and the encoder go.
        capture_->stop();
        capture_.reset();
        videoDispatchQueue_.reset(); // runs what is queued, then joins
        // Pending frames are completed and sent, then the encoder is closed.
        finishEncoder(encoder_);
        // Encoder output already posted to the main queue no longer matches from here on, and
        // connectEncoder's callback drops it.
        ++captureGeneration_;
    }
    if (removeDisplay)
        removeVirtualDisplay();
}
