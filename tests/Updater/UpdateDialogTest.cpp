/*
 * Checks the update dialog and the hooks that decide when to show it, without a server. A dialog
 * carries an origin, 0 for the start-up check and 1 for the About window, which selects the
 * notification its update button posts and whether a dismissal is stored. The stored time, the
 * user default ReqUpdateTimeRemain, connects the two: cancelling at origin 0 writes it, and the
 * start-up hooks read it to stay quiet for three days. The default outlives a single test, so
 * tests that depend on it remove it first.
 */
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdateHooks.h"
#include "UpdateMain/UpdatingTipsWindowController.h"
#include "support/NotificationRecorder.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Listens for both names, so a row also fails if the button posts the other origin's notification.
struct Recorder : testsupport::NotificationRecorder
{
    Recorder() : NotificationRecorder({"app_VorlixStartUpdate", "VorlixStartUpdate"}) {}
};

} // namespace

TEST(UpdateDetailDialog, OriginTable)
{
    // Origin 2 has no notification of its own, so the update button there only closes the dialog.
    // Only a cancel at origin 0 stores the time.
    struct Case
    {
        int origin;
        bool pressUpdate;
        std::vector<std::string> posted;
        bool storesTime;
    } cases[] = {
        {0, true, {"app_VorlixStartUpdate"}, false},
        {1, true, {"VorlixStartUpdate"}, false},
        {2, true, {}, false},
        {0, false, {}, true},
        {1, false, {}, false},
    };
    UpdateDetailDialog dialog;
    // The half second shows that the stored time keeps its fraction.
    dialog.now = [] { return 1000.5; };
    EXPECT_FALSE(dialog.updateTitle()->text().isEmpty());
    EXPECT_EQ(dialog.updateBtn()->text(), "Update");
    for (const auto& c : cases) {
        // The trace number joins both inputs: 11 is origin 1 with update pressed, 10 is origin 1
        // cancelled.
        SCOPED_TRACE(c.origin * 10 + c.pressUpdate);
        UserDefaults::standard().remove("ReqUpdateTimeRemain");
        Recorder rec;
        // A later showWindow sets the origin anew.
        dialog.showWindow(c.origin == 0 ? 1 : 0);
        dialog.showWindow(c.origin);
        EXPECT_TRUE(dialog.isVisible());
        if (c.pressUpdate)
            dialog.updateBtn()->click();
        else
            dialog.cancelBtn()->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(rec.posted, c.posted);
        EXPECT_EQ(UserDefaults::standard().contains("ReqUpdateTimeRemain"), c.storesTime);
        if (c.storesTime) {
            EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue("ReqUpdateTimeRemain"), 1000.5);
        }
    }
}

TEST(UpdateHooks, StartupDialogKeepsQuietForThreeDaysAboutNever)
{
    const double t0 = 1.7e9;
    // Both clocks capture this variable by reference, so assigning it moves the time for both
    // hooks at once.
    double now = t0;
    UpdateHooks boot(0), about(1);
    boot.now = [&] { return now; };
    about.now = [&] { return now; };

    UserDefaults::standard().remove("ReqUpdateTimeRemain");
    EXPECT_TRUE(boot.popUpdateDialog("notes")); // never dismissed
    ASSERT_TRUE(boot.dialog());
    EXPECT_EQ(boot.dialog()->updateDetails()->text(), "notes");
    EXPECT_EQ(boot.dialog()->fromType(), 0);
    boot.dialog()->cancelBtn()->click();
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue("ReqUpdateTimeRemain"), t0);

    // Three days are 3 * 24 * 3600 = 259200 seconds, and the limit itself already shows the
    // dialog. 259199.9 must stay quiet, so the elapsed time may not be rounded up.
    struct Case
    {
        double after;
        bool shows;
    } cases[] = {{1, false}, {259199, false}, {259199.9, false}, {259200, true}, {400000, true}};
    for (const auto& c : cases) {
        now = t0 + c.after;
        EXPECT_EQ(boot.popUpdateDialog("later"), c.shows) << c.after;
        // Closed rather than cancelled: a cancel would store the new time, and the following cases
        // would no longer count from t0.
        boot.dialog()->close();
        // The About window's dialog ignores the rule.
        EXPECT_TRUE(about.popUpdateDialog("about"));
        EXPECT_EQ(about.dialog()->fromType(), 1);
        about.dialog()->cancelBtn()->click();
        EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue("ReqUpdateTimeRemain"), t0);
    }
    EXPECT_FALSE(UpdateHooks::startupDialogDue(t0 + 259199, t0));
    EXPECT_TRUE(UpdateHooks::startupDialogDue(t0 + 259200, t0));
}

TEST(UpdateHooks, ObserversRouteTheirOriginsNotificationsOnly)
{
    UpdateHooks boot(0), about(1);
    UserDefaults::standard().remove("ReqUpdateTimeRemain");
    auto bootTokens = boot.observe();
    auto aboutTokens = about.observe();
    const QString text = "from server";
    NotificationCenter::defaultCenter().post("popUpdateDialog", &text, {{"text", text}});
    EXPECT_FALSE(boot.dialog());
    ASSERT_TRUE(about.dialog());
    EXPECT_EQ(about.dialog()->updateDetails()->text(), text);
    // The sender still points to "from server", yet the dialog must show "boot text": the text
    // comes from the user info, not from the sender.
    NotificationCenter::defaultCenter().post("app_popUpdateDialog", &text, {{"text", "boot text"}});
    ASSERT_TRUE(boot.dialog());
    EXPECT_EQ(boot.dialog()->updateDetails()->text(), "boot text");
    boot.dialog()->close();
    about.dialog()->close();
}

TEST(UpdatingTipsWindow, OneSharedInstance)
{
    auto* a = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    EXPECT_EQ(a, UpdatingTipsWindowController::sharedUpdatingTipsWindow());
    EXPECT_FALSE(a->updatingTips_tipsLabel()->text().isEmpty());
    a->show();
    a->startAnimation();
    UpdateHooks about(1);
    about.popUpdateDialog("x"); // closes the tips window first
    EXPECT_FALSE(a->isVisible());
    about.dialog()->close();
}
