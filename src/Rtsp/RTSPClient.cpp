/*
 * Runs the control connection of one cast from connect to teardown. The connect sends the video
 * SETUP, its answer starts the video session and reverse control and sends the audio SETUP, and
 * that answer sets up audio and starts the OPTIONS heartbeat. Answers are told apart by the tag
 * given with the request. Socket user data 0 marks a live attempt and 1 a stop asked for by this
 * side, which decides whether a disconnect is reported as a failure. Status goes out through
 * report(), after which the object may be gone.
 */
#include "Rtsp/RTSPClient.h"

#include "Audio/AudioSession.h"
#include "Mirror/VideoDisplaySession.h"
#include "Mirror/VideoSession.h"
#include "Platform/AudioCapture.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "Rtsp/RtspAnswer.h"
#include "Rtsp/RtspRequest.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"
#include "Toolbox/settings.h"

namespace {

// A name stored in the user defaults wins over the login name; the result becomes "machine_name"
// in the video SETUP.
std::string machineName()
{
    if (auto name = UserDefaults::standard().string("VorlixMacClientName"))
        return *name;
    return SystemInfo::loginName();
}

} // namespace

RTSPClient::RTSPClient(const Device& device) : RTSPClient(device.mHostIp(), Options{}) {}

// The video session and, unless a factory answers nullptr, the remote controller are built here
// but not started; that waits for the video SETUP answer. The audio session comes later still,
// because its port is in the audio SETUP answer.
RTSPClient::RTSPClient(const std::string& hostIp, Options options)
    : host_(hostIp), options_(std::move(options))
{
    rtspSocket_ = AsyncSocket::create(this);
    const std::string brand =
        options_.cpuBrand.empty() ? VorlixGlobal::getMacCpuChipBrand() : options_.cpuBrand;
    // This flag picks the video session class below and later the name of the encoder
    // notification, so the two have to stay in step.
    isCpuBrandOfApple_ = brand == "Apple";
    MirrorVideoSession::Options vo;
    vo.port = options_.videoPort;
    vo.connectTimeout = options_.videoConnectTimeout;
    vo.castSourceType = options_.castSourceType;
    if (isCpuBrandOfApple_)
        videoSession_ = std::make_unique<VideoSession>(host_, vo);
    else
        videoSession_ = std::make_unique<VideoDisplaySession>(host_, vo);
    if (options_.makeRemoteController)
        mRemoteController_ = options_.makeRemoteController(host_);
    else
        mRemoteController_ = std::make_unique<RemoteController>(host_);
}

RTSPClient::~RTSPClient()
{
    *alive_ = false;
    stopTimer();
    stopSetupWatch();
    if (rtspSocket_) {
        // The delegate is cleared before disconnect() so that the socket cannot call back into an
        // object that is being destroyed.
        rtspSocket_->setDelegate(nullptr);
        rtspSocket_->setUserData(1);
        rtspSocket_->disconnect();
    }
    // The parts go before the socket they might still write to.
    if (mAudioSession_)
        mAudioSession_->stop();
    if (mRemoteController_)
        mRemoteController_->stopController();
    videoSession_.reset();
}

void RTSPClient::release(std::unique_ptr<RTSPClient> client)
{
    if (!client)
        return;
    // The client dies when the main queue drops this empty closure, by which time a callback now
    // running there has returned. The shared_ptr makes the closure copyable, which a captured
    // unique_ptr would not.
    DispatchQueue::main().async([c = std::shared_ptr<RTSPClient>(std::move(client))] {});
}

bool RTSPClient::report(int code)
{
    if (!monitorblock_)
        return true;
    // The weak pointer expires when the client's members are destroyed, so it can be asked after
    // the call without touching this object. The callback is copied because it may replace
    // monitorblock_ or destroy its owner while it runs.
    std::weak_ptr<bool> alive = alive_;
    auto cb = monitorblock_;
    cb(code);
    return !alive.expired();
}

void RTSPClient::setMonitorCallback(MonitorCallback callback)
{
    monitorblock_ = std::move(callback);
}

void RTSPClient::setVideoSetupAnsweredCallback(std::function<void()> callback)
{
    videoSetupAnsweredBlock_ = std::move(callback);
}

void RTSPClient::startMrror()
{
    if (!rtspSocket_)
        return;
    // Both values are reset before connecting: no heartbeat is outstanding, and user data 0 lets a
    // later disconnect be reported.
    timeout_ = 0;
    rtspSocket_->setUserData(0);
    SocketError err;
    if (!rtspSocket_->connect(host_, options_.controlPort, options_.connectTimeout, &err)) {
        VLOG_ERROR("quen,connect 51040 port failed");
        return;
    }
    connecting_ = true;
}

void RTSPClient::stopMirror()
{
    if (!rtspSocket_)
        return;
    if (connecting_ && !connected_) {
        // The user sees "stopped": the connect must not go on to cast the screen.
        rtspSocket_->setUserData(1);
        rtspSocket_->disconnect();
        return;
    }
    if (!connected_)
        return;
    videoSession_->setPauseResumeMark(false);
    if (mAudioSession_)
        mAudioSession_->setPauseCast(false);
    // TEARDOWN is queued first and the socket closes after the write. User data 1 then keeps
    // socketDidDisconnect from reporting MIRROR_SOCKET_CONNECT_FAILED for this wanted close.
    sendRtspComand("TEARDOWN", {}, RtspRequest::teardownBody(), TagTeardown);
    rtspSocket_->setUserData(1);
    rtspSocket_->disconnectAfterWriting();
}

void RTSPClient::sendScreenChange()
{
    // Without a connection the flag simply stays set, and the next request to go out carries the
    // ratio.
    sendPara_ = true;
    if (connected_)
        sendRtspComand("SET_PARAMETER", {}, {}, TagSetParameter);
}

void RTSPClient::setMirrorPause(bool pause)
{
    videoSession_->setPauseResumeMark(pause);
    if (mAudioSession_)
        mAudioSession_->setPauseCast(pause);
}

bool RTSPClient::getPauseMark() const
{
    return videoSession_->pauseCast();
}

void RTSPClient::sendRtspComand(const std::string& method,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::vector<uint8_t>& body, long tag)
{
    if (!rtspSocket_)
        return;
    // Counting up first makes the first CSeq 1; being 16 bits wide, it goes from 65535 to 0.
    ++mSeq_;
    std::optional<int64_t> aspect;
    // sendPara_ starts out true, so the first request, the video SETUP, carries AspectRatio. Later
    // requests leave it out until sendScreenChange() sets the flag again.
    if (sendPara_) {
        sendPara_ = false;
        aspect = settings::getKeepAspectValue();
        VLOG_DEBUG("-----current ratio in rtsp={}------", *aspect);
    }
    std::optional<size_t> length;
    if (!body.empty())
        length = body.size();
    rtspSocket_->writeData(RtspRequest::head(method, host_, mSeq_, aspect, length, headers), -1, tag);
    if (!body.empty())
        rtspSocket_->writeData(body, -1, tag);
    // Each request queues one read under its own tag, which is how socketDidRead knows what is
    // being answered.
    rtspSocket_->readData(-1, tag);
}

void RTSPClient::socketDidConnect(AsyncSocket& sock, const std::string& host, uint16_t port)
{
    if (sock.userData() == 1)
        return; // cancelled while connecting
    connecting_ = false;
    connected_ = true;
    if (!sock.isNoDelay())
        VLOG_CONSOLE("quen,tcp nodelay fail....");
    VLOG_INFO("RTSP connected {},port:{}", host, port);
    if (!report(MIRROR_SOCKET_CONNECT_SUCCESS))
        return;
    // The callback may have ended the connection while leaving this object alive, so the state is
    // checked again before writing.
    if (!connected_)
        return;
    // A source type of 0 or more in the options overrides the process-wide one; type 1 asks for
    // the extended screen.
    const bool extend =
        (options_.castSourceType >= 0 ? options_.castSourceType : VorlixGlobal::getCastSourceType()) == 1;
    sendRtspComand("SETUP", {}, RtspRequest::videoSetupBody(machineName(), extend), TagVideoSetup);
    // A receiver that answers no SETUP is caught like one that answers no heartbeat.
    std::weak_ptr<bool> alive = alive_;
    // One shot, covering both SETUP exchanges: the video answer does not stop it, only the audio
    // answer or a teardown does. With the default of 6.0 seconds, a video answer after 4 leaves 2
    // for the audio answer.
    setupWatch_ = Timer::scheduled(
        options_.setupTimeout, false,
        [this, alive] {
            if (alive.expired() || !connected_)
                return;
            VLOG_INFO("rtsp setup answer timeout!!!");
            if (!report(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT))
                return;
            if (rtspSocket_)
                rtspSocket_->disconnect();
        },
        Timer::Mode::Common, 0.3);
}

void RTSPClient::socketDidRead(AsyncSocket&, const std::vector<uint8_t>& data, long tag)
{
    switch (tag) {
    case TagVideoSetup: {
        std::weak_ptr<bool> alive = alive_;
        // Codes from the video session are passed on to this client's own callback. The callback
        // is set before the start so that early codes are not lost.
        videoSession_->setMonitorCallback([this, alive](int code) {
            if (!alive.expired())
                report(code);
        });
        videoSession_->startMrror();
        if (mRemoteController_)
            mRemoteController_->startController();
        sendRtspComand("SETUP", {}, RtspRequest::audioSetupBody(), TagAudioSetup);
        // Set before the callback runs, so that isVideoSetupAnswered() is already true inside it.
        videoSetupAnswered_ = true;
        if (videoSetupAnsweredBlock_) {
            auto cb = videoSetupAnsweredBlock_;
            cb();
        }
        break;
    }
    case TagAudioSetup:
        audioSetupAnswered(data);
        break;
    case TagOptions:
        VLOG_CONSOLE("RECEIVE OPTIONS");
        // An answer counts as a sign of life whatever it contains; the UTF-8 test decides only
        // whether hints are looked for.
        timeout_ = 0;
        if (RtspAnswer::isUtf8(data))
            checkChangeEncoderAttribute(data);
        break;
    case TagTeardown:
        if (rtspSocket_)
            rtspSocket_->disconnect();
        break;
    default:
        break;
    }
}

void RTSPClient::audioSetupAnswered(const std::vector<uint8_t>& answer)
{
    stopSetupWatch();
    if (auto body = RtspAnswer::extractBody(answer)) {
        const auto setup = RtspAnswer::parseAudioSetup(*body);
        // A second answer does not replace a running audio session. A receiver that offers no
        // stream still gets the heartbeat below, so the cast goes on without sound.
        if (setup.hasStream && !mAudioSession_) {
            if (options_.makeAudioSession)
                mAudioSession_ = options_.makeAudioSession(host_, int(setup.dataPort));
            else
                mAudioSession_ = std::make_unique<AudioSession>(host_, int(setup.dataPort));
            if (mAudioSession_) {
                // A pause set before the audio session existed is carried over before it starts.
                mAudioSession_->setPauseCast(videoSession_->pauseCast());
                mAudioSession_->start();
            }
        }
    }
    // The first OPTIONS goes out at once and the timer adds one per second. optinos() can also
    // close the connection, hence the check before the timer is started.
    optinos();
    if (rtspSocket_ && connected_)
        startTimer();
}

// Posts the receiver's encoder wishes as a notification, and only when they parse as Ok. An answer
// without a body is treated like unreadable JSON: it is logged and changes nothing.
void RTSPClient::checkChangeEncoderAttribute(const std::vector<uint8_t>& answer)
{
    const auto body = RtspAnswer::extractBody(answer);
    RtspAnswer::EncoderHints hints;
    const auto status =
        body ? RtspAnswer::parseEncoderHints(
                   std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), &hints)
             : RtspAnswer::HintStatus::ParseError;
    switch (status) {
    case RtspAnswer::HintStatus::ParseError:
        VLOG_INFO("encoderAttributeChange command parse dict error:{}",
                  std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()));
        return;
    case RtspAnswer::HintStatus::ValueError:
        VLOG_INFO("encoderAttributeChange dict parse value error");
        return;
    case RtspAnswer::HintStatus::FeatureError:
        VLOG_INFO("encoderAttributeChange dict parse feature not correct");
        return;
    case RtspAnswer::HintStatus::Ok:
        break;
    }
    NotificationCenter::defaultCenter().post(isCpuBrandOfApple_ ? "changeEncoderAttributeRelatedForM1"
                                                                : "changeEncoderAttributeRelated",
                                             nullptr, RtspAnswer::hintNotificationObject(hints));
}

void RTSPClient::optinos()
{
    VLOG_CONSOLE("options....{}", timeout_);
    if (!rtspSocket_ || !connected_)
        return;
    // timeout_ counts OPTIONS sent since the last answer. With sends at seconds 0 to 5 and no
    // answer it reaches 6, and the tick at second 6 gives up.
    if (timeout_ >= 6) {
        VLOG_INFO("rtsp heartbeat timeout!!!");
        if (!report(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT))
            return;
        if (rtspSocket_)
            rtspSocket_->disconnect();
        timeout_ = 0;
        return;
    }
    // With two or more writes still waiting, no heartbeat is added and none is counted.
    if (rtspSocket_->queuedWriteCount() < 2) {
        ++timeout_;
        sendRtspComand("OPTIONS", {}, {}, TagOptions);
    }
}

void RTSPClient::startTimer()
{
    stopTimer();
    std::weak_ptr<bool> alive = alive_;
    timer_ = Timer::scheduled(
        1.0, true,
        [this, alive] {
            if (!alive.expired())
                optinos();
        },
        Timer::Mode::Common, 0.3);
}

void RTSPClient::stopTimer()
{
    if (!timer_)
        return;
    timer_->invalidate();
    // The timer may be stopped from inside its own callback, so its destruction is put off to the
    // main queue. The move also leaves timer_ null, which makes a second call harmless.
    DispatchQueue::main().async([t = std::shared_ptr<Timer>(std::move(timer_))] {});
}

void RTSPClient::stopSetupWatch()
{
    if (!setupWatch_)
        return;
    setupWatch_->invalidate();
    DispatchQueue::main().async([t = std::shared_ptr<Timer>(std::move(setupWatch_))] {});
}

// Stops the parts but keeps the objects, so the accessors go on returning them until the client is
// destroyed.
void RTSPClient::tearDownParts()
{
    stopSetupWatch();
    videoSession_->stopMirror();
    if (mAudioSession_)
        mAudioSession_->stop();
    if (mRemoteController_)
        mRemoteController_->stopController();
}

void RTSPClient::socketDidDisconnect(AsyncSocket& sock, const SocketError& error)
{
    VLOG_INFO("RTSP disconnected with error={}",
              error.isError() ? socketErrorKindName(error.kind) : "(null)");
    // Has to be taken before connecting_ is cleared, as it separates a connect that timed out from
    // a connection that was lost.
    const bool wasConnecting = connecting_ && !connected_;
    connecting_ = false;
    if (error.kind == SocketErrorKind::ConnectTimeout && wasConnecting && sock.userData() == 0) {
        // Nothing is torn down: the session recasts with a new client.
        report(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
        return;
    }
    connected_ = false;
    const int64_t mark = sock.userData();
    stopTimer();
    stopSetupWatch();
    // User data 0 means this side did not ask for the close. A peer closing a live cast therefore
    // produces two codes, -1 and then -7, and either callback may destroy the client.
    if (mark == 0 && !report(MIRROR_SOCKET_CONNECT_FAILED))
        return;
    if (error.kind == SocketErrorKind::ClosedByPeer && !report(MIRROR_SOCKET_CLOSE_BY_SERVEREXIT))
        return;
    tearDownParts();
    if (rtspSocket_) {
        rtspSocket_->setDelegate(nullptr);
        // This runs inside the socket's own callback, so the last reference held here is released
        // later on the main queue. With rtspSocket_ null, isBusy() turns false and startMrror()
        // does nothing.
        DispatchQueue::main().async([s = std::move(rtspSocket_)] {});
        rtspSocket_.reset();
    }
}
