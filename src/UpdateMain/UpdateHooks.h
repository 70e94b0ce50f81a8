#pragma once

#include "Platform/NotificationCenter.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class UpdateController;
class UpdateDetailDialog;

// The update entry points of one caller: the application delegate (origin 0, the start-up check
// with its three-day rule) or the About window (origin 1). Each owns its own controller and dialog.
class UpdateHooks
{
public:
    static constexpr double kStartupDialogQuietSeconds = 259200.0; // three days

    explicit UpdateHooks(int origin);
    ~UpdateHooks();

    // The query: start-up (origin 0) or the About window's button (origin 1).
    void UpdateNotificationReceived();
    // Shows the offered update's notes; origin 0 skips it within three days of the last cancel.
    // Returns whether the dialog was shown.
    bool popUpdateDialog(const QString& text);
    // The dialog itself, without the three-day rule (for a caller that applied it already).
    void showDialog(const QString& text);
    // The release notes a dialog notification carries.
    static QString notesOf(const Notification& notification);
    // The dialog's Update button: installs through this caller's own controller.
    void StartUpdate();
    // Observes this origin's dialog and start notifications ("app_popUpdateDialog" and
    // "app_VorlixStartUpdate", or "popUpdateDialog" and "VorlixStartUpdate"); keep the tokens.
    std::vector<NotificationCenter::Token> observe();

    // Origin 0's rule: whether a dialog is due at now, given "ReqUpdateTimeRemain".
    static bool startupDialogDue(double now, double lastDismissed);

    UpdateController* controller();
    UpdateDetailDialog* dialog() const { return dialog_.get(); }
    int origin() const { return origin_; }

    // Seconds since 1970 (tests inject a clock); also handed to the dialog.
    std::function<double()> now;

private:
    int origin_;
    std::unique_ptr<UpdateController> controller_;
    std::unique_ptr<UpdateDetailDialog> dialog_;
};
