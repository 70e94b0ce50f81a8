/*
 * Carries one origin's update from the check through the dialog to the install. The offer comes
 * back as a notification, whose text reaches showDialog directly or through popUpdateDialog, which
 * adds the start-up rule. The dialog's Update button answers with another notification that leads
 * to StartUpdate. Check and install must use the same controller, because it holds the package
 * address between them.
 */
#include "UpdateMain/UpdateHooks.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdatingTipsWindowController.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

UpdateHooks::UpdateHooks(int origin)
    : now([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }), origin_(origin)
{}

UpdateHooks::~UpdateHooks() = default;

UpdateController* UpdateHooks::controller()
{
    if (!controller_)
        controller_ = std::make_unique<UpdateController>();
    return controller_.get();
}

void UpdateHooks::UpdateNotificationReceived()
{
    controller()->getSoftwareUpdate(origin_);
}

bool UpdateHooks::startupDialogDue(double now, double lastDismissed)
{
    // With a last cancel at 1000000, a dialog is not due at 1259199 but is due at 1259200. A clock
    // set back gives a negative difference, which also counts as not due.
    return !(now - lastDismissed < kStartupDialogQuietSeconds);
}

bool UpdateHooks::popUpdateDialog(const QString& text)
{
    if (origin_ == 0) {
        const double t = now();
        const double last = UserDefaults::standard().doubleValue("ReqUpdateTimeRemain");
        if (!startupDialogDue(t, last)) {
            VLOG_INFO("Request update time remain:{:f}", t - last);
            return false;
        }
    } else {
        // The check is over once there is an offer, so the busy window goes before the dialog
        // comes.
        UpdatingTipsWindowController::sharedUpdatingTipsWindow()->close();
    }
    showDialog(text);
    return true;
}

QString UpdateHooks::notesOf(const Notification& notification)
{
    return notification.userInfo.value("text").toString();
}

void UpdateHooks::showDialog(const QString& text)
{
    if (!dialog_) {
        dialog_ = std::make_unique<UpdateDetailDialog>();
        // The dialog calls through to this object's clock, so the stored cancel time and the test
        // in popUpdateDialog stay on one time base, even when now is replaced later.
        dialog_->now = [this] { return now(); };
    }
    dialog_->update();
    dialog_->showWindow(origin_);
    dialog_->updateDetails()->setText(text);
    if (QScreen* screen = dialog_->screen() ? dialog_->screen() : QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // Measured after showWindow, as the frame's size is not known before the window is shown.
        const QSize w = dialog_->frameGeometry().size();
        // Centred; the About window's dialog sits somewhat above the middle.
        const int y =
            origin_ == 0 ? s.y() + (s.height() - w.height()) / 2 : s.y() + (s.height() - w.height()) / 3;
        // On a screen 1080 high starting at 0, a dialog 480 high lands at y 300 for origin 0 and
        // at y 200 for origin 1.
        dialog_->move(s.x() + (s.width() - w.width()) / 2, y);
    }
}

void UpdateHooks::StartUpdate()
{
    if (origin_ == 1)
        UpdatingTipsWindowController::sharedUpdatingTipsWindow()->close();
    controller()->UpdateSoftware();
}

// The callbacks capture this, so the tokens must not outlive the object.
std::vector<NotificationCenter::Token> UpdateHooks::observe()
{
    auto& nc = NotificationCenter::defaultCenter();
    const bool boot = origin_ == 0;
    std::vector<NotificationCenter::Token> tokens;
    tokens.push_back(nc.addObserver(
        boot ? "app_popUpdateDialog" : "popUpdateDialog", nullptr,
        [this](const Notification& n) { popUpdateDialog(n.userInfo.value("text").toString()); }));
    tokens.push_back(nc.addObserver(boot ? "app_VorlixStartUpdate" : "VorlixStartUpdate", nullptr,
                                    [this](const Notification&) { StartUpdate(); }));
    return tokens;
}
