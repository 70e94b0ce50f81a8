// The Mac's side of the receiver's say over casting: requests and their waiting box, the
// receiver's invitations, full screen and the waiting room.
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Controls/FlatButton.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Both waits use it: the one for the receiver's answer to a request from here, and the one for the
// user's answer to an invitation.
constexpr double kAnswerTimeout = 11.0;
// Marks the shared request window as showing an invitation. The timeout and the receiver's
// withdrawal compare against it, so they leave the window alone when it shows something else.
// connectSucced_disconnect spells the same text out, so the two must change together.
constexpr const char* kInvitation = "cast_serverInviteCast";

// The number goes to the receiver. The identifier goes on the waiting box and is how a later
// answer or timeout finds out what was asked.
struct RequestInfo
{
    int64_t requestCast;
    const char* identifier;
};

// Cast and FileShare both send 7, so the number alone can't tell them apart; only the identifier
// can.
RequestInfo requestInfo(ConnectSucceedViewController::RequestKind kind)
{
    using Kind = ConnectSucceedViewController::RequestKind;
    switch (kind) {
    case Kind::Cast:
        return {7, "cast_initiativeRequest"};
    case Kind::HostPreview:
        return {9, "ifp_initiativeRequest"};
    case Kind::FullScreen:
        return {8, "cast_initiativeFullScreen"};
    case Kind::FileShare:
        return {7, "fileShare_initiativeRequest"};
    }
    // Reached only by a value outside the four listed kinds, which is then treated as a cast
    // request.
    return {7, "cast_initiativeRequest"};
}

// A timer is never freed inside its own callback: let it go after the current event.
void dropTimer(std::unique_ptr<Timer>& timer)
{
    // The pointer is empty after the first call, so stopping a timer twice does nothing.
    if (!timer)
        return;
    // Invalidated at once, because the object itself lives on until the queued block has run.
    timer->invalidate();
    // The shared_ptr keeps the lambda copyable, which a captured unique_ptr would not. The
    // caller's pointer is empty straight away, so a new timer can be stored in the same call.
    DispatchQueue::main().async([t = std::shared_ptr<Timer>(std::move(timer))] {});
}

MasterControlWarnWindowController* warnWindow()
{
    return MasterControlWarnWindowController::sharedInteractionTipWindow();
}

MasterControlRequestWindowController* requestWindow()
{
    return MasterControlRequestWindowController::sharedInteractionTipWindow();
}

} // namespace

void ConnectSucceedViewController::initRequestsListen()
{
    auto& center = NotificationCenter::defaultCenter();
    // Held weakly, so a notification that arrives after this screen is gone does nothing.
    QPointer<ConnectSucceedViewController> self(this);
    // The strings are the notification names exactly as observed, spelling included; changing one
    // here alone would cut off its handler.
    const std::pair<const char*, void (ConnectSucceedViewController::*)()> handlers[] = {
        {"iniativeCancelRequestCast", &ConnectSucceedViewController::iniativeCancelRequestCast},
        {"iniativeCancelFullScreen", &ConnectSucceedViewController::iniativeCancelFullScreen},
        {"iniativeCancelRequestIfp", &ConnectSucceedViewController::iniativeCancelRequestIfp},
        {"confirmInviteCast", &ConnectSucceedViewController::confirmInviteCast},
        {"cancelInviteCast", &ConnectSucceedViewController::cancelInviteCast},
        {"iniativeCancelRequestFileShare", &ConnectSucceedViewController::iniativeCancelRequestFileShare},
    };
    for (const auto& entry : handlers) {
        // Not a structured binding: clang 14 (the fuzz build) cannot capture one.
        const auto handler = entry.second;
        observers_.push_back(center.addObserver(entry.first, nullptr, [self, handler](const Notification&) {
            if (self)
                (self.data()->*handler)();
        }));
    }
}

// ---- Windows --------------------------------------------------------------------------------

void ConnectSucceedViewController::creatWarnWindow(const QString& text, const QString& buttonTitle,
                                                   const QString& identifier)
{
    warnWindow()->showMessage(text, buttonTitle, identifier);
}

void ConnectSucceedViewController::creatRequestWindow(const QString& text, const QString& identifier)
{
    requestWindow()->showRequest(text, identifier);
}

void ConnectSucceedViewController::closeInvitationWindow()
{
    auto* window = requestWindow();
    window->close();
    window->masterConReq_confirmButton()->setTitle(Localized::text("ConfirmButton"));
    window->masterConReq_cancelButton()->setTitle(Localized::text("CancelButton"));
}

// ---- The Mac's requests ---------------------------------------------------------------------

void ConnectSucceedViewController::creatRequestWaitingBox(RequestKind kind)
{
    // The order matters: the old withdrawal is forgotten, the receiver is asked, the box goes up
    // under the kind's identifier, and only then does the wait begin. Full screen swaps asking and
    // showing.
    const RequestInfo info = requestInfo(kind);
    // A request withdrawn earlier must not keep this new one from timing out.
    switch (kind) {
    case RequestKind::Cast:
        isCancelCast_ = false;
        break;
    case RequestKind::HostPreview:
        isCancelIfp_ = false;
        break;
    case RequestKind::FullScreen:
        isCancelFullScreen_ = false;
        break;
    case RequestKind::FileShare:
        isCancelShareFile_ = false;
        break;
    }
    // int64_t may be plain long, for which QVariant has no exact constructor, hence the cast.
    const QVariantMap message{{"requestCast", qlonglong(info.requestCast)}};
    // Full screen shows its box first and asks after it.
    if (kind != RequestKind::FullScreen)
        sendMasterControl(message);
    // The request and message windows are not left up together: an open invitation gives way to
    // the waiting box.
    requestWindow()->close();
    creatWarnWindow(Localized::text("Master_Request"), Localized::text("CancelButton"), info.identifier);
    if (kind == RequestKind::FullScreen)
        sendMasterControl(message);
    // A second request gets the full wait again instead of what was left of the first one's.
    stopInteractionTipWindowTimer();
    QPointer<ConnectSucceedViewController> self(this);
    interactionTipWindowTimer_ = Timer::scheduled(kAnswerTimeout, false, [self] {
        if (self)
            self->closeInteractionTipWindow();
    });
}

// Also called from inside the timer's own callback chain, which is why it goes through dropTimer
// and not a plain reset.
void ConnectSucceedViewController::stopInteractionTipWindowTimer()
{
    dropTimer(interactionTipWindowTimer_);
}

void ConnectSucceedViewController::stopRequestInteractionTipWindowTimer()
{
    dropTimer(requestInteractionTipWindowTimer_);
}

void ConnectSucceedViewController::closeInteractionTipWindow()
{
    // Each test reads the identifier the message window carries at that moment.
    const auto timedOut = [this](const char* identifier) { showMessage("Master_Timeout", identifier); };
    // A timeout is reported only if the request is still open: not casting yet, not withdrawn, and
    // the box still the one put up for it. If the box has since changed to "cast_rejected", for
    // example, no test matches and nothing is shown.
    if (!isCast_ && !isCancelCast_ && warnWindow()->buttonIdentifier() == "cast_initiativeRequest")
        timedOut("cast_timeout");
    // The preview the request asked for may have opened meanwhile.
    const bool previewOpen = hostPreviewWindowController_ || verticalHostPreviewWindowController_;
    if (!previewOpen && !isCancelIfp_ && warnWindow()->buttonIdentifier() == "ifp_initiativeRequest")
        timedOut("cast_timeout");
    // State 1 is the one in which cast_fullScreenOperator asks for full screen. Once the state has
    // moved on, the request no longer needs a timeout message.
    if (VorlixGlobal::getCastState() == 1 && !isCancelFullScreen_ &&
        warnWindow()->buttonIdentifier() == "cast_initiativeFullScreen")
        timedOut("cast_timeout");
    // File sharing has no "already started" test; only the withdrawal flag and the box's
    // identifier decide.
    if (!isCancelShareFile_ && warnWindow()->buttonIdentifier() == "fileShare_initiativeRequest")
        timedOut("fileShare_timeout");
}

void ConnectSucceedViewController::iniativeCancelRequestCast()
{
    // With the timer stopped and the flag set, a withdrawn request can't bring up a timeout
    // message. The same holds for the three methods below.
    stopInteractionTipWindowTimer();
    isCancelCast_ = true;
    sendMasterControl({{"cancelCastRequest", "N"}});
}

void ConnectSucceedViewController::iniativeCancelRequestIfp()
{
    stopInteractionTipWindowTimer();
    isCancelIfp_ = true;
    // The message is the same for all four kinds, so it doesn't say which request is being
    // withdrawn.
    sendMasterControl({{"cancelCastRequest", "N"}});
}

void ConnectSucceedViewController::iniativeCancelFullScreen()
{
    stopInteractionTipWindowTimer();
    isCancelFullScreen_ = true;
    sendMasterControl({{"cancelCastRequest", "N"}});
}

void ConnectSucceedViewController::iniativeCancelRequestFileShare()
{
    stopInteractionTipWindowTimer();
    isCancelShareFile_ = true;
    sendMasterControl({{"cancelCastRequest", "N"}});
}

void ConnectSucceedViewController::masterCon_replyCastRequest(int64_t value)
{
    // Any answer ends the wait, even a value the switch below doesn't know.
    stopInteractionTipWindowTimer();
    isCancelCast_ = false;
    isCancelIfp_ = false;
    isCancelFullScreen_ = false;
    isCancelShareFile_ = false;
    switch (value) {
    case 0:
        showMessage("Master_Reject", "cast_rejected");
        break;
    case 1: {
        // The box's identifier tells what was asked; a late answer finds another one there.
        const QString identifier = warnWindow()->buttonIdentifier();
        // Example: a file share request sent 7, just as a cast does. On answer 1 the box still
        // carries "fileShare_initiativeRequest", so the files are shared and no cast starts.
        if (identifier == "cast_initiativeRequest") {
            warnWindow()->close();
            startCastOperator();
        } else if (identifier == "ifp_initiativeRequest") {
            warnWindow()->close();
            startIfpOperator();
        } else if (identifier == "cast_initiativeFullScreen") {
            // Nothing is started here for full screen; only the waiting box goes.
            warnWindow()->close();
        } else if (identifier == "fileShare_initiativeRequest") {
            warnWindow()->close();
            shareFileItemsPack();
        }
        break;
    }
    case 2:
        // The receiver's own timeout gives the same message as the local timer.
        showMessage("Master_Timeout", "cast_timeout");
        break;
    default:
        break;
    }
}

// ---- Full screen ----------------------------------------------------------------------------

void ConnectSucceedViewController::cast_fullScreenOperator()
{
    const int64_t mode = VorlixGlobal::getCastMode();
    const int64_t state = VorlixGlobal::getCastState();
    if (mode == 0) {
        showMessage("Master_Forbid", "fullScreen_forbid");
        return;
    }
    // Modes 1, 2 and 4 are also the ones in which the cast button may lead to a cast; other values
    // are ignored.
    if (mode != 1 && mode != 2 && mode != 4)
        return;
    // Leaving full screen needs no consent, so no mode is checked. Entering from state 1 does:
    // mode 2 sends 8 with a waiting box and a timeout, while modes 1 and 4 send the same 8 with
    // neither.
    if (state == 2) {
        sendMasterControl({{"exitFullscreen", "N"}});
    } else if (state == 1) {
        if (mode == 2)
            creatRequestWaitingBox(RequestKind::FullScreen);
        else
            sendMasterControl({{"requestCast", 8}});
    }
}

// ---- The receiver's invitation --------------------------------------------------------------

void ConnectSucceedViewController::masterCon_inviteCast(const QString& inviter)
{
    // The receiver's text is only ever the argument of our own format.
    const QString text = Localized::text("Master_InviteCastText").arg(inviter);
    // Checked before the auto-accept setting: without screen capture the invitation is declined
    // with 0, whatever the user chose.
    if (!screenRecordingJudgePack()) {
        sendMasterControl({{"replyCastInvite", 0}});
        return;
    }
    // The setting is text and is compared exactly with "true" and "false".
    const std::optional<std::string> autoAccept =
        UserDefaults::standard().string("VorlixMacClientAutoAccept");
    if (autoAccept && *autoAccept == "true") {
        // confirmInviteCast sends no reply itself, so the acceptance goes out first.
        sendMasterControl({{"replyCastInvite", 1}});
        confirmInviteCast();
    } else if (autoAccept && *autoAccept == "false") {
        warnWindow()->close();
        creatRequestWindow(text, kInvitation);
        stopRequestInteractionTipWindowTimer();
        QPointer<ConnectSucceedViewController> self(this);
        requestInteractionTipWindowTimer_ = Timer::scheduled(kAnswerTimeout, false, [self] {
            if (self)
                self->closeRequestInteractionTipWindow();
        });
    }
}

void ConnectSucceedViewController::confirmInviteCast()
{
    // Otherwise the timer could still answer 2 for an invitation already accepted.
    stopRequestInteractionTipWindowTimer();
    // Already casting to this receiver: starting again would stop the cast instead.
    if (isCast_ || isMirroring()) {
        VLOG_INFO("invitation accepted while casting: the cast goes on");
        return;
    }
    // startMirror puts this panel's view into the main window, so it must exist before
    // startCastOperator runs.
    castViewController_ = std::make_unique<CastViewController>();
    castViewController_->setCastDelegate(this);
    if (VorlixGlobal::getIsHostPreview())
        closeHostPreviewWindows();
    startCastOperator();
}

void ConnectSucceedViewController::cancelInviteCast()
{
    // Only ends the wait; no reply is sent from here.
    stopRequestInteractionTipWindowTimer();
}

void ConnectSucceedViewController::closeRequestInteractionTipWindow()
{
    // The window is shared and may have been given another request since the timer started.
    if (requestWindow()->confirmButtonIdentifier() != kInvitation)
        return;
    // After closing, 2 tells the receiver that nobody answered, unless a cast is already running.
    closeInvitationWindow();
    if (!isMirroring())
        sendMasterControl({{"replyCastInvite", 2}});
}

void ConnectSucceedViewController::masterCon_cancelCastInvite()
{
    // The receiver took the invitation back itself, so nothing is sent in return.
    if (requestWindow()->confirmButtonIdentifier() != kInvitation)
        return;
    closeInvitationWindow();
    stopRequestInteractionTipWindowTimer();
}

// ---- Waiting room ---------------------------------------------------------------------------

void ConnectSucceedViewController::enterWaitingRoomStatePack()
{
    VorlixGlobal::setIsWaitingRoomState(true);
    // The same 7 as a cast request, but with no waiting box and no timeout: the user waits on the
    // cast panel instead.
    sendMasterControl({{"requestCast", 7}});
    if (castViewController_) {
        setMainContent(castViewController_->view());
        VLOG_INFO("<enterWaitingRoomStatePack> change view");
    }
    updateWaitingRoomRelateUI(true);
}

void ConnectSucceedViewController::updateWaitingRoomRelateUI(bool waiting)
{
    if (!castViewController_)
        return;
    castViewController_->cast_waitingRoomTips()->setVisible(waiting);
    // Full screen means something only to a master-control receiver showing one screen.
    const bool fullScreen =
        !waiting && VorlixGlobal::getIsSupportMasterCon() && VorlixGlobal::getMultiScreen() != 1;
    // Example: with waiting false, master control supported and a multi-screen value of 0, button
    // and label show. A value of 1, or waiting true, hides both.
    castViewController_->cast_fullScreenButton()->setVisible(fullScreen);
    castViewController_->cast_fullScreenLabel()->setVisible(fullScreen);
}

void ConnectSucceedViewController::exitWaitingRoomStatePack(int64_t silent)
{
    VorlixGlobal::setIsWaitingRoomState(false);
    // startMirror passes 1, because the cast itself ends the waiting and the panel stays up.
    // cast_stopCastOperator passes 0, so the receiver is told and the session view returns.
    if (silent)
        return;
    sendMasterControl({{"exitWait", "N"}});
    showSessionView("<exitWaitingRoomStatePack> change view");
}

bool ConnectSucceedViewController::isInWaitingRoom() const
{
    return VorlixGlobal::getIsWaitingRoomState();
}
