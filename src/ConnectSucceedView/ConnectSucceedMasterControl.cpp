// The session screen's two receiver channels: master control (one JSON object per line, a
#include "Controls/ElidedText.h"
// heartbeat every second, reconnects, and the receiver's messages) and direct cast (an OPTIONS
// heartbeat every second whose answers may start or stop the cast).
//
// Threads: the connections call back on their own serial queues. There the bytes are only cut
// and parsed (and the two time-out counters reset); each message then goes to the main queue in
// the order it was read, and everything it changes is changed there.

#include "CastView/CastViewController.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "ConnectSucceedView/DirectCastHeartbeat.h"
#include "ConnectSucceedView/MasterControlLineReader.h"
#include "ConnectSucceedView/MasterControlMessage.h"
#include "Controls/BottomLeftGeometry.h"
#include "Controls/FlatButton.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/AsyncSocket.h"
#include "Platform/BundleInfo.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "ui_ConnectSucceedViewController.h"

#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <atomic>
#include <cstdint>
#include <vector>

namespace {

// The last number sent before the count starts again. The test is <=, so 600000 itself still goes
// out, the counter becomes 600001, and the next tick sends 0.
constexpr int64_t kHeartbeatWrap = 600000;
// Compared with >=, so the fifth tick in a row without a heartbeat reply opens a new connection.
constexpr int64_t kMasterConSilentTicks = 5;
// Reconnects without a successful connect before the session ends. At five silent ticks per
// attempt they fall on ticks 5, 10, 15 and 20, and the one on tick 20 also ends the session.
constexpr int64_t kMasterConAttempts = 4;
// Compared with >, unlike the master-control limit: six silent ticks are still accepted and the
// seventh reconnects.
constexpr int64_t kDirectCastSilentTicks = 6;

// Process-wide, main thread only.
ConnectSucceedViewController::ChannelSettings gSettings;
int32_t gHeartbeatCounter = 0;
int64_t gDirectCastSequence = 0;

std::string displayName()
{
    if (auto name = UserDefaults::standard().string("VorlixMacClientName"); name && !name->empty())
        return *name;
    // Normally stored since the first start; the receiver still gets a name it can show.
    return QSysInfo::machineHostName().toStdString();
}

// Gives an empty string when no device is chosen. The callers pass it on untested, so a device
// should be chosen before a channel is opened.
std::string receiverHost()
{
    const auto device = VorlixGlobal::getChoseDevice();
    return device ? device->mHostIp() : std::string();
}

// The number a version text starts with ("1.0.0" gives 1), 0 when it starts with none.
int64_t leadingInteger(const std::string& text)
{
    // The bound is tested before the multiplication, so value * 10 + 9 still fits in 64 bits. Text
    // with too many digits yields the ones read so far, and a leading sign or space ends the loop
    // at once and gives 0.
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10)
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

void setButtonImages(QPushButton* button, const char* image, const char* alternate)
{
    // Both names are stored as properties even when no such image exists. The icon changes only
    // when the resource is found, so otherwise the button keeps the one it had.
    button->setProperty("imageName", QString::fromLatin1(image));
    button->setProperty("alternateImageName", QString::fromLatin1(alternate));
    const QString path = QStringLiteral(":/images/%1.png").arg(QString::fromLatin1(image));
    if (QFile::exists(path))
        button->setIcon(QIcon(path));
}

} // namespace

// What the connections share with the screen. The screen pointer is read and written on the
// main thread only; the counters are touched by the channel queues too.
struct ConnectSucceedViewController::ChannelLink
{
    // Becomes null when the screen is destroyed. The link can outlive the screen because the
    // delegates share it, so the pointer is tested before each use.
    QPointer<ConnectSucceedViewController> screen;
    // Ticks since the last sign of life. The heartbeat timer adds one on the main thread while an
    // answer stores 0 from the connection's queue, hence the atomics.
    std::atomic<int64_t> masterConTimeout{0};
    std::atomic<int64_t> directCastTimeout{0};
};

namespace {

using Link = std::shared_ptr<ConnectSucceedViewController::ChannelLink>;

// The delegate of one connection. It stays alive as long as its connection does (a completion
// that is running while the delegate is replaced still finishes with it), see keepWhileOpen.
class ChannelConnection final : public AsyncSocketDelegate,
                                public std::enable_shared_from_this<ChannelConnection>
{
public:
    // Decides how received bytes are parsed and against which process-wide socket post() tests
    // that the delegate is still current.
    enum class Kind
    {
        MasterControl,
        DirectCast
    };

    ChannelConnection(Kind kind, Link link) : kind_(kind), link_(std::move(link)) {}

    void socketDidConnect(AsyncSocket& /*sock*/, const std::string& host, uint16_t port) override
    {
        VLOG_INFO("socket did connect host:{} port:{}", host, port);
        if (kind_ == Kind::DirectCast) {
            VLOG_INFO("direct cast socket is connect~~~");
            return;
        }
        // Posted for the first connect as well as for a reconnect. masterControlDidConnect tells
        // them apart by the reconnect flag.
        post([](ConnectSucceedViewController& screen) { screen.masterControlDidConnect(); });
    }

    void socketDidRead(AsyncSocket& /*sock*/, const std::vector<uint8_t>& data, long tag) override
    {
        if (kind_ == Kind::DirectCast && tag == 51060)
            readDirectCastAnswer(data);
        else
            readMasterControlText(data);
    }

    void socketDidDisconnect(AsyncSocket& /*sock*/, const SocketError& error) override
    {
        // Only logged. A lost connection is noticed by the heartbeat ticks instead: no answers
        // arrive, the silence counter climbs and the tick reconnects.
        VLOG_WARN("{} socket disconnect: {}", kind_ == Kind::DirectCast ? "direct cast" : "master control",
                  error.message);
    }

private:
    // Runs the call on the main queue while this is still the delegate of the current connection
    // of its kind and the screen is still there: a replaced or released connection is heard no
    // more, even for what it read before.
    template <class Call> void post(Call call)
    {
        // The shared pointer keeps the delegate alive until the call has run. It also keeps its
        // address from being reused, so the pointer comparison below cannot mistake a newer
        // delegate for this one.
        DispatchQueue::main().async([self = shared_from_this(), call = std::move(call)] {
            ConnectSucceedViewController* screen = self->link_->screen.data();
            if (!screen)
                return;
            // Looked up here on the main queue, not when the bytes were read, so a connection
            // replaced in between is already seen as replaced.
            const auto current = self->kind_ == Kind::DirectCast ? VorlixGlobal::getDirectCastSocket()
                                                                 : VorlixGlobal::getMasterControlSocket();
            if (!current || current->delegate() != self.get())
                return;
            call(*screen);
        });
    }

    void readMasterControlText(const std::vector<uint8_t>& data)
    {
        // The reader keeps its state between calls, so one read may yield no piece, one or
        // several. Reads must reach it in order, which the connection's serial queue provides.
        const MasterControlLineReader::Result read = reader_.feed(data);
        if (read.droppedOverlong)
            VLOG_WARN("master control line longer than {} bytes dropped",
                      MasterControlLineReader::kMaxPending);
        for (const std::string& piece : read.pieces) {
            VLOG_INFO("parserStr:<{}>", piece);
            // Shared and const because the message is parsed on this queue but handled later on
            // the main queue, after this loop has moved on.
            auto message = std::make_shared<const MasterControlMessage>(MasterControlMessage::parse(piece));
            // Reset here and not in the posted handler, so a busy main queue does not make a
            // receiver that did answer look silent at the next tick.
            if (message->kind() == MasterControlMessage::Kind::ReplyHeartbeat)
                link_->masterConTimeout.store(0);
            if (!message->parsed())
                VLOG_ERROR("json字符串转字典解析失败：{}", message->parseError());
            // Nothing to act on. Apart from heartbeat replies, a message with a recognised kind is
            // posted even if its JSON is broken, which is why replyClientInfoPack and
            // reportInfoPack test parsed() themselves.
            if (message->kind() == MasterControlMessage::Kind::None)
                continue;
            // A broken heartbeat reply only proves the receiver is there: it carries no modes.
            if (message->kind() == MasterControlMessage::Kind::ReplyHeartbeat && !message->parsed())
                continue;
            post([message](ConnectSucceedViewController& screen) {
                screen.handleMasterControlMessage(*message);
            });
        }
    }

    void readDirectCastAnswer(const std::vector<uint8_t>& data)
    {
        // Done before parsing: whatever the answer says, it proves that the receiver is there.
        link_->directCastTimeout.store(0);
        const DirectCastHeartbeat::Answer answer = DirectCastHeartbeat::parseAnswer(data.data(), data.size());
        if (!answer.mentionsCommand)
            return;
        if (!answer.objectFound) {
            VLOG_INFO("Not Found");
            return;
        }
        // Only the number is carried to the main queue. Commands other than start and stop end
        // here, so handleDirectCastCommand sees just those two from this path.
        const int64_t command = answer.command;
        if (command == DirectCastHeartbeat::kStartCommand)
            VLOG_INFO("recv start command from receiver");
        else if (command == DirectCastHeartbeat::kStopCommand)
            VLOG_INFO("recv stop command from receiver");
        else
            return;
        post([command](ConnectSucceedViewController& screen) { screen.handleDirectCastCommand(command); });
    }

    // Both are const, so the connection's queue and the main queue may read them without a lock.
    const Kind kind_;
    const Link link_;
    // Used on the connection's own queue only.
    MasterControlLineReader reader_;
};

// Delegates live until their connection object itself has gone (main thread only): a completion
// in flight holds the connection, so its delegate is still there when it runs.
struct KeptDelegate
{
    // Weak, so that this list does not itself keep a connection open. The delegate beside it is
    // held strongly.
    std::weak_ptr<AsyncSocket> socket;
    std::shared_ptr<ChannelConnection> delegate;
};

std::vector<KeptDelegate>& keptDelegates()
{
    // Allocated once and not deleted, so static destruction at exit does not take delegates away
    // from connections whose queues may still be running.
    static auto* kept = new std::vector<KeptDelegate>;
    return *kept;
}

void keepWhileOpen(const std::shared_ptr<AsyncSocket>& socket, std::shared_ptr<ChannelConnection> delegate)
{
    auto& kept = keptDelegates();
    // Clearing happens only when a connection is added, so the delegate of a connection that has
    // gone stays until the next open. With a null socket nothing is stored and the new delegate
    // ends with this call.
    std::erase_if(kept, [](const KeptDelegate& k) { return k.socket.expired(); });
    if (socket)
        kept.push_back({socket->shared_from_this(), std::move(delegate)});
}

} // namespace

// ---- Ports and process-wide counters ---------------------------------------------------------

void ConnectSucceedViewController::setChannelSettings(const ChannelSettings& settings)
{
    // The ports are read when a connection is opened and the interval when a timer is started. A
    // change therefore leaves open connections and running timers as they are.
    gSettings = settings;
}

ConnectSucceedViewController::ChannelSettings ConnectSucceedViewController::channelSettings()
{
    return gSettings;
}

int64_t ConnectSucceedViewController::masterConHeartbeatCounter()
{
    return gHeartbeatCounter;
}

void ConnectSucceedViewController::setMasterConHeartbeatCounter(int64_t value)
{
    // Stored in 32 bits. The next tick sends the value set here, or 0 if it is above
    // kHeartbeatWrap: after 600001 the receiver gets 0 and the counter stands at 1.
    gHeartbeatCounter = static_cast<int32_t>(value);
}

int64_t ConnectSucceedViewController::directCastSequence()
{
    // Advances with each direct-cast heartbeat and is not reset when a connection or session is
    // replaced, so the numbering runs on for the life of the process.
    return gDirectCastSequence;
}

int64_t ConnectSucceedViewController::masterConTimeout() const
{
    // Reads 0 before a channel was first opened, as there is no link yet.
    return channelLink_ ? channelLink_->masterConTimeout.load() : 0;
}

int64_t ConnectSucceedViewController::directCastTimeout() const
{
    return channelLink_ ? channelLink_->directCastTimeout.load() : 0;
}

bool ConnectSucceedViewController::hasMasterConTimer() const
{
    return masterConTimer_ && masterConTimer_->isValid();
}

bool ConnectSucceedViewController::hasDirectCastTimer() const
{
    return directCastTimer_ && directCastTimer_->isValid();
}

// ---- Connections -----------------------------------------------------------------------------

void ConnectSucceedViewController::openMasterControlConnection()
{
    // Whichever channel opens first creates the link. Both channels then use the same one, so an
    // existing link must be kept: replacing it would part the older delegates from the counters
    // the ticks read.
    if (!channelLink_) {
        channelLink_ = std::make_shared<ChannelLink>();
        channelLink_->screen = this;
    }
    // The socket gets only a bare pointer. The local shared pointer owns the delegate until
    // keepWhileOpen takes it over, so a callback that arrives while the socket is being set up can
    // already use shared_from_this.
    auto delegate = std::make_shared<ChannelConnection>(ChannelConnection::Kind::MasterControl, channelLink_);
    auto socket =
        VorlixGlobal::createMasterConSocket(receiverHost(), gSettings.masterControlPort, delegate.get());
    keepWhileOpen(socket, std::move(delegate));
}

void ConnectSucceedViewController::openDirectCastConnection()
{
    if (!channelLink_) {
        channelLink_ = std::make_shared<ChannelLink>();
        channelLink_->screen = this;
    }
    // Made and kept as for master control. Creating it also makes older direct-cast delegates
    // stale once getDirectCastSocket returns the new connection.
    auto delegate = std::make_shared<ChannelConnection>(ChannelConnection::Kind::DirectCast, channelLink_);
    auto socket =
        VorlixGlobal::createDirectCastSocket(receiverHost(), gSettings.directCastPort, delegate.get());
    keepWhileOpen(socket, std::move(delegate));
}

// ---- Writing ---------------------------------------------------------------------------------

bool ConnectSucceedViewController::writeMasterControl(const QVariantMap& message, SendLog log)
{
    // Does not test isSupportMasterControl_, so that is up to the caller. False means the message
    // could not be encoded and nothing was sent; true means only that the line was handed over,
    // not that it arrived.
    const auto line = MasterControlMessage::encode(message);
    if (!line)
        return false;
    // Leaves the character that ends the line out of the log. The view points into the encoded
    // line and relies on it holding at least one character.
    const std::string_view shown(line->data(), line->size() - 1);
    if (log == SendLog::Message)
        VLOG_INFO("send to server:<{}>", shown);
    else if (log == SendLog::ClientInformation)
        VLOG_INFO("Send to Server:[{}]", shown);
    VorlixGlobal::sendCommandToReceive(*line);
    return true;
}

void ConnectSucceedViewController::sendMasterControl(const QVariantMap& message)
{
    // The process-wide connection may still be an earlier session's, to another receiver.
    if (!isSupportMasterControl_)
        return;
    writeMasterControl(message, SendLog::Message);
}

void ConnectSucceedViewController::sendDisconnectToReceiver()
{
    writeMasterControl({{"disconnect", "N"}}, SendLog::Message);
}

void ConnectSucceedViewController::packReplyInfoToReceiver()
{
    sendMasterControl({{"replyInfo", "N"}});
}

void ConnectSucceedViewController::sendClientInformation()
{
    if (!isSupportMasterControl_)
        return;
    const BundleInfo bundle = BundleInfo::main();
    const QVariantMap info{
        {"reportClientInfo", "N"},
        {"clientName", QString::fromStdString(displayName())},
        {"clientType", 5},
        {"isTouchable", 0},
        {"versionName", QString::fromStdString(bundle.shortVersion)},
        {"versionCode", static_cast<qlonglong>(leadingInteger(bundle.version))},
    };
    writeMasterControl(info, SendLog::ClientInformation);
}

// ---- Master-control heartbeat and reconnect --------------------------------------------------

void ConnectSucceedViewController::startMasterControlRelated()
{
    // Heartbeat 0 is written directly below, so the first timer tick must continue with 1. A
    // reconnect comes through here too and starts the numbering again.
    gHeartbeatCounter = 1;
    if (isSupportMasterControl_)
        writeMasterControl({{"heartbeat", 0}}, SendLog::Quiet);
    sendClientInformation();
    MasterConStartTimer();
}

void ConnectSucceedViewController::MasterConStartTimer()
{
    VLOG_INFO("connect succeed view start MasterControl heartBeat!");
    // Lets go of an earlier timer first, so the member holds one timer however often this is
    // called. The callback captures a bare this and must not fire once the screen is gone.
    masterConTimer_.reset();
    masterConTimer_ = Timer::scheduled(
        gSettings.heartbeatInterval, true, [this] { sendHostHeartBeat(); }, Timer::Mode::Common, 0.3);
}

void ConnectSucceedViewController::MasterConStopTimer()
{
    // Also clears the silence counter, so that a later start does not inherit ticks from this run
    // and reconnect too early.
    if (masterConTimer_)
        masterConTimer_->invalidate();
    masterConTimer_.reset();
    if (channelLink_)
        channelLink_->masterConTimeout.store(0);
}

void ConnectSucceedViewController::sendHostHeartBeat()
{
    if (!channelLink_)
        return;
    // fetch_add returns the old value, so one is added to get the new count. With a reply between
    // ticks this is 1 each time; without replies it goes 1, 2, 3, 4, 5, and 5 reconnects.
    const int64_t silent = channelLink_->masterConTimeout.fetch_add(1) + 1;
    if (silent >= kMasterConSilentTicks) {
        masterConSocketReconnectPack();
        // Gives the new connection a full five ticks to answer. Without it each following tick
        // would reconnect again. The heartbeat below is still written on this tick.
        channelLink_->masterConTimeout.store(0);
    }
    // The number to send now, while the counter holds the one after it. A counter of 7 sends 7 and
    // becomes 8; 600001 sends 0 and becomes 1.
    const int64_t n = gHeartbeatCounter <= kHeartbeatWrap ? gHeartbeatCounter : 0;
    gHeartbeatCounter = static_cast<int32_t>(n + 1);
    if (isSupportMasterControl_)
        writeMasterControl({{"heartbeat", static_cast<qlonglong>(n)}}, SendLog::Quiet);
}

void ConnectSucceedViewController::masterConSocketReconnectPack()
{
    // Set before the connection is opened, because masterControlDidConnect ignores a connect that
    // arrives while the flag is false.
    isMasterConSocketReconnect_ = true;
    VLOG_INFO("---here enter master con socket reconnect start:{}", masterConSocketReconnectCount_);
    openMasterControlConnection();
    // Connects are reported through the main queue, so the new one cannot have succeeded yet;
    // the test stays for the order of the steps.
    if (!isMasterConSocketReconnect_)
        return;
    // A recast in progress must not lose the session as well.
    if (VorlixGlobal::getIsRecasting())
        masterConSocketReconnectCount_ = 0;
    // During a recast the count was just set to 0, so it is 1 here each time and cannot reach the
    // limit. Otherwise it grows 1, 2, 3, 4 until a connect succeeds and clears it.
    ++masterConSocketReconnectCount_;
    if (masterConSocketReconnectCount_ >= kMasterConAttempts) {
        VLOG_WARN("master control channel lost: the session ends");
        // Ended through the main queue and not at once, because sendHostHeartBeat still uses
        // channelLink_ after this returns. By the time the call runs the session may have ended
        // another way, so the screen and channelsOpen_ are tested again.
        QPointer<ConnectSucceedViewController> self(this);
        DispatchQueue::main().async([self] {
            if (self && self->channelsOpen_)
                self->cast_disConnectOperator();
        });
        // A late connect from this last attempt is now ignored and does not restart the heartbeat
        // of a session that is ending.
        isMasterConSocketReconnect_ = false;
        if (channelLink_)
            channelLink_->masterConTimeout.store(0);
        masterConSocketReconnectCount_ = 0;
    }
}

void ConnectSucceedViewController::masterControlDidConnect()
{
    // The flag is false for a session's first connect, so this path runs only after a reconnect. A
    // connect reported after the channels were closed is dropped as well.
    if (!channelsOpen_ || !isMasterConSocketReconnect_)
        return;
    VLOG_INFO("~~~here enter master con socket reconnect succeed!~~~");
    // The reconnect state is cleared before the heartbeat restarts, so the new connection begins
    // with no silent ticks and no failed attempts counted.
    isMasterConSocketReconnect_ = false;
    if (channelLink_)
        channelLink_->masterConTimeout.store(0);
    masterConSocketReconnectCount_ = 0;
    startMasterControlRelated();
    // A host preview may have outlived the loss of the channel, so it is brought back to the front
    // and, where needed, attached again.
    judgeIfpReconnect();
    if (!VorlixGlobal::isControlSocketConnected(receiverHost()))
        adjustSockConfig();
}

void ConnectSucceedViewController::adjustSockConfig()
{
    // Only reopened for the commands sent on it later; nothing is expected back.
    VorlixGlobal::CreateSocket(receiverHost(), gSettings.controlPort, nullptr);
}

// ---- Direct cast -----------------------------------------------------------------------------

void ConnectSucceedViewController::startDirectCastRelated()
{
    directCastStartTimer();
}

void ConnectSucceedViewController::directCastStartTimer()
{
    VLOG_INFO("start directCast heartBeat!");
    directCastTimer_.reset();
    directCastTimer_ = Timer::scheduled(
        gSettings.heartbeatInterval, true, [this] { sendDirectCastHeartBeat(); }, Timer::Mode::Common, 0.3);
}

void ConnectSucceedViewController::directCastStopTimer()
{
    // Unlike MasterConStopTimer this leaves the silence counter alone. Answers clear it, and so
    // does sendDirectCastHeartBeat after a reconnect.
    if (directCastTimer_)
        directCastTimer_->invalidate();
    directCastTimer_.reset();
}

void ConnectSucceedViewController::sendDirectCastHeartBeat()
{
    if (!channelLink_)
        return;
    // Counts this tick as silent until an answer clears it. The values 1 to 6 only send, and 7
    // replaces the connection. There is no limit on attempts here: a receiver that stays silent is
    // tried again every seven ticks and the session goes on.
    const int64_t silent = channelLink_->directCastTimeout.fetch_add(1) + 1;
    if (silent > kDirectCastSilentTicks) {
        directCastStopTimer();
        openDirectCastConnection();
        startDirectCastRelated();
        // Cleared after the new connection is opened, so that it too gets six silent ticks. This
        // tick then goes on to send its heartbeat.
        channelLink_->directCastTimeout.store(0);
        VLOG_WARN("direct cast heartbeat time out: new connection");
    }
    // The last argument tells the receiver whether this side is mirroring, 1 or 0. The sequence
    // number advances once per tick, whether or not an answer comes.
    const std::string text =
        DirectCastHeartbeat::text(receiverHost(), gDirectCastSequence, displayName(), isMirroring() ? 1 : 0);
    ++gDirectCastSequence;
    VorlixGlobal::directCastSendCommandToReceive(text);
}

void ConnectSucceedViewController::handleDirectCastCommand(int64_t command)
{
    // The command was queued, so the session may have ended since it was read.
    if (!channelsOpen_ || !VorlixGlobal::getIsConnecting())
        return;
    // A start from the receiver needs no panel of its own: the session's last one is shown.
    if (command == DirectCastHeartbeat::kStartCommand && !isMirroring())
        startCastOperator();
    else if (command == DirectCastHeartbeat::kStopCommand && isMirroring())
        startCastOperator();
}

// ---- The receiver's messages -----------------------------------------------------------------

void ConnectSucceedViewController::handleMasterControlMessage(const MasterControlMessage& message)
{
    // Messages read before the channels were closed can still be waiting in the main queue; they
    // are dropped here.
    if (!channelsOpen_)
        return;
    using Kind = MasterControlMessage::Kind;
    switch (message.kind()) {
    case Kind::ReplyHeartbeat:
        replyHeartbeatPack(message);
        break;
    case Kind::ReplyClientInfo:
        replyClientInfoPack(message);
        break;
    case Kind::DisconnectClient:
        disconnectClientPack();
        break;
    case Kind::ReplyCastRequest:
        masterCon_replyCastRequest(message.integer("replyCastRequest"));
        break;
    case Kind::InviteCast:
        masterCon_inviteCast(message.string("inviteCast").value_or(QString()));
        break;
    case Kind::CancelCastInvite:
        masterCon_cancelCastInvite();
        break;
    case Kind::ReportInfo:
        reportInfoPack(message);
        break;
    // Recognised but needs no action.
    case Kind::ReplyExitFullscreen:
        break;
    case Kind::RequestShareFile: {
        const QString url = message.string("requestShareFile").value_or(QString());
        const QString mime = message.string("mime").value_or(QString());
        const QString name = message.string("name").value_or(QString());
        VLOG_INFO("server share file name = {}, url = {}, mime = {}", name.toStdString(), url.toStdString(),
                  mime.toStdString());
        masterCon_requestShareFile(url, mime, name);
        break;
    }
    case Kind::ReplySafeModeCastRequest:
        replySafeModeCastRequestPack(message);
        break;
    case Kind::None:
        break;
    }
}

void ConnectSucceedViewController::replyHeartbeatPack(const MasterControlMessage& message)
{
    // Without this test a broken reply would overwrite the stored modes at the end.
    if (!message.parsed())
        return;
    const int64_t castMode = message.integer("castMode");
    const int64_t multiScreen = message.integer("multiScreen");
    const int64_t mirrorMode = message.integer("mirrorMode");
    const int64_t castState = message.integer("castState");

    // Compares the stored mode with the new one, so it acts on the change away from 4: for replies
    // 4, 4, 1 only the third leaves the waiting room. It must therefore stay ahead of setCastMode
    // below.
    if (VorlixGlobal::getCastMode() == 4 && castMode != 4 && isInWaitingRoom())
        exitWaitingRoomStatePack(0);

    if (mirrorMode == 2 && VorlixGlobal::getIsAnnotation())
        NotificationCenter::defaultCenter().post("mirrorModeBecomeOnlyView");
    if (mirrorMode == 0 && VorlixGlobal::getIsHostPreview()) {
        closeHostPreviewWindows();
        showMessage("Master_Forbid", "cast_isIfp_forbid");
    }

    if (castViewController_) {
        QPushButton* button = castViewController_->cast_fullScreenButton();
        QLabel* label = castViewController_->cast_fullScreenLabel();
        if (isMirroring()) {
            const bool show = multiScreen != 1;
            // Equal means the button is in the wrong state: for multiScreen 1, show is false, and
            // a button that is not hidden gets hidden. isHidden reports the widget's own flag,
            // whereas isVisible would also be false under a hidden parent.
            if (button->isHidden() == show) {
                button->setVisible(show);
                label->setVisible(show);
            }
        }
        // In state 2 the button offers to cancel full screen, otherwise to enter it. This follows
        // each reply, so the receiver's state decides the label, not the last click here.
        if (castState == 2) {
            setButtonImages(button, "connected_control_cancel_full_btn_normal",
                            "connected_control_cancel_full_btn_pressed");
            label->setText(Localized::text("ConnectSucceed_CancelFullScreenLabel"));
        } else {
            setButtonImages(button, "ic_main_control_screen_full_normal",
                            "ic_main_control_screen_full_pressed");
            label->setText(Localized::text("ConnectSucceed_FullScreenLabel"));
        }
    }

    // Tested for presence because 0 is itself a command, to close the preview. A reply without the
    // key must leave the preview alone.
    if (message.has("mirrorControl"))
        masterCon_mirrorControl(message.integer("mirrorControl"));

    // Stored last, so that the steps above still see the modes of the previous reply.
    VorlixGlobal::setCastMode(castMode);
    VorlixGlobal::setMultiScreen(multiScreen);
    VorlixGlobal::setMirrorMode(mirrorMode);
    VorlixGlobal::setCastState(castState);
}

void ConnectSucceedViewController::showReceiverName(const QString& name)
{
    // Updates the stored name and both screens' labels together, so they do not show different
    // names. The cast view may not exist yet.
    VorlixGlobal::setChoseDeviceName(name.toStdString());
    ElidedText::set(ui->connectSucceed_connectDeviceName, name);
    if (castViewController_)
        ElidedText::set(castViewController_->cast_connectDeviceName(), name);
}

void ConnectSucceedViewController::replyClientInfoPack(const MasterControlMessage& message)
{
    // A broken reply overwrites nothing that an earlier good one stored.
    if (!message.parsed())
        return;
    const int64_t rotation = message.integer("rotation");
    VorlixGlobal::setServerRotation(rotation);
    VLOG_INFO("replyClientInfo rotation = {}", rotation);
    // A receiver that does not send the key counts as supporting the preview. Only an explicit 0
    // hides the button below.
    supportMirrorType_ = message.has("supportMirror") ? message.integer("supportMirror") : 1;
    VLOG_INFO("flavor = {},serverPlatform = {}", message.string("flavor").value_or(QString()).toStdString(),
              message.string("platform").value_or(QString()).toStdString());
    const bool safeMode = message.boolean("safeMode");
    VorlixGlobal::setIsSafeMode(safeMode);
    VLOG_INFO("safe Mode = {}", safeMode ? 1 : 0);

    if (const auto name = message.string("deviceName"))
        showReceiverName(*name);
    if (supportMirrorType_ == 0)
        ui->connectSucceed_ifpButton->hide();
    // The receiver's two frames put the cast button beside the preview button, or alone in the
    // middle. Our buttons stand in one centred column: both become the same centred frame, in the
    // band of the cast button's row.
    constexpr int kCastRowBand = 514;
    // Centres the 160 wide button: a view 960 wide gives (960 - 160) / 2 = 400.
    const int castX = (view_->width() - 160) / 2;
    BottomLeftGeometry::place(ui->connectSucceed_castButton, castX, 167, 160, 50, kCastRowBand);
    updateCastSourceUIPosPack();
}

void ConnectSucceedViewController::reportInfoPack(const MasterControlMessage& message)
{
    // Answered before the parse test, so the receiver gets its reply even for a report that cannot
    // be read.
    packReplyInfoToReceiver();
    if (!message.parsed())
        return;
    const int64_t rotation = message.integer("rotation");
    // Must be stored before serverRotationChangedOperatePack: the preview it reopens is chosen
    // from the stored rotation, not from the argument.
    VorlixGlobal::setServerRotation(rotation);
    VLOG_INFO("reportInfo rotation = {}", rotation);
    if (const auto name = message.string("deviceName"))
        showReceiverName(*name);
    serverRotationChangedOperatePack(rotation);
}

void ConnectSucceedViewController::disconnectClientPack()
{
    // The receiver ended the session: it is not told back.
    isIniativeDisconnect_ = false;
    cast_disConnectOperator();
    // Restored at once, so a later disconnect from this side counts as its own again.
    isIniativeDisconnect_ = true;
}

void ConnectSucceedViewController::replySafeModeCastRequestPack(const MasterControlMessage& message)
{
    // Only the answer 0 is acted on here, as a refusal.
    if (message.integer("replySafeModeCastRequest") != 0)
        return;
    // In safe mode the preview button opens the preview without waiting for approval, so a refusal
    // can find the window already open and has to close it.
    if (message.integer("castType") == 9 && VorlixGlobal::getIsHostPreview()) {
        closeHostPreviewWindows();
        MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
        MasterControlWarnWindowController::sharedInteractionTipWindow()->showMessage(
            Localized::text("Master_Reject"), Localized::text("ConfirmButton"), "safeMode_ifpDeny");
    }
}
