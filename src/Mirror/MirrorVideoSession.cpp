/*
 * Carries one mirror cast over a socket. Connecting starts the subclass's capture, a picture must
 * pass decideFrame before it is encoded, and encoded samples reach handleEncoded on the main
 * thread, which packs them and sends them through sendBytes. captureGeneration_ tells callbacks of
 * the current capture from earlier ones. The socket's user data tells a close that must be
 * reported (0) from one the session made itself (1). stopped_ is never cleared once set, so a
 * session serves one cast.
 */
#include "Mirror/MirrorVideoSession.h"

#include "Mirror/H264Packet.h"
#include "Mirror/MirrorStreamHeader.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/ScreenCapture.h"
#include "Platform/Timer.h"
#include "Toolbox/VorlixGlobal.h"
#include "VXVirtualExtendDisplay/VXVirtualExtendDisplay.h"

#include <algorithm>
#include <chrono>

namespace {

// Returns whether the key is present, not whether its value is a number: "abc" gives true and 0,
// while an absent key leaves *out untouched.
bool hintInteger(const QVariantMap& m, const char* key, int64_t* out)
{
    auto it = m.find(key);
    if (it == m.end())
        return false;
    bool ok = false;
    const qlonglong v = it->toLongLong(&ok);
    *out = ok ? v : 0;
    return true;
}

} // namespace

MirrorVideoSession::MirrorVideoSession(std::string host, Options options, const char* hintNotification)
    : host_(std::move(host)), options_(options), scrambler_(MirrorScrambler::fromUserDefaults())
{
    videoSocket_ = AsyncSocket::create(this);
    const int64_t source =
        options_.castSourceType >= 0 ? options_.castSourceType : VorlixGlobal::getCastSourceType();
    isCastSourceExtendDisplay_ = source == 1;
    hintToken_ = NotificationCenter::defaultCenter().addObserver(
        hintNotification, nullptr,
        [this](const Notification& n) { changeEncoderAttributeRelated(n.userInfo); });
}

// The subclass destructor has already stopped the capture, which cannot be done here because
// stopScreenCapture is pure virtual in this class. The delegate is cleared before disconnect() so
// that no callback reaches a half-destroyed session.
MirrorVideoSession::~MirrorVideoSession()
{
    *alive_ = false;
    hintToken_.reset();
    cancelRestart();
    if (videoSocket_) {
        videoSocket_->setDelegate(nullptr);
        videoSocket_->setUserData(1);
        videoSocket_->disconnect();
    }
}

int64_t MirrorVideoSession::uptimeMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QSize MirrorVideoSession::sourceSize() const
{
    if (isCastSourceExtendDisplay_)
        return QSize(VXVirtualExtendDisplay::kWidth, VXVirtualExtendDisplay::kHeight);
    return ScreenCapture::mainMonitorSize();
}

void MirrorVideoSession::makeVirtualDisplay(bool applySettings)
{
    vxVirtualExtendDisplay_ = std::make_unique<VXVirtualExtendDisplay>();
    vxVirtualExtendDisplay_->create(applySettings);
}

uint32_t MirrorVideoSession::virtualDisplayId() const
{
    return vxVirtualExtendDisplay_ ? vxVirtualExtendDisplay_->getVXVirtualExtendDisplayId() : 0;
}

std::string MirrorVideoSession::virtualDisplayError() const
{
    return vxVirtualExtendDisplay_ ? vxVirtualExtendDisplay_->lastError() : std::string();
}

bool MirrorVideoSession::isVirtualDisplayEnabled() const
{
    return VXVirtualExtendDisplay::isEnableGetFrame();
}

bool MirrorVideoSession::chooseDisplay(uint32_t* monitorId)
{
    *monitorId = 0;
    if (!isCastSourceExtendDisplay_)
        return true;
    const uint32_t id = virtualDisplayId();
    VorlixGlobal::setVirtualDisplayID(id);
    if (id == 0) {
        VLOG_ERROR("{}: the virtual display does not exist, nothing to capture", className());
        return false;
    }
    *monitorId = id;
    return true;
}

void MirrorVideoSession::removeVirtualDisplay()
{
    if (vxVirtualExtendDisplay_)
        vxVirtualExtendDisplay_->destory();
}

void MirrorVideoSession::startMrror()
{
    if (!videoSocket_ || stopped_)
        return;
    // With 0 a later close is reported to monitorblock_ as -1; the paths that end the cast
    // themselves set 1 first.
    videoSocket_->setUserData(0);
    SocketError err;
    if (!videoSocket_->connect(host_, options_.port, options_.connectTimeout, &err))
        logConnectFailed();
}

void MirrorVideoSession::stopMirror()
{
    logStop();
    stopped_ = true;
    cancelRestart();
    if (videoSocket_ && !videoSocket_->isDisconnected()) {
        // Also a connect still under way: it must not start a capture after the cast ended.
        videoSocket_->setUserData(1);
        videoSocket_->disconnect();
    }
    // On a live connection socketDidDisconnect does this cleanup. Without one it is done here,
    // where no capture may exist but a virtual display made by the constructor can.
    if (!connected_) {
        stopScreenCapture(true);
        removeVirtualDisplay();
    }
}

void MirrorVideoSession::socketDidConnect(AsyncSocket&, const std::string&, uint16_t)
{
    if (stopped_)
        return;
    connected_ = true;
    startScreenCapture();
}

void MirrorVideoSession::socketDidDisconnect(AsyncSocket&, const SocketError& error)
{
    logDisconnected(error);
    connected_ = false;
    cancelRestart();
    // The capture's queue is joined (and the encoder finished) before the socket goes: no
    // picture still on its way is written to a socket that is no longer there.
    stopScreenCapture(true);
    removeVirtualDisplay();
    // Read before dropSocket(), which empties videoSocket_ and takes the mark with it.
    const int64_t mark = videoSocket_ ? videoSocket_->userData() : 1;
    dropSocket();
    if (mark == 0 && monitorblock_) {
        // A copy is called, so that replacing monitorblock_ from inside the callback does not
        // destroy the function being run.
        auto cb = monitorblock_;
        cb(-1);
    }
}

void MirrorVideoSession::dropSocket()
{
    if (!videoSocket_)
        return;
    videoSocket_->setDelegate(nullptr);
    // Released after this callback has returned.
    DispatchQueue::main().async([s = std::move(videoSocket_)] {});
    videoSocket_.reset();
}

// The timer's own block calls this too, so the timer is handed to the main queue and released
// after that block has returned. restartTimer_ is null afterwards, which is what
// isRestartPending() reads.
void MirrorVideoSession::cancelRestart()
{
    if (!restartTimer_)
        return;
    restartTimer_->invalidate();
    DispatchQueue::main().async([t = std::shared_ptr<Timer>(std::move(restartTimer_))] {});
}

// VideoSession calls this off the main thread, hence the atomics. Pictures are dropped here,
// before encoding, because dropping an encoded frame would leave later ones without their
// reference. A key frame that falls due while writes wait or the cast is paused is not lost:
// idr_time_ stays as it was and the next accepted picture is forced.
bool MirrorVideoSession::decideFrame(bool* forceKeyFrame, int* queued) const
{
    *forceKeyFrame = false;
    *queued = 0;
    auto sock = videoSocket_;
    if (!sock)
        return false;
    *queued = sock->queuedWriteCount();
    if (*queued > 0)
        return false;
    if (pauseCast_)
        return false;
    const int64_t now = uptimeMs();
    const int64_t interval = idr_interval_;
    // With an interval of 5000 and idr_time_ at 10000, the first picture accepted at 15000 or
    // later is forced; interval 0 turns this off. firstFrame_ is set below so that handleEncoded
    // sends the parameter sets.
    if (firstFrame_ || idr_req_ != 0 || (interval > 0 && now - idr_time_ >= interval)) {
        *forceKeyFrame = true;
        firstFrame_ = true;
        idr_time_ = now;
    }
    return true;
}

// A bitrate hint above 0 replaces the caller's default average, but the data rate limit stays as
// passed. On failure the result is null and the caller must go on without an encoder.
std::unique_ptr<VideoEncoder> MirrorVideoSession::makeEncoder(int64_t defaultBitrate, int64_t dataRateLimit)
{
    VideoEncoder::Config c;
    c.width = int(screenWidth_);
    c.height = int(screenHeight_);
    c.fps = int(fps_);
    c.averageBitrate = bitrate_ > 0 ? bitrate_ : defaultBitrate;
    c.dataRateLimitBytes = dataRateLimit;
    c.keyFrameInterval = 1440000;
    std::string error;
    auto enc = VideoEncoder::create(c, &error);
    if (!enc)
        VLOG_ERROR("{}: the encoder could not be made: {}", className(), error);
    return enc;
}

void MirrorVideoSession::connectEncoder(VideoEncoder& encoder, uint64_t generation)
{
    std::weak_ptr<bool> alive = alive_;
    encoder.setOutput(&DispatchQueue::main(), [this, alive, generation](VideoEncoder::EncodedFrame frame) {
        // Samples of an earlier capture would put the wrong parameter sets before the next key frame.
        if (alive.expired() || generation != captureGeneration_.load())
            return;
        handleEncoded(frame);
    });
}

void MirrorVideoSession::finishEncoder(std::unique_ptr<VideoEncoder>& encoder)
{
    if (!encoder)
        return;
    // These go straight to handleEncoded, past the generation check in connectEncoder, so the
    // socket must still be there for them to be sent.
    for (const auto& f : encoder->finish())
        handleEncoded(f);
    encoder.reset();
}

// Ending a capture waits for its running callback, so an error handled directly on "videoData"
// would wait for itself. The main queue takes it over instead.
void MirrorVideoSession::reportCaptureError(bool permanent, int code, uint64_t generation)
{
    std::weak_ptr<bool> alive = alive_;
    DispatchQueue::main().async([this, alive, permanent, code, generation] {
        if (!alive.expired())
            captureError(permanent, code, generation);
    });
}

void MirrorVideoSession::captureError(bool permanent, int code, uint64_t generation)
{
    if (generation != captureGeneration_.load())
        return;
    if (!permanent) {
        const int64_t now = uptimeMs();
        // Errors at 5000, 5300 and 6000 ms are logged twice: the first with a count of 1, the last
        // with 2, as the one at 5300 was only counted.
        ++captureErrorsUnlogged_;
        if (captureErrorLoggedMs_ != 0 && now - captureErrorLoggedMs_ < 1000)
            return;
        VLOG_ERROR("{} screen capture error {} ({} failed grabs)", className(), code, captureErrorsUnlogged_);
        captureErrorLoggedMs_ = now;
        captureErrorsUnlogged_ = 0;
        return;
    }
    VLOG_ERROR("{} screen capture ended, error {}", className(), code);
    stopped_ = true;
    cancelRestart();
    stopScreenCapture(true);
    removeVirtualDisplay();
    if (videoSocket_ && !videoSocket_->isDisconnected()) {
        // The close that follows is ours: it reports nothing more.
        videoSocket_->setUserData(1);
        videoSocket_->disconnect();
    }
    if (monitorblock_) {
        auto cb = monitorblock_;
        cb(-1);
    }
}

void MirrorVideoSession::handleEncoded(const VideoEncoder::EncodedFrame& frame)
{
    // A decoder needs SPS and PPS before the key frame that uses them, so the configuration
    // message goes out first.
    if (frame.forced || firstFrame_) {
        H264Packet config;
        config.packetizeSPS_PPS(frame.sps, frame.pps);
        sendBytes(MirrorStreamHeader::kTypeCodecConfig, std::move(config.data));
        firstFrame_ = false;
    }
    H264Packet packet;
    const auto walk = packet.packetizeAVC(frame.nalUnits);
    if (!walk.endedExactly())
        VLOG_CONSOLE("bufferoffset ==== {}  totalLen {}", walk.offsetReached, walk.totalLength);
    if (VorlixGlobal::getIsSafeMode()) {
        std::vector<uint8_t> copy = packet.data;
        scrambler_.scramble(copy);
        sendBytes(MirrorStreamHeader::kTypeSafeModeFrame, std::move(copy));
    } else {
        sendBytes(MirrorStreamHeader::kTypeFrame, std::move(packet.data));
    }
}

void MirrorVideoSession::sendBytes(int type, std::vector<uint8_t> payload)
{
    if (!videoSocket_)
        return;
    const auto header =
        MirrorStreamHeader::make(uint32_t(payload.size()), uint16_t(type), uptimeMs()).bytes();
    // Both branches send the same bytes, in one write or two; the header must be queued first.
    if (joinsHeaderAndPayload()) {
        std::vector<uint8_t> message(header.begin(), header.end());
        message.insert(message.end(), payload.begin(), payload.end());
        videoSocket_->writeData(std::move(message), -1, 0);
    } else {
        videoSocket_->writeData(std::vector<uint8_t>(header.begin(), header.end()), -1, 0);
        videoSocket_->writeData(std::move(payload), -1, 0);
    }
}

// Key-frame hints act at once through the atomics that decideFrame reads. Size and rate hints need
// width, height and fps together, and restart the capture only if the fitted result differs from
// what is in use.
void MirrorVideoSession::changeEncoderAttributeRelated(const QVariantMap& hints)
{
    int64_t v = 0;
    if (hintInteger(hints, "encoder_req_idr", &v))
        idr_req_ = v != 0 ? 1 : 0;
    if (hintInteger(hints, "encoder_i_interval", &v))
        idr_interval_ = std::clamp<int64_t>(v, 0, 3600000);
    int64_t W = 0, H = 0, F = 0, B = 0;
    if (!hintInteger(hints, "encoder_width", &W) || !hintInteger(hints, "encoder_height", &H) ||
        !hintInteger(hints, "encoder_fps", &F))
        return;
    // Without this key B stays 0, and makeEncoder uses the default bitrate.
    hintInteger(hints, "encoder_bitrate", &B);
    F = std::clamp<int64_t>(F, 1, 60);
    B = std::clamp<int64_t>(B, 0, 200000000);
    const QSize source = sourceSize();
    const auto fitted = CaptureSizeFitter::hintSize(source.width(), source.height(), W, H);
    if (fitted.width == screenWidth_ && fitted.height == screenHeight_ && F == fps_ && B == bitrate_)
        return;
    bitrate_ = B;
    screenWidth_ = fitted.width;
    screenHeight_ = fitted.height;
    logHintChange(screenWidth_, screenHeight_, F);
    fps_ = F;
    stopScreenCapture(false);
    // A second change within the 50 ms replaces the pending timer, so hints in quick succession
    // end in one restart.
    cancelRestart();
    std::weak_ptr<bool> alive = alive_;
    restartTimer_ = Timer::scheduled(
        0.05, false,
        [this, alive] {
            if (alive.expired())
                return;
            // Only on a connection that is still up: a close inside this window ends the cast.
            if (connected_ && !stopped_)
                startScreenCapture();
            cancelRestart();
        },
        Timer::Mode::Default);
}
