/*
 * Runs cast sessions inside the test process and checks that the screen, the global cast flags and
 * the reconnecting window agree afterwards. A SessionFixture supplies the screen, its window, the
 * device list and two network peers. A test starts the cast, then either feeds status codes to the
 * screen or lets the peers and short time limits produce the losses. A loss leads to a recast with
 * a new control session, up to five times, before the cast ends. VorlixGlobal and the shared
 * windows outlive a single test, so several tests put back the global values they changed.
 */
#include "CastView/CastOperator.h"
#include "CastView/CastViewController.h"
#include "CastView/ReconnectingWindowController.h"
#include "Controls/FlatButton.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/UserDefaults.h"
#include "Rtsp/RTSPClient.h"
#include "SessionFixture.h"
#include "Toolbox/GetPermissionWindowController.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace sessiontest;

namespace {

// SetUp runs before the test body, so the environment is in place before a SessionFixture or a
// screen is built there.
class Session : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Never the user's sound server: these casts find no audio devices.
        qputenv("PULSE_SERVER", "unix:/nonexistent/vorlix-session-test");
        // Without a display the screen cannot be read, so the cast button's permission check
        // refuses. Tests that want a running cast therefore call startCastOperator directly, and
        // the permission test counts on the refusal.
        qunsetenv("DISPLAY");
        usePrivateDefaults();
    }
    static ReconnectingWindowController* reconnecting()
    {
        return ReconnectingWindowController::sharedReconnectingWindow();
    }
};

// Not an engine status: the receiver answered the video SETUP of the current attempt.
constexpr int kSetupAnswered = 100;

// One row of the status table: the codes go in first, and the remaining fields are the state
// expected once the last code has been handled.
struct StatusCase
{
    const char* name;
    // Delivered in this order after the cast has started. kSetupAnswered is routed to
    // mirrorSetupAnswered, the other values to mirrorStatus.
    std::vector<int> codes;
    bool casting;        // isCast after the codes
    bool windowShown;    // reconnecting window
    const char* attempt; // "n/5" in its text, when shown
    // The first start makes one and a recast makes one more, so a single loss gives 2 and five
    // losses give 6. The sixth loss ends the cast without another, which leaves the total at 6.
    int clients;         // control sessions made in all
    bool recasting;
    // Goes back to 0 when a recast succeeds and also when the cast ends, so the rows that end the
    // cast expect 0 whatever came before.
    int64_t count; // recast attempts counted
};

// Two rows show what resets the count. In successResetsCount two losses count to 2, the connect
// plus the SETUP answer set it back to 0, and the next loss reads 1/5. In connectAloneIsNoSuccess
// the answer is missing, so the third loss reads 3/5. Both make 4 clients, because the number of
// losses is the same.
const StatusCase kStatusCases[] = {
    {"connected", {0}, true, false, "", 1, false, 0},
    {"timeout", {-6}, true, true, "1/5", 2, true, 1},
    {"heartbeat", {-8}, true, true, "1/5", 2, true, 1},
    {"fiveLosses", {-6, -8, -6, -6, -8}, true, true, "5/5", 6, true, 5},
    {"sixthLossEnds", {-6, -6, -6, -6, -6, -6}, false, false, "", 6, false, 0},
    {"successResetsCount", {-6, -6, 0, kSetupAnswered, -6}, true, true, "1/5", 4, true, 1},
    {"connectAloneIsNoSuccess", {-6, -6, 0, -6}, true, true, "3/5", 4, true, 3},
    {"answerOutsideARecastChangesNothing", {0, kSetupAnswered}, true, false, "", 1, false, 0},
    {"failedEnds", {-1}, false, false, "", 1, false, 0},
    {"failedWhileRecastingEndsTheRecast", {-6, -6, -1}, false, false, "", 3, false, 0},
    {"serverExitOnlyLogged", {-7}, true, false, "", 1, false, 0},
    {"unknownIgnored", {-3, 5}, true, false, "", 1, false, 0},
};

// Deriving from Session as well as the parameter interface makes the environment setup run again
// for every row.
class StatusTable : public Session, public ::testing::WithParamInterface<StatusCase>
{
};

} // namespace

// Each row gets a fresh fixture, and its codes are handed to the screen by direct calls, so the
// outcome does not depend on network timing.
TEST_P(StatusTable, DrivesRecastCountAndReconnectingWindow)
{
    const StatusCase& c = GetParam();
    // The connects never complete: only the codes below reach the screen.
    SessionFixture f(0x100, true);
    f.screen->connectSucceed_castButtonClickAction(); // no display here: permission refused
    // The refused press must not have made a client; otherwise the totals in the table would be
    // one too high.
    ASSERT_EQ(f.clientsMade, 0);
    f.screen->startCastOperator();
    ASSERT_TRUE(f.screen->isCast());
    ASSERT_TRUE(VorlixGlobal::getIsCasting());
    // The codes follow each other without the main loop running in between, so a loss has to be
    // counted inside the mirrorStatus call itself.
    for (int code : c.codes) {
        if (code == kSetupAnswered)
            f.screen->mirrorSetupAnswered();
        else
            f.screen->mirrorStatus(code);
    }
    // Lets work queued by the codes run before the state is read.
    testsupport::runMainLoopFor(std::chrono::milliseconds(20));

    EXPECT_EQ(f.screen->isCast(), c.casting);
    EXPECT_EQ(VorlixGlobal::getIsCasting(), c.casting);
    EXPECT_EQ(f.screen->hasDisplaySleepAssertion(), c.casting);
    EXPECT_EQ(reconnecting()->isVisible(), c.windowShown);
    if (c.windowShown) {
        EXPECT_TRUE(reconnecting()->reconnecting_tipContext()->text().contains(c.attempt))
            << reconnecting()->reconnecting_tipContext()->text().toStdString();
    }
    EXPECT_EQ(f.clientsMade, c.clients);
    EXPECT_EQ(VorlixGlobal::getIsRecasting(), c.recasting);
    // A failed connect ends the cast but leaves its client in place, while running out of recasts
    // clears it. The row name decides which is expected: rfind at position 0 is a prefix test, so
    // renaming a "failed" row changes this check.
    EXPECT_EQ(f.screen->rtspClient() != nullptr, c.casting || std::string(c.name).rfind("failed", 0) == 0);
    // No cast panel was made (the button was refused): the session view stays the content.
    EXPECT_EQ(f.window.centralWidget(), f.screen->view());
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), c.count);
}

// The row name becomes part of the test name, so names must be unique and hold just letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codes, StatusTable, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The connecting flag gates the failed status: once it is cleared, the code that would otherwise
// end the cast leaves the cast flags as they were.
TEST_F(Session, FailedAfterTheSessionEndedDoesNothing)
{
    SessionFixture f(0x100, true);
    f.screen->startCastOperator();
    VorlixGlobal::setIsConnecting(false);
    f.screen->mirrorStatus(MIRROR_SOCKET_CONNECT_FAILED);
    EXPECT_TRUE(f.screen->isCast());
    EXPECT_TRUE(VorlixGlobal::getIsCasting());
}

// No status is injected here. The 0.3 limit makes the connect attempts give up by themselves, so
// this covers the path from the engine's own timeout to the recast.
TEST_F(Session, ConnectTimeoutsRecastFiveTimesThenTheCastEnds)
{
    SessionFixture f(0x100, true, 0.3);
    f.screen->startCastOperator();
    // The second client proves that the first timeout has been handled, so the window and the
    // recasting flag can be checked while the recast is still running.
    ASSERT_TRUE(waitFor([&] { return f.clientsMade >= 2; }));
    EXPECT_TRUE(reconnecting()->isVisible());
    EXPECT_TRUE(VorlixGlobal::getIsRecasting());
    ASSERT_TRUE(waitFor([&] { return !f.screen->isCast(); }, 15000));
    // One first attempt plus five recasts.
    EXPECT_EQ(f.clientsMade, 6);
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_FALSE(VorlixGlobal::getIsRecasting());
    EXPECT_FALSE(VorlixGlobal::getIsCasting());
    EXPECT_EQ(f.screen->rtspClient(), nullptr);
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), 0);
    EXPECT_EQ(f.window.centralWidget(), f.screen->view());
}

TEST_F(Session, AReceiverThatNeverAnswersSetupIsRetriedFiveTimesThenTheCastEnds)
{
    // It takes each connection (0) and never answers the video SETUP, so the engine gives up on
    // each attempt from inside its own setup watch (-8). Connecting alone is no success.
    SessionFixture f(0x100, false, 600.0, 0.3);
    // The long third argument keeps the connect limit out of the way, so the short fourth one, the
    // setup watch, is what ends the attempts.
    f.screen->startCastOperator();
    // Waiting for bytes as well as the connection matters: a connection may be accepted before the
    // SETUP has arrived.
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    EXPECT_TRUE(f.rtspPeer.received(0).startsWith("SETUP "));
    std::set<std::string> attempts;
    // The condition also collects data: each poll notes the identifier of the attempt on show, and
    // the set folds repeated sightings into one. An attempt must last longer than the gap between
    // two polls to be seen.
    ASSERT_TRUE(waitFor(
        [&] {
            if (reconnecting()->isVisible())
                attempts.insert(reconnecting()->reconnecting_cancelButton()->identifier().toStdString());
            return !f.screen->isCast();
        },
        20000));
    // The number in front comes from the attempt count, so the set proves that the count went up
    // by one each time and was not reset by the bare connects.
    EXPECT_EQ(attempts, (std::set<std::string>{"1_reconnect", "2_reconnect", "3_reconnect", "4_reconnect",
                                               "5_reconnect"}));
    EXPECT_EQ(f.clientsMade, 6);
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_FALSE(VorlixGlobal::getIsRecasting());
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), 0);
    EXPECT_EQ(f.window.centralWidget(), f.screen->view());
}

TEST_F(Session, ARecastIsDoneWhenTheReceiverAnswersTheVideoSetup)
{
    SessionFixture f;
    // Connections are numbered from 0, so the first attempt stays unanswered and the second gets
    // the 200.
    f.rtspPeer.answerFrom(1, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    f.screen->startCastOperator();
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    // Injected while the first connection is still open; the peer itself has not dropped anything.
    f.screen->mirrorStatus(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    ASSERT_TRUE(reconnecting()->isVisible());
    // The second attempt connects: still recasting until its SETUP is answered.
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 2; }));
    // Nothing but the peer's answer can clear the flag here, since the test sends no further
    // status after the loss.
    ASSERT_TRUE(waitFor([&] { return !VorlixGlobal::getIsRecasting(); }));
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), 0);
    EXPECT_TRUE(f.rtspPeer.received(1).startsWith("SETUP "));
}

// The connects do not complete in this fixture, so the recast is still pending when Cancel is
// pressed.
TEST_F(Session, CancelInTheReconnectingWindowEndsTheRecast)
{
    SessionFixture f(0x100, true);
    f.screen->startCastOperator();
    f.screen->mirrorStatus(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
    ASSERT_TRUE(reconnecting()->isVisible());
    EXPECT_EQ(reconnecting()->reconnecting_cancelButton()->identifier(), "1_reconnect");
    // The results are checked without running the main loop, so the click has to end the recast
    // before it returns.
    reconnecting()->reconnecting_cancelButton()->click();
    EXPECT_FALSE(reconnecting()->isVisible());
    EXPECT_FALSE(f.screen->isCast());
    // Cancelling drops the control session, as running out of attempts does; a failed connect
    // keeps it.
    EXPECT_EQ(f.screen->rtspClient(), nullptr);
    EXPECT_FALSE(VorlixGlobal::getIsRecasting());
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), 0);
    // A later loss starts counting at 1 again.
    f.screen->startCastOperator();
    // Had Cancel left the count at 1, this loss would read 2/5.
    f.screen->mirrorStatus(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    EXPECT_TRUE(reconnecting()->reconnecting_tipContext()->text().contains("1/5"));
}

// One way of leaving a session: what the device offers, whether a cast is running, and whether the
// device expects a farewell on the control connection.
struct DisconnectCase
{
    const char* name;
    // Bit 0x100000 marks master control. 0x100100 has it set and 0x100 does not, which is the one
    // difference between the two casting rows that decides the farewell.
    int64_t features;
    bool casting;
    bool byebye;
};

class DisconnectRoutine : public Session, public ::testing::WithParamInterface<DisconnectCase>
{
};

// Checks an order as well as a result: the cast must be over by the time the device list is told
// about the disconnect.
TEST_P(DisconnectRoutine, EndsTheCastBeforeTheListReturns)
{
    const DisconnectCase& c = GetParam();
    SessionFixture f(c.features);
    EXPECT_EQ(f.screen->isSupportMasterControl(), (c.features & 0x100000) != 0);
    if (c.casting) {
        f.screen->startCastOperator();
        // The receiver must hold a SETUP first, so that there is a session for the TEARDOWN to
        // close.
        ASSERT_TRUE(
            waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
        ASSERT_TRUE(f.screen->isMirroring());
    }
    // Sampled inside the callback, because reading the flags after the click could not tell
    // whether they changed before or after the list was called. They start false, so a callback
    // that does not run fails the test too.
    bool castOver = false, assertionGone = false, connectingOver = false;
    f.list.onDisconnect = [&] {
        castOver = !f.screen->isCast() && !VorlixGlobal::getIsCasting();
        assertionGone = !f.screen->hasDisplaySleepAssertion();
        connectingOver = !VorlixGlobal::getIsConnecting();
    };
    f.screen->connectSucceed_disconnectButton()->click();
    EXPECT_EQ(f.list.calls, 1);
    EXPECT_TRUE(castOver);
    EXPECT_TRUE(assertionGone);
    EXPECT_TRUE(connectingOver);
    EXPECT_FALSE(VorlixGlobal::getIsSupportMasterCon());
    EXPECT_FALSE(VorlixGlobal::getIsRecasting());
    if (c.casting) {
        // Unlike the flags, the TEARDOWN travels over a socket and needs the main loop, so it is
        // awaited.
        EXPECT_TRUE(waitFor([&] { return f.rtspPeer.received(0).contains("TEARDOWN "); }));
    }
    if (c.byebye) {
        EXPECT_TRUE(waitFor([&] { return f.controlPeer.received(0).startsWith("sayByebye\r\n"); }));
    } else {
        // Absence cannot be waited for; the loop runs a while so that a wrongly sent farewell
        // would have time to arrive.
        testsupport::runMainLoopFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(f.controlPeer.received(0).contains("sayByebye"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DisconnectRoutine,
                         ::testing::Values(DisconnectCase{"idle", 0x100, false, true},
                                           DisconnectCase{"casting", 0x100, true, true},
                                           DisconnectCase{"masterControlNoByebye", 0x100100, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Quitting the application takes the same way out as the button: by the time post returns, the
// list has been called once and the cast is over.
TEST_F(Session, StopBeforeAppWillExitRunsTheDisconnectRoutine)
{
    SessionFixture f;
    f.screen->startCastOperator();
    NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    EXPECT_EQ(f.list.calls, 1);
    EXPECT_FALSE(f.screen->isCast());
    ASSERT_TRUE(waitFor([&] { return f.controlPeer.received(0).contains("sayByebye"); }));
    // The ended session's screen stays with the list; quitting later ends nothing twice.
    NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    // Gives a second farewell time to arrive before the count of exactly one is checked.
    testsupport::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(f.list.calls, 1);
    EXPECT_EQ(f.controlPeer.received(0).count("sayByebye"), 1);
}

namespace {
// Stands in for the session screen as the panel's delegate and notes the calls by name, so a test
// can compare their order and number.
class RecordingCastOperator : public CastOperator
{
public:
    void cast_disConnectOperator() override { calls.push_back("disconnect"); }
    void cast_pauseCastOperator() override
    {
        calls.push_back("pause");
        // Calling an empty std::function throws, and most of the test runs without a hook.
        if (onPause)
            onPause();
    }
    std::function<void()> onPause;
    void cast_stopCastOperator() override { calls.push_back("stop"); }
    void cast_fullScreenOperator() override { calls.push_back("fullScreen"); }
    void cast_fileShareOperator() override { calls.push_back("fileShare"); }
    std::vector<std::string> calls;
};
} // namespace

TEST_F(Session, PanelPausesOnlyAfterTheWindowIsMiniaturised)
{
    QMainWindow window;
    window.show();
    VorlixGlobal::setOnlyWindow(&window);
    VorlixGlobal::setIsWaitingRoomState(false);
    // Declared before the panel and so destroyed after it, which keeps the delegate pointer valid
    // for the panel's whole life.
    RecordingCastOperator op;
    CastViewController panel;
    panel.setCastDelegate(&op);
    window.setCentralWidget(panel.view());

    // Holds the window state at the moment of the call; by the time the test looks, the window may
    // have changed again.
    std::vector<bool> minimizedAtPause;
    op.onPause = [&] { minimizedAtPause.push_back(window.isMinimized()); };
    panel.cast_pauseButton()->click();
    // The paused flags change on the press itself; the delegate hears of it later.
    EXPECT_TRUE(panel.isPauseCast());
    EXPECT_TRUE(VorlixGlobal::getIsPauseCast());
    EXPECT_TRUE(window.isMinimized());
    // Not at once: only once the window is out of the picture (a little after it went).
    EXPECT_TRUE(op.calls.empty()) << "the engine paused on the press itself";
    EXPECT_TRUE(waitFor([&] { return !op.calls.empty(); }, 2000));
    EXPECT_EQ(op.calls, std::vector<std::string>{"pause"});
    EXPECT_EQ(minimizedAtPause, std::vector<bool>{true});
    // The next call arrives with the window shown and would add a false to the list.
    op.onPause = nullptr;

    // Resume tells the delegate at once; miniaturising by hand pauses nothing.
    window.showNormal();
    // Pause and resume reach the delegate as the same call, hence the second "pause" below. The
    // panel's own flag tells which of the two it was.
    panel.cast_pauseButton()->click();
    EXPECT_FALSE(panel.isPauseCast());
    EXPECT_FALSE(VorlixGlobal::getIsPauseCast());
    EXPECT_EQ(op.calls, (std::vector<std::string>{"pause", "pause"}));
    window.showMinimized();
    testsupport::runMainLoopFor(std::chrono::milliseconds(400));
    EXPECT_EQ(op.calls.size(), 2u);

    panel.cast_stopButton()->click();
    panel.cast_disconnectButton()->click();
    EXPECT_EQ(op.calls, (std::vector<std::string>{"pause", "pause", "stop", "disconnect"}));

    // In the waiting room the press only reaches the delegate.
    VorlixGlobal::setIsWaitingRoomState(true);
    panel.cast_pauseButton()->click();
    EXPECT_FALSE(panel.isPauseCast());
    // The last entry before this press was "disconnect", so "pause" here proves that a new call
    // came.
    EXPECT_EQ(op.calls.back(), "pause");
    VorlixGlobal::setIsWaitingRoomState(false);
    // The view goes down with the window or later with the panel, never twice.
    window.takeCentralWidget();
}

TEST_F(Session, PanelStopReturnsToTheSessionView)
{
    SessionFixture f;
    f.screen->startCastOperator();
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    // Calls what the panel's stop button would reach through the delegate, without needing a
    // panel, which cannot be opened through the button with no display.
    f.screen->cast_stopCastOperator();
    EXPECT_FALSE(f.screen->isCast());
    EXPECT_FALSE(VorlixGlobal::getIsCasting());
    EXPECT_FALSE(VorlixGlobal::getIsPauseCast());
    EXPECT_EQ(f.window.centralWidget(), f.screen->view());
    EXPECT_TRUE(waitFor([&] { return f.rtspPeer.received(0).contains("TEARDOWN "); }));
}

// Covers the reverse of the usual order of destruction: the window dies while the screen is still
// alive.
TEST_F(Session, ViewHeldByTheWindowIsFreedOnce)
{
    auto* window = new QMainWindow;
    VorlixGlobal::setOnlyWindow(window);
    {
        SessionFixture f;
        // Turns null when the widget is destroyed, whoever deletes it.
        QPointer<QWidget> view = f.screen->view();
        // The window goes first and takes the view with it; the screen must not free it again.
        f.window.takeCentralWidget();
        // setCentralWidget makes the window the owner of the view, so the delete below destroys
        // both.
        window->setCentralWidget(view);
        delete window;
        EXPECT_TRUE(view.isNull());
    }
    // The screen is gone by now; running the loop carries out deletions it may have put off.
    testsupport::runMainLoopFor(std::chrono::milliseconds(20));
}

TEST_F(Session, KeepAspectOnThePanelReachesTheRunningCast)
{
    SessionFixture f;
    f.screen->startCastOperator();
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    CastViewController panel;
    // This panel has no delegate, so the change has to reach the cast by another way than the
    // CastOperator calls.
    panel.maintainAspectRatioAction();
    EXPECT_TRUE(waitFor([&] { return f.rtspPeer.received(0).contains("SET_PARAMETER "); }));
    panel.maintainAspectRatioAction(); // back to the value before
}

TEST_F(Session, CastSourceChoiceIsReadAtTheNextStart)
{
    SessionFixture f;
    EXPECT_EQ(VorlixGlobal::getCastSourceType(), 0);
    // Must hold before the two entries are indexed.
    ASSERT_EQ(f.screen->castSourceMenu()->actions().size(), 2);
    QAction* mainScreen = f.screen->castSourceMenu()->actions()[0];
    QAction* extended = f.screen->castSourceMenu()->actions()[1];
    EXPECT_TRUE(mainScreen->isChecked());
    // The entries exclude each other: choosing one stores its type (0 for the main screen, 1 for
    // the extended one) and unchecks the other.
    extended->trigger();
    EXPECT_EQ(VorlixGlobal::getCastSourceType(), 1);
    EXPECT_TRUE(extended->isChecked());
    EXPECT_FALSE(mainScreen->isChecked());
    mainScreen->trigger();
    EXPECT_EQ(VorlixGlobal::getCastSourceType(), 0);
    EXPECT_FALSE(extended->isChecked());
}

// The stored key is what separates the two presses: the first finds 1, writes 0 and shows nothing;
// the second finds 0 and opens the window.
TEST_F(Session, WithoutScreenAccessTheFirstPressOnlyNotesItTheNextShowsThePermissionWindow)
{
    // No display in this test: the screen cannot be read.
    UserDefaults::standard().setInteger("rsAskFirstTime", 1);
    SessionFixture f;
    auto* permission = GetPermissionWindowController::sharedGetPermissionWindow();
    // The window is shared and could still be open from an earlier test, which would spoil the
    // first visibility check.
    permission->close();
    f.screen->connectSucceed_castButtonClickAction();
    EXPECT_EQ(UserDefaults::standard().integer("rsAskFirstTime"), 0);
    EXPECT_FALSE(permission->isVisible());
    f.screen->connectSucceed_castButtonClickAction();
    EXPECT_TRUE(permission->isVisible());
    EXPECT_EQ(permission->openButtonIdentifier(), "getPermission_captureScreen");
    EXPECT_EQ(f.clientsMade, 0);
    EXPECT_EQ(f.screen->castViewController(), nullptr);
    // Leaving the session also takes the permission window down.
    f.screen->cast_disConnectOperator();
    EXPECT_FALSE(permission->isVisible());
}

TEST_F(Session, TypedAddressWithABlankNameShowsOnlyTheAddress)
{
    // A single space counts as blank just like the empty string, so the name cannot be tested for
    // emptiness alone.
    for (const char* name : {"", " ", "Room"}) {
        VorlixGlobal::setIsConnectByIp(true);
        auto device = std::make_shared<Device>();
        device->setMDevicename(name);
        device->setMHostIp("127.0.0.1");
        device->setMServer_features(0x100);
        VorlixGlobal::setChoseDevice(device);
        // Built after the device is chosen, because the labels are checked straight after
        // construction.
        ConnectSucceedViewController screen;
        const bool blank = std::string(name) != "Room";
        EXPECT_EQ(screen.connectSucceed_connectDeviceName()->isHidden(), blank) << '"' << name << '"';
        // Qt counts y from the top, so the 23 from the bottom turns into 56 - 23 - 17 = 16, with
        // 17 the label's height.
        if (blank) {
            // (120, 23) from the bottom of the 56-point header rows.
            EXPECT_EQ(screen.connectSucceed_connectDeviceIp()->geometry(), QRect(120, 16, 95, 17));
        }
        EXPECT_EQ(screen.connectSucceed_connectDeviceIp()->text(), "127.0.0.1");
        // The cast panel's header follows the same rule.
        CastViewController panel;
        auto* ip = panel.view()->findChild<QLabel*>("cast_connectDeviceIp");
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(panel.cast_connectDeviceName()->isHidden(), blank) << '"' << name << '"';
        EXPECT_EQ(ip->text(), "127.0.0.1");
        if (blank) {
            EXPECT_EQ(ip->geometry(), QRect(120, 16, 95, 17)) << '"' << name << '"';
        } else {
            EXPECT_EQ(panel.cast_connectDeviceName()->text(), "Room");
        }
    }
    // Both values are global and would change the header in later tests.
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setChoseDevice(nullptr);
}

TEST_F(Session, PauseTogglesTheEngineOnlyWhileCastingAndNeverInTheWaitingRoom)
{
    SessionFixture f;
    f.screen->cast_pauseCastOperator(); // no control session yet: nothing
    f.screen->startCastOperator();
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    ASSERT_TRUE(f.screen->isMirroring());
    // The same call sets the mark and clears it again, so two presses bring the engine back to
    // running.
    f.screen->cast_pauseCastOperator();
    EXPECT_TRUE(f.screen->rtspClient()->getPauseMark());
    f.screen->cast_pauseCastOperator();
    EXPECT_FALSE(f.screen->rtspClient()->getPauseMark());

    auto* warn = MasterControlWarnWindowController::sharedInteractionTipWindow();
    VorlixGlobal::setIsWaitingRoomState(true);
    f.screen->cast_pauseCastOperator();
    // The mark was already clear, so the press must not have toggled it; the warning window is its
    // one visible effect.
    EXPECT_FALSE(f.screen->rtspClient()->getPauseMark());
    EXPECT_TRUE(warn->isVisible());
    EXPECT_EQ(warn->buttonIdentifier(), "pauseCast_waitingRoom_forbid");
    VorlixGlobal::setIsWaitingRoomState(false);

    // Once the engine has let go, a pause press resumes (changes nothing).
    f.screen->cast_stopCastOperator();
    // Stopping returns before the engine has finished, so the next press waits for isMirroring to
    // turn false.
    ASSERT_TRUE(waitFor([&] { return !f.screen->isMirroring(); }));
    f.screen->cast_pauseCastOperator();
    EXPECT_FALSE(f.screen->rtspClient()->getPauseMark());
    f.screen->cast_disConnectOperator();
    EXPECT_FALSE(warn->isVisible());
}

// The word "Disconnect" shows once on each screen: the button is an image, the label the word.
TEST_F(Session, DisconnectIsAnImageButtonOverItsLabel)
{
    SessionFixture f;
    CastViewController panel;
    for (QWidget* screen : {f.screen->view(), panel.view()}) {
        // The two screens put different prefixes on their object names, so the search goes by the
        // common ending.
        const auto buttons = screen->findChildren<QPushButton*>(QRegularExpression("_disconnectButton$"));
        const auto labels = screen->findChildren<QLabel*>(QRegularExpression("_disconnectLabel$"));
        ASSERT_EQ(buttons.size(), 1);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_TRUE(buttons[0]->text().isEmpty()) << "the word twice";
        // With no text on the button, the icon and the tool tip have to say what it does.
        EXPECT_FALSE(buttons[0]->icon().isNull());
        EXPECT_FALSE(buttons[0]->toolTip().isEmpty());
        EXPECT_FALSE(labels[0]->text().isEmpty());
    }
}
