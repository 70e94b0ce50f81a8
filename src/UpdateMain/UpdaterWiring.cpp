/*
 * Connects the updater to the application delegate and the About window by filling their hook
 * tables with lambdas. Each lambda fetches its UpdateHooks object when it is called, so install
 * itself creates neither object. The busy window is shared, and its hooks go straight to the
 * single instance.
 */
#include "UpdateMain/UpdaterWiring.h"

#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateHooks.h"
#include "UpdateMain/UpdatingTipsWindowController.h"
#include "Windows/AboutWindowController.h"
#include "Windows/WindowLevel.h"

namespace UpdaterWiring {

// Made on first use and kept for the process (their windows must outlive no application).
UpdateHooks* startupHooks()
{
    static UpdateHooks* boot = nullptr;
    if (!boot)
        boot = new UpdateHooks(UpdateController::UpdateFromBoot);
    return boot;
}

void install(AppDelegate::Hooks& hooks)
{
    static UpdateHooks* about = nullptr;
    auto bootHooks = [] { return startupHooks(); };
    auto aboutHooks = [] {
        if (!about)
            about = new UpdateHooks(UpdateController::UpdateFromAbout);
        return about;
    };
    hooks.updateQuery = [bootHooks] { bootHooks()->UpdateNotificationReceived(); };
    // The three-day rule lives in the hooks, with their clock.
    hooks.showStartupUpdateDialog = [bootHooks](const Notification& n) {
        bootHooks()->popUpdateDialog(UpdateHooks::notesOf(n));
    };
    hooks.startUpdate = [bootHooks] { bootHooks()->StartUpdate(); };

    AboutWindowController::UpdateHooks a;
    a.requestUpdate = [aboutHooks] { aboutHooks()->UpdateNotificationReceived(); };
    a.showUpdatingTips = [] {
        auto* tips = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
        // Placed only when hidden, so a repeated check does not move a window that is already on
        // screen.
        if (!tips->isVisible())
            WindowLevel::placeOverMainWindow(tips);
        tips->show();
        tips->raise();
        tips->startAnimation();
    };
    a.closeUpdatingTips = [] {
        auto* tips = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
        // The window is reused, so the indicator is put back to idle before it is hidden.
        tips->stopAnimation();
        tips->close();
    };
    a.showUpdateDialog = [aboutHooks](const Notification& n) {
        // Calls showDialog and not popUpdateDialog, so the busy window is left to
        // closeUpdatingTips.
        aboutHooks()->showDialog(UpdateHooks::notesOf(n));
    };
    a.startUpdate = [aboutHooks] { aboutHooks()->StartUpdate(); };
    AboutWindowController::setUpdateHooks(std::move(a));
}

} // namespace UpdaterWiring
