// The session screen's control of the host preview: the 3 s guards against heartbeat replies,
// the window swap when the receiver turns, the button, and the re-attach after a reconnect.
#include "Controls/FlatButton.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/PreviewTestSupport.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "SessionFixture.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/NotificationRecorder.h"

#include <QMainWindow>
#include <gtest/gtest.h>

using namespace previewtest;
using namespace sessiontest;

namespace {

// Runs a session screen against a preview peer with timers that fire only by hand, so a test steps
// through the delays by naming them: 0.1 s for the closing notification, 0.5 s for the window swap
// and 3 s for the guards. The session is created last in SetUp, after the port and the globals,
// and is destroyed in TearDown before they are reset.
class SessionPreview : public ::testing::Test
{
protected:
    // The feature bits are only kept here; SetUp hands them to the SessionFixture, so a derived
    // fixture chooses them through this constructor.
    explicit SessionPreview(int64_t features = 0x100) : features_(features) {}
    void SetUp() override
    {
        HostPreviewWindowController::setControlPortForTesting(peer.port());
        VorlixGlobal::setIsSupportHostPreviewV2(0x200000);
        VorlixGlobal::setH264Decoder(H264Decoder::init());
        VorlixGlobal::setServerRotation(0);
        VorlixGlobal::setIsSafeMode(false);
        session = std::make_unique<SessionFixture>(features_);
    }
    void TearDown() override
    {
        // The order counts: closing schedules the notification, firing the 0.1 s timers delivers
        // it while the screen still exists, and only then is the session destroyed.
        session->screen->closeHostPreviewWindows();
        timers.fireAll(0.1);
        session.reset();
        // This window is shared by the whole process and would otherwise stay visible into the
        // next test, where it blocks the preview button.
        MasterControlWarnWindowController::sharedInteractionTipWindow()->hide();
        HostPreviewWindowController::setControlPortForTesting(0);
        VorlixGlobal::setIsHostPreview(false);
    }
    ConnectSucceedViewController& screen() { return *session->screen; }
    // Closes the open window as its close button would, and lets its notification arrive.
    void closeByUser(HostPreviewWindowController* window)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(window, nullptr);
        window->close();
        ASSERT_TRUE(timers.fireOldest(0.1));
    }

    int64_t features_;
    ManualTimers timers;
    CommandPeer peer;
    std::unique_ptr<SessionFixture> session;
};

// Same set-up with one more feature bit; the two together make 0x100100.
class SessionPreviewWithMasterControl : public SessionPreview
{
protected:
    SessionPreviewWithMasterControl() : SessionPreview(0x100 | 0x100000) {}
};

} // namespace

// Walks through one full cycle: opening, the start guard, closing, the exit guard, opening again.
// Each guard is a flag that a 3 s timer clears, so a late heartbeat reply cannot undo what the
// user has just done.
TEST_F(SessionPreview, HeartbeatMirrorControlRespectsTheStartAndExitGuards)
{
    screen().startIfpOperator();
    HostPreviewWindowController* window = screen().hostPreviewWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVertical());
    EXPECT_TRUE(peer.waitFor("TVMirrorStart\r\n0\r\n"));
    EXPECT_TRUE(VorlixGlobal::getIsHostPreview());
    EXPECT_TRUE(screen().isStartPreviewFlag());

    // 0 within 3 s of the opening closes nothing; after them it closes the window.
    screen().masterCon_mirrorControl(0);
    EXPECT_FALSE(window->isClosed());
    // Ends the start guard. The same mirrorControl(0) that was ignored above now closes the
    // window.
    ASSERT_TRUE(timers.fireOldest(3.0));
    EXPECT_FALSE(screen().isStartPreviewFlag());
    screen().masterCon_mirrorControl(0);
    EXPECT_TRUE(window->isClosed());
    EXPECT_TRUE(peer.waitFor("TVMirrorStop\r\n0\r\n"));
    // Closing alone does not finish the job: this delayed notification has to run before the
    // checks below that the screen has let go of its window and raised the exit guard.
    ASSERT_TRUE(timers.fireOldest(0.1)); // "ifpWindowWillClose"
    EXPECT_EQ(screen().hostPreviewWindowController(), nullptr);
    EXPECT_FALSE(VorlixGlobal::getIsHostPreview());
    EXPECT_TRUE(screen().isExitPreviewFlag());

    // 1 within 3 s of the close opens nothing; after them it opens a new window.
    screen().masterCon_mirrorControl(1);
    EXPECT_EQ(screen().hostPreviewWindowController(), nullptr);
    // Ends the exit guard, after which the repeated 1 is obeyed.
    ASSERT_TRUE(timers.fireOldest(3.0));
    EXPECT_FALSE(screen().isExitPreviewFlag());
    screen().masterCon_mirrorControl(1);
    ASSERT_NE(screen().hostPreviewWindowController(), nullptr);
    EXPECT_TRUE(screen().hostPreviewWindowController()->window()->isVisible());
    // 1 while one is open opens no second one.
    HostPreviewWindowController* open = screen().hostPreviewWindowController();
    // Both guards are out of play here on the exit side, so it is the open window itself that
    // keeps a second one from being made.
    screen().masterCon_mirrorControl(1);
    EXPECT_EQ(screen().hostPreviewWindowController(), open);
}

TEST_F(SessionPreview, RotationSwapsTheWindowHalfASecondLater)
{
    screen().startIfpOperator();
    HostPreviewWindowController* landscape = screen().hostPreviewWindowController();
    ASSERT_NE(landscape, nullptr);

    // Not a rotation: nothing changes, nothing is scheduled.
    VorlixGlobal::setServerRotation(45);
    // 45 is no quarter turn. The count of 0.5 s timers shows that no swap is waiting, which the
    // unchanged window alone would not prove.
    screen().serverRotationChangedOperatePack(45);
    EXPECT_EQ(screen().hostPreviewWindowController(), landscape);
    EXPECT_FALSE(landscape->isClosed());
    EXPECT_EQ(timers.pending(0.5), 0u);

    VorlixGlobal::setServerRotation(90);
    screen().serverRotationChangedOperatePack(90);
    // Between closing the old window and opening the new one the screen holds neither. Both
    // pointers are already null before any timer has fired.
    EXPECT_EQ(screen().hostPreviewWindowController(), nullptr);
    EXPECT_EQ(screen().verticalHostPreviewWindowController(), nullptr);
    // First the closing notification of the old window, then the swap. Fired in this order, as
    // real time would do it, the notification finds no new window to disturb.
    ASSERT_TRUE(timers.fireOldest(0.1));
    ASSERT_EQ(timers.pending(0.5), 1u);
    ASSERT_TRUE(timers.fireOldest(0.5));
    // The portrait window has a pointer of its own, so code that looks for an open preview must
    // consider both.
    HostPreviewWindowController* portrait = screen().verticalHostPreviewWindowController();
    ASSERT_NE(portrait, nullptr);
    EXPECT_TRUE(portrait->isVertical());
    EXPECT_TRUE(portrait->window()->isVisible());
    EXPECT_GT(portrait->window()->height(), portrait->window()->width());

    // And back.
    VorlixGlobal::setServerRotation(180);
    screen().serverRotationChangedOperatePack(180);
    ASSERT_TRUE(timers.fireOldest(0.1));
    ASSERT_TRUE(timers.fireOldest(0.5));
    ASSERT_NE(screen().hostPreviewWindowController(), nullptr);
    EXPECT_EQ(screen().verticalHostPreviewWindowController(), nullptr);
}

TEST_F(SessionPreview, TheButtonOpensOnceThenOnlyBringsTheWindowToTheFront)
{
    screen().connectSucceed_ifpButton()->click();
    HostPreviewWindowController* window = screen().hostPreviewWindowController();
    ASSERT_NE(window, nullptr);
    // Hidden but not closed, so the screen still holds it and the second click has to show the
    // same window again.
    window->window()->hide();
    screen().connectSucceed_ifpButton()->click();
    EXPECT_EQ(screen().hostPreviewWindowController(), window);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(peer.waitFor("TVMirrorStart\r\n0\r\n"));
    // The count also shows that bringing the window to the front opens no second connection to the
    // receiver.
    EXPECT_EQ(peer.connections, 1);
}

TEST_F(SessionPreview, TheDisconnectRoutineClosesThePreview)
{
    testsupport::NotificationRecorder posted({"ifpWindowWillClose"});
    screen().startIfpOperator();
    HostPreviewWindowController* window = screen().hostPreviewWindowController();
    ASSERT_NE(window, nullptr);
    screen().cast_disConnectOperator();
    // The window closes within the call itself, while the notification waits for the 0.1 s timer;
    // that is why the recorder is read only after the timer has fired.
    EXPECT_TRUE(window->isClosed());
    ASSERT_TRUE(timers.fireOldest(0.1));
    EXPECT_EQ(posted.posted, std::vector<std::string>{"ifpWindowWillClose"});
}

TEST_F(SessionPreview, AReconnectReattachesAPreviewWhoseConnectionWentAway)
{
    screen().startIfpOperator();
    HostPreviewWindowController* window = screen().hostPreviewWindowController();
    ASSERT_NE(window, nullptr);
    // The first request must have arrived before the peer's connections are counted or cut.
    ASSERT_TRUE(peer.waitFor("TVMirrorStart\r\n0\r\n"));
    // Still connected: nothing new.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window->isSocketConnected("127.0.0.1"); },
                                              std::chrono::milliseconds(5000)));
    screen().judgeIfpReconnect();
    // Gives a wrongly opened second connection time to show up; without it the count of 1 could be
    // read too early.
    peer.settle();
    EXPECT_EQ(peer.connections, 1);
    // The receiver dropped it: a new connection and a new mirror request.
    for (QTcpSocket* s : peer.server.findChildren<QTcpSocket*>())
        s->abort();
    // The cut is made at the peer's end, and the window notices it only when the main loop runs.
    // Asked earlier, judgeIfpReconnect would still find it connected and do nothing.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !window->isSocketConnected("127.0.0.1"); },
                                              std::chrono::milliseconds(5000)));
    // The request from the first opening is still in the buffer and would satisfy the wait below
    // at once.
    peer.received.clear();
    screen().judgeIfpReconnect();
    EXPECT_TRUE(peer.waitFor("TVMirrorStart\r\n0\r\n"));
    EXPECT_EQ(peer.connections, 2);
}

// Each row gives the mode and the safe-mode flag, and whether a click opens the preview or which
// message appears instead. Mode 3 depends on the flag: with it the window opens, without it the
// click ends in ifp_initiativeRequest. Mode 4 does neither, so its identifier stays empty.
TEST_F(SessionPreviewWithMasterControl, TheButtonFollowsTheMirrorMode)
{
    auto* message = MasterControlWarnWindowController::sharedInteractionTipWindow();
    struct Case
    {
        int64_t mode;
        bool safeMode;
        bool opens;
        const char* identifier;
    } cases[] = {
        {0, false, false, "cast_forbid"},
        {1, false, true, ""},
        {2, false, true, ""},
        {3, true, true, ""},
        {3, false, false, "ifp_initiativeRequest"},
        {4, false, false, ""},
    };
    for (const auto& c : cases) {
        message->hide();
        // The message window is shared by all rows. Clearing the identifier keeps an answer from
        // an earlier row from passing for this one, and hiding the window keeps it from blocking
        // the click.
        message->setButtonIdentifier("");
        VorlixGlobal::setMirrorMode(c.mode);
        VorlixGlobal::setIsSafeMode(c.safeMode);
        screen().connectSucceed_ifpButtonClickAction();
        EXPECT_EQ(screen().hostPreviewWindowController() != nullptr, c.opens) << c.mode;
        EXPECT_EQ(message->buttonIdentifier().toStdString(), c.identifier) << c.mode;
        if (screen().hostPreviewWindowController()) {
            closeByUser(screen().hostPreviewWindowController());
            // Runs the 3 s timers of this row, so its guards are not left pending for the next.
            timers.fireAll(3.0);
        }
    }
    message->hide();
    // While the message window shows, the button does nothing.
    VorlixGlobal::setMirrorMode(1);
    message->showMessage("x", "y", "z");
    screen().connectSucceed_ifpButtonClickAction();
    EXPECT_EQ(screen().hostPreviewWindowController(), nullptr);
    message->hide();
}
