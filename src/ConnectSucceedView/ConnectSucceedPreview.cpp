// The session screen's control of the host preview: which window opens for the receiver's
// rotation, the receiver's mirror mode and approval, the swap when the receiver turns, the
// re-attach after a master-control reconnect, and the two 3 s guards against heartbeat replies
// that would re-open a preview just closed or close one just opened.

#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Controls/FlatButton.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/PreviewScheduler.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"
#include "ui_ConnectSucceedViewController.h"

#include <QMainWindow>
#include <QPointer>

namespace {

// Seconds during which mirrorControl values in heartbeat replies may not undo a start or a close
// made here.
constexpr double kPreviewGuard = 3.0;
// Seconds between closing the preview for the old rotation and opening the one for the new.
constexpr double kRotationReopen = 0.5;

// Rotations match only as exact values, so 360 or -90 is neither landscape nor portrait, and the
// callers open no window for it.
bool isLandscape(int64_t rotation)
{
    return rotation == 0 || rotation == 180;
}

bool isPortrait(int64_t rotation)
{
    return rotation == 90 || rotation == 270;
}

void bringToFront(HostPreviewWindowController* controller)
{
    // Null is accepted, so callers can pass a controller that may already have been dropped.
    if (!controller)
        return;
    QMainWindow* window = controller->window();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

FlatButton* ConnectSucceedViewController::connectSucceed_ifpButton() const
{
    return ui->connectSucceed_ifpButton;
}

void ConnectSucceedViewController::connectSucceed_initHostPreview()
{
    // The observer may outlive the screen, so it holds a guarded pointer. Call this once per
    // screen: a second call would register a second observer and handle each close twice.
    QPointer<ConnectSucceedViewController> self(this);
    observers_.push_back(NotificationCenter::defaultCenter().addObserver("ifpWindowWillClose", nullptr,
                                                                         [self](const Notification&) {
                                                                             if (self)
                                                                                 self->ifpWindowWillClose();
                                                                         }));
}

void ConnectSucceedViewController::connectSucceed_ifpButtonClickAction()
{
    // An open warning has to be dismissed first.
    if (MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible())
        return;
    if (VorlixGlobal::getIsHostPreview()) {
        const int64_t rotation = VorlixGlobal::getServerRotation();
        if (isLandscape(rotation))
            bringToFront(hostPreviewWindowController_.get());
        else if (isPortrait(rotation))
            bringToFront(verticalHostPreviewWindowController_.get());
        else
            VLOG_INFO("get server rotation error!");
        return;
    }
    // Without master control no mirror mode or approval can be had from the receiver, so the
    // preview starts directly.
    if (!isSupportMasterControl_) {
        startIfpOperator();
        return;
    }
    // Mode 0 refuses, 1 and 2 start at once, and 3 asks the receiver first unless safe mode is on.
    // Other values do nothing.
    const int64_t mode = VorlixGlobal::getMirrorMode();
    if (mode == 0) {
        showMessage("Master_Forbid", "cast_forbid");
    } else if (mode == 1 || mode == 2) {
        startIfpOperator();
    } else if (mode == 3) {
        if (VorlixGlobal::getIsSafeMode()) {
            startIfpOperator();
        } else {
            creatRequestWaitingBox(RequestKind::HostPreview);
        }
    }
}

void ConnectSucceedViewController::startIfpOperator()
{
    isStartPreviewFlag_ = true;
    // Starting again restarts the guard. With starts at 0 s and 2 s the flag falls at 5 s; the
    // first timer left running would clear it at 3 s.
    StopResetStartPreviewFlagTimer();
    QPointer<ConnectSucceedViewController> self(this);
    resetStartPreviewFlagTimer_ = PreviewScheduler::oneShot(kPreviewGuard, [self] {
        if (self)
            self->resetStartPreviewFlag();
    });
    // Without a device nothing opens, though the guard set above still runs its 3 s.
    const std::shared_ptr<Device> device = VorlixGlobal::getChoseDevice();
    if (!device)
        return;
    const int64_t rotation = VorlixGlobal::getServerRotation();
    std::shared_ptr<HostPreviewWindowController> controller;
    if (isLandscape(rotation)) {
        controller = HostPreviewWindowController::initWithWindowNibName("HostPreviewWindowController");
        // The two orientations use one class with different window descriptions and separate
        // members. Storing the controller keeps it alive after this method returns.
        hostPreviewWindowController_ = controller;
    } else if (isPortrait(rotation)) {
        controller =
            HostPreviewWindowController::initWithWindowNibName("VerticalHostPreviewWindowController");
        verticalHostPreviewWindowController_ = controller;
    } else {
        VLOG_INFO("server rotation error!");
        return;
    }
    controller->showWindow();
    controller->startPreview(device->mHostIp());
}

void ConnectSucceedViewController::closeHostPreviewWindows()
{
    // Held here: a close may lead to the notification that drops them.
    std::shared_ptr<HostPreviewWindowController> landscape = hostPreviewWindowController_;
    std::shared_ptr<HostPreviewWindowController> portrait = verticalHostPreviewWindowController_;
    if (landscape)
        landscape->close();
    if (portrait)
        portrait->close();
}

void ConnectSucceedViewController::masterCon_mirrorControl(int64_t value)
{
    // After a close at 0 s, a reply with 1 at 1 s is ignored, while one at 4 s opens the preview
    // again. The value 0 is held back in the same way by the start flag.
    if (value == 1) {
        if (!VorlixGlobal::getIsHostPreview() && !isExitPreviewFlag_)
            startIfpOperator();
    } else if (value == 0) {
        if (VorlixGlobal::getIsHostPreview() && !isStartPreviewFlag_)
            closeHostPreviewWindows();
    }
}

void ConnectSucceedViewController::ifpWindowWillClose()
{
    VLOG_INFO("<ifpWindowWillClose> the host preview closed");
    // Both are dropped, whichever window closed, so a later start builds a new controller.
    hostPreviewWindowController_.reset();
    verticalHostPreviewWindowController_.reset();
    isExitPreviewFlag_ = true;
    StopResetExitPreviewFlagTimer();
    QPointer<ConnectSucceedViewController> self(this);
    resetExitPreviewFlagTimer_ = PreviewScheduler::oneShot(kPreviewGuard, [self] {
        if (self)
            self->resetExitPreviewFlag();
    });
    VorlixGlobal::setIsHostPreview(false);
}

void ConnectSucceedViewController::resetStartPreviewFlag()
{
    isStartPreviewFlag_ = false;
}

void ConnectSucceedViewController::resetExitPreviewFlag()
{
    isExitPreviewFlag_ = false;
}

void ConnectSucceedViewController::StopResetStartPreviewFlagTimer()
{
    if (resetStartPreviewFlagTimer_) {
        // Invalidated before it is released, so a pending shot cannot clear a flag that was set
        // again.
        resetStartPreviewFlagTimer_->invalidate();
        resetStartPreviewFlagTimer_.reset();
    }
}

void ConnectSucceedViewController::StopResetExitPreviewFlagTimer()
{
    if (resetExitPreviewFlagTimer_) {
        resetExitPreviewFlagTimer_->invalidate();
        resetExitPreviewFlagTimer_.reset();
    }
}

void ConnectSucceedViewController::serverRotationChangedOperatePack(int64_t rotation)
{
    VLOG_INFO("here enter server rotation change:{}", rotation);
    // Tested before the close below, which may itself lead to the notification that clears the
    // preview state.
    if (!VorlixGlobal::getIsHostPreview())
        return;
    QPointer<ConnectSucceedViewController> self(this);
    if (isLandscape(rotation)) {
        // The local pointer keeps the controller alive through close(), even if the notification
        // empties the member meanwhile.
        if (std::shared_ptr<HostPreviewWindowController> portrait = verticalHostPreviewWindowController_) {
            portrait->close();
            verticalHostPreviewWindowController_.reset();
        }
        // Goes to startIfpOperator without passing masterCon_mirrorControl, so the exit guard that
        // the close may have set does not stop the reopening.
        PreviewScheduler::detached(kRotationReopen, [self] {
            if (self)
                self->changeToHostPreview();
        });
    } else if (isPortrait(rotation)) {
        if (std::shared_ptr<HostPreviewWindowController> landscape = hostPreviewWindowController_) {
            landscape->close();
            hostPreviewWindowController_.reset();
        }
        PreviewScheduler::detached(kRotationReopen, [self] {
            if (self)
                self->changeToVerticalHostPreview();
        });
    } else {
        VLOG_INFO("get server rotation error!");
    }
}

void ConnectSucceedViewController::changeToHostPreview()
{
    // No controller opens a new preview, a hidden window is shown again, and a visible one is left
    // alone, so repeated calls do no harm. The new window follows the rotation stored at that
    // moment.
    if (!hostPreviewWindowController_) {
        startIfpOperator();
    } else if (!hostPreviewWindowController_->window()->isVisible()) {
        bringToFront(hostPreviewWindowController_.get());
    }
}

void ConnectSucceedViewController::changeToVerticalHostPreview()
{
    if (!verticalHostPreviewWindowController_) {
        startIfpOperator();
    } else if (!verticalHostPreviewWindowController_->window()->isVisible()) {
        bringToFront(verticalHostPreviewWindowController_.get());
    }
}

void ConnectSucceedViewController::judgeIfpReconnect()
{
    if (!VorlixGlobal::getIsHostPreview())
        return;
    // The window is brought forward in both protocol cases; only the V2 preview goes on to have
    // its connection checked.
    const int64_t rotation = VorlixGlobal::getServerRotation();
    if (isLandscape(rotation))
        bringToFront(hostPreviewWindowController_.get());
    else if (isPortrait(rotation))
        bringToFront(verticalHostPreviewWindowController_.get());
    else
        VLOG_INFO("judgeIfpReconnect get server rotation error!");
    if (!VorlixGlobal::getIsSupportHostPreviewV2())
        return;
    // The landscape window counts only if it is visible. Otherwise the portrait one is taken,
    // which may be null and is tested below.
    HostPreviewWindowController* window =
        hostPreviewWindowController_ && hostPreviewWindowController_->window()->isVisible()
            ? hostPreviewWindowController_.get()
            : verticalHostPreviewWindowController_.get();
    const std::shared_ptr<Device> device = VorlixGlobal::getChoseDevice();
    if (!window || !device)
        return;
    // A preview whose connection survived is left untouched. Otherwise the socket is set up before
    // the mirror command is sent.
    if (!window->isSocketConnected(device->mHostIp())) {
        window->initSocket();
        window->sendTvMirrorCommand(1);
    }
}
