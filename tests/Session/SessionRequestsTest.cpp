// The receiver's say over casting, seen from the session screen: what goes out on the
// master-control connection (read back by a loopback peer and parsed with Qt's JSON reader),
// which window shows what, and the time-outs (fired by the test, never waited for).
#include "CastView/CastViewController.h"
#include "CastView/ReconnectingWindowController.h"
#include "Controls/BottomLeftGeometry.h"
#include "Controls/FlatButton.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/OnScreenKeyboard.h"
#include "Platform/Shell.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/XvfbServer.h"
#include "Rtsp/RTSPClient.h"
#include "SessionFixture.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/KeyboardReqWindow.h"
#include "support/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sessiontest;

namespace {

// Two bits, 0x100000 and 0x100. The tests that want a receiver without master control pass 0x100
// alone, so 0x100000 is the bit that lets requests go out.
constexpr int64_t kMasterControl = 0x100100;

// A session with a master-control receiver whose channel is a loopback peer; the messages it
// got are read back as JSON objects (the heartbeat and client information left out).
class Requests : public ::testing::Test
{
protected:
    // The settings, the VorlixGlobal values and the two shared message windows outlive a single
    // test, so each test starts by putting them back to a known state.
    void SetUp() override
    {
        // PulseAudio clients take their server address from this variable. A socket path that does
        // not exist keeps a cast made here away from the sound server of the machine.
        qputenv("PULSE_SERVER", "unix:/nonexistent/vorlix-session-test");
        // No display means no permission to capture the screen. That is the starting point, and
        // the refused rows of Invitations depend on it; tests that need permission call
        // allowScreenCapture().
        qunsetenv("DISPLAY");
        usePrivateDefaults();
        // The invitation rows with a null autoAccept store nothing and expect to find nothing, so
        // a "true" or "false" left from an earlier test would change their result.
        UserDefaults::standard().remove("VorlixMacClientAutoAccept");
        VorlixGlobal::setCastMode(1);
        VorlixGlobal::setCastState(1);
        VorlixGlobal::setMultiScreen(0);
        VorlixGlobal::setIsPauseCast(false);
        warn()->close();
        request()->close();
    }
    void TearDown() override
    {
        // The session goes first, so the shared windows are closed when no screen of this test is
        // left.
        f.reset();
        warn()->close();
        request()->close();
        // The master-control connection is global, while the loopback peer is destroyed with this
        // fixture. Asking for an address that is not valid IPv4 replaces the one that pointed at
        // the peer.
        VorlixGlobal::createMasterConSocket("0.0.0.0.bad", 1, nullptr);
        qunsetenv("DISPLAY");
    }

    // ASSERT_TRUE leaves just this helper when it fails: the test is marked as failed, but the
    // caller goes on with its next line.
    void open(int64_t features = kMasterControl)
    {
        // The new session is built before the assignment destroys an old one. Tests that open one
        // session per case therefore call f.reset() at the end of each round, so that two sessions
        // do not overlap.
        f = std::make_unique<SessionFixture>(features);
        VorlixGlobal::createMasterConSocket("127.0.0.1", master.port(), nullptr);
        // At least one connection, not exactly one, because the tests that loop over cases call
        // open() several times on the same peer.
        ASSERT_TRUE(waitFor([&] { return master.connections() >= 1; }));
    }
    // Screen capture is allowed only with a display to read.
    void allowScreenCapture()
    {
        if (!xvfb)
            xvfb = std::make_unique<XvfbServer>();
        ASSERT_TRUE(xvfb->ready());
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb->display()));
    }

    // Every message so far, in order.
    std::vector<QJsonObject> messages()
    {
        // The bytes travel over a real socket, so the main loop has to run for a moment before the
        // peer has them. The result holds everything since the peer began, which is why tests
        // compare the count before and after an action.
        testsupport::runMainLoopFor(std::chrono::milliseconds(60));
        std::vector<QJsonObject> out;
        for (const QByteArray& line : master.all().split('\n')) {
            // Messages are separated by line ends, so text that ends in one gives an empty last
            // piece: "{...}\n" splits into the object and "".
            if (line.isEmpty())
                continue;
            // Text that is not JSON, or JSON that is not an object, becomes an empty object here,
            // so the check below catches both and prints the raw line.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            EXPECT_FALSE(o.isEmpty()) << line.toStdString();
            // These two are not answers to anything a test does. Counting them would upset checks
            // such as "one message more than before".
            if (!o.contains("heartbeat") && !o.contains("reportClientInfo"))
                out.push_back(o);
        }
        return out;
    }
    QJsonObject lastMessage()
    {
        // With nothing sent the result is an empty object, which fails the comparison in the test;
        // calling back() on an empty vector would be undefined.
        const auto all = messages();
        return all.empty() ? QJsonObject() : all.back();
    }
    // Expected messages are compared as parsed objects, so spacing and the order of keys do not
    // matter.
    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

    static MasterControlWarnWindowController* warn()
    {
        return MasterControlWarnWindowController::sharedInteractionTipWindow();
    }
    static MasterControlRequestWindowController* request()
    {
        return MasterControlRequestWindowController::sharedInteractionTipWindow();
    }
    ConnectSucceedViewController& screen() { return *f->screen; }

    // One X server for the whole run, started by the first test that needs it. TearDown unsets
    // DISPLAY but leaves the server up, so the permission ends with each test and the start-up
    // cost is paid once.
    static inline std::unique_ptr<XvfbServer> xvfb;
    SilentPeer master;
    std::unique_ptr<SessionFixture> f;
};

using Kind = ConnectSucceedViewController::RequestKind;

struct RequestCase
{
    const char* name;
    Kind kind;
    // JSON text, parsed by json() before it is compared.
    const char* sent;
    // Identifier of the message window while the request waits; the next field is the one it
    // carries after the timer has fired.
    const char* identifier;
    const char* timeoutIdentifier;
};

// A cast and a file share both send 7, so the message alone does not tell them apart; the window's
// identifier does. File share also has a time-out identifier of its own, while the other three
// kinds share one.
const RequestCase kRequests[] = {
    {"cast", Kind::Cast, R"({"requestCast":7})", "cast_initiativeRequest", "cast_timeout"},
    {"hostPreview", Kind::HostPreview, R"({"requestCast":9})", "ifp_initiativeRequest", "cast_timeout"},
    {"fullScreen", Kind::FullScreen, R"({"requestCast":8})", "cast_initiativeFullScreen", "cast_timeout"},
    {"fileShare", Kind::FileShare, R"({"requestCast":7})", "fileShare_initiativeRequest",
     "fileShare_timeout"},
};

// Requests already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RequestKinds : public Requests, public ::testing::WithParamInterface<RequestCase>
{
};

} // namespace

TEST_P(RequestKinds, AskWaitTimeOutAndIgnoreTheLateAnswer)
{
    const RequestCase& c = GetParam();
    open();
    request()->showWindow(); // the box closes the request window first
    screen().creatRequestWaitingBox(c.kind);
    EXPECT_EQ(lastMessage(), json(c.sent));
    EXPECT_FALSE(request()->isVisible());
    EXPECT_TRUE(warn()->isVisible());
    EXPECT_EQ(warn()->buttonIdentifier(), c.identifier);
    EXPECT_EQ(warn()->messageText(), Localized::text("Master_Request"));
    ASSERT_NE(screen().interactionTipWindowTimer(), nullptr);
    EXPECT_EQ(screen().interactionTipWindowTimer()->interval(), 11.0);

    // Counted after the request went out and before the timer fires, so a message caused by the
    // time-out would show up as a difference.
    const size_t sentBefore = messages().size();
    screen().interactionTipWindowTimer()->fire();
    EXPECT_TRUE(warn()->isVisible());
    EXPECT_EQ(warn()->buttonIdentifier(), c.timeoutIdentifier);
    EXPECT_EQ(warn()->messageText(), Localized::text("Master_Timeout"));
    EXPECT_EQ(messages().size(), sentBefore) << "the receiver is not told of a time-out";

    // The receiver's yes after the time-out answers nothing: no cast, the message stays.
    screen().masterCon_replyCastRequest(1);
    // The same answer, 1, starts a cast while the request still waits, as
    // TheReceiversAnswerToACastRequest shows. Here the time-out has already ended the request.
    EXPECT_EQ(f->clientsMade, 0);
    EXPECT_EQ(warn()->buttonIdentifier(), c.timeoutIdentifier);
    EXPECT_EQ(screen().interactionTipWindowTimer(), nullptr);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, RequestKinds, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Requests, TheReceiversAnswerToACastRequest)
{
    struct Case
    {
        int64_t value;
        const char* identifier; // on the message window afterwards; "" when closed
        int clients;
    };
    // 0 shows a rejection, 1 closes the box and casts, 2 shows the same message as our own
    // time-out. A value outside these, such as 5, stops the timer but leaves the request's box as
    // it was and starts no cast.
    const Case cases[] = {
        {0, "cast_rejected", 0}, {1, "", 1}, {2, "cast_timeout", 0}, {5, "cast_initiativeRequest", 0}};
    // A fresh session per answer, because the answer 1 leaves a cast running and clientsMade is
    // counted on the session.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        open();
        screen().creatRequestWaitingBox(Kind::Cast);
        screen().masterCon_replyCastRequest(c.value);
        EXPECT_EQ(screen().interactionTipWindowTimer(), nullptr);
        EXPECT_EQ(warn()->isVisible(), *c.identifier != '\0');
        if (*c.identifier) {
            EXPECT_EQ(warn()->buttonIdentifier(), c.identifier);
        }
        EXPECT_EQ(f->clientsMade, c.clients);
        EXPECT_EQ(screen().isCast(), c.clients == 1);
        f.reset();
        warn()->close();
    }
}

// Cancelling must leave nothing behind that would make the next request ignore its own time-out.
// So the test cancels one box, opens another and lets that one run out.
TEST_F(Requests, AWithdrawnRequestDoesNotSilenceTheNextOne)
{
    open();
    screen().creatRequestWaitingBox(Kind::Cast);
    // The user cancels the box: its button posts the cancel notification.
    warn()->masterConWarn_button()->click();
    // Checked without running the main loop in between: click() calls its handlers before it
    // returns, and the window is already closed by then.
    EXPECT_FALSE(warn()->isVisible());
    EXPECT_EQ(lastMessage(), json(R"({"cancelCastRequest":"N"})"));
    EXPECT_EQ(screen().interactionTipWindowTimer(), nullptr);

    // The receiver never answers the second request: it times out like any other.
    screen().creatRequestWaitingBox(Kind::Cast);
    ASSERT_NE(screen().interactionTipWindowTimer(), nullptr);
    screen().interactionTipWindowTimer()->fire();
    EXPECT_EQ(warn()->buttonIdentifier(), "cast_timeout");

    // Each of the four boxes is withdrawn with the same message.
    for (Kind kind : {Kind::HostPreview, Kind::FullScreen, Kind::FileShare}) {
        screen().creatRequestWaitingBox(kind);
        warn()->enterConfirmButtonClickAction();
        // Each box sends its own requestCast first, so the last message can match only if this
        // cancel went out too; the equal message of the previous round cannot stand in for it.
        EXPECT_EQ(lastMessage(), json(R"({"cancelCastRequest":"N"})"));
    }
}

TEST_F(Requests, CastButtonByTheReceiversCastMode)
{
    allowScreenCapture();
    struct Case
    {
        int64_t mode;
        const char* sent; // "" for none
        const char* identifier;
        bool casts;
        bool waiting;
    };
    // Mode 0 refuses with a message, 1 casts at once, 2 asks and shows the waiting box, 4 asks and
    // goes to the waiting room without a box, and 3 does nothing. The waiting box and the waiting
    // room exclude each other.
    const Case cases[] = {
        {0, "", "cast_forbid", false, false},
        {1, "", "", true, false},
        {2, R"({"requestCast":7})", "cast_initiativeRequest", false, false},
        {4, R"({"requestCast":7})", "", false, true},
        {3, "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        open();
        VorlixGlobal::setCastMode(c.mode);
        // All cases share one peer, so what the button sends is measured as growth from here and
        // not as a total.
        const size_t before = messages().size();
        screen().connectSucceed_castButtonClickAction();
        const auto sent = messages();
        if (*c.sent) {
            // Stops the test before back() is called on a list that may be empty.
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back(), json(c.sent));
        } else {
            EXPECT_EQ(sent.size(), before);
        }
        EXPECT_EQ(warn()->isVisible(), *c.identifier != '\0');
        if (*c.identifier) {
            EXPECT_EQ(warn()->buttonIdentifier(), c.identifier);
        }
        EXPECT_EQ(screen().isCast(), c.casts);
        EXPECT_EQ(screen().isInWaitingRoom(), c.waiting);
        EXPECT_EQ(VorlixGlobal::getIsWaitingRoomState(), c.waiting);
        f.reset();
        warn()->close();
        // This flag is global and outlives the session. Mode 4 sets it and the mode 3 row that
        // follows expects it to be false.
        VorlixGlobal::setIsWaitingRoomState(false);
    }
}

TEST_F(Requests, TheWaitingRoomShowsThePanelAndIsLeftWithOrWithoutAWord)
{
    allowScreenCapture();
    open();
    VorlixGlobal::setCastMode(4);
    screen().connectSucceed_castButtonClickAction();
    CastViewController* panel = screen().castViewController();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(f->window.centralWidget(), panel->view());
    // isHidden() tells whether the widget itself was hidden, even when its window is not on
    // screen; isVisible() would also depend on every parent.
    EXPECT_FALSE(panel->cast_waitingRoomTips()->isHidden());
    EXPECT_TRUE(panel->cast_fullScreenButton()->isHidden());
    EXPECT_TRUE(panel->cast_fullScreenLabel()->isHidden());
    EXPECT_EQ(f->clientsMade, 0);

    // Pause and file share are refused there.
    screen().cast_pauseCastOperator();
    EXPECT_EQ(warn()->buttonIdentifier(), "pauseCast_waitingRoom_forbid");
    warn()->close(); // a shown message would hold the cast button back

    // The receiver leaves cast mode 4: {"exitWait":"N"} and the session screen again.
    screen().exitWaitingRoomStatePack(0);
    EXPECT_EQ(lastMessage(), json(R"({"exitWait":"N"})"));
    EXPECT_FALSE(screen().isInWaitingRoom());
    EXPECT_EQ(f->window.centralWidget(), screen().view());

    // Stop on the panel while waiting says the same.
    screen().connectSucceed_castButtonClickAction();
    // The cast mode is still 4, so the button that led into the waiting room before must do it
    // again after leaving.
    ASSERT_TRUE(screen().isInWaitingRoom());
    screen().castViewController()->cast_stopButton()->click();
    EXPECT_EQ(lastMessage(), json(R"({"exitWait":"N"})"));
    EXPECT_FALSE(screen().isInWaitingRoom());

    // A cast that starts from the waiting room leaves it silently and shows full screen.
    screen().connectSucceed_castButtonClickAction();
    // Fetched again after the second return to the waiting room, since the pointer taken at the
    // first entry need not be the panel in use now.
    panel = screen().castViewController();
    // Taken after the button was pressed, so its request is already counted and an exitWait would
    // be the visible difference.
    const size_t before = messages().size();
    screen().startCastOperator();
    EXPECT_FALSE(screen().isInWaitingRoom());
    EXPECT_EQ(messages().size(), before);
    EXPECT_TRUE(panel->cast_waitingRoomTips()->isHidden());
    EXPECT_FALSE(panel->cast_fullScreenButton()->isHidden());
    // The panel was fetched while waiting and is still the central widget while casting: the same
    // panel changes its look and is not replaced.
    EXPECT_EQ(f->window.centralWidget(), panel->view());
}

TEST_F(Requests, FullScreenByCastModeAndCastState)
{
    struct Case
    {
        int64_t mode, state;
        const char* sent;       // "" for none
        const char* identifier; // on the message window, "" when none shows
    };
    // In modes 1, 2 and 4 the state decides: 1 asks for full screen, 2 leaves it, another value
    // sends nothing. Mode 0 refuses whatever the state, and mode 3 stays silent. The one row that
    // opens a waiting box is mode 2 with state 1.
    const Case cases[] = {
        {0, 1, "", "fullScreen_forbid"},
        {0, 2, "", "fullScreen_forbid"},
        {1, 1, R"({"requestCast":8})", ""},
        {1, 2, R"({"exitFullscreen":"N"})", ""},
        {1, 0, "", ""},
        {4, 1, R"({"requestCast":8})", ""},
        {4, 2, R"({"exitFullscreen":"N"})", ""},
        {2, 1, R"({"requestCast":8})", "cast_initiativeFullScreen"},
        {2, 2, R"({"exitFullscreen":"N"})", ""},
        {2, 3, "", ""},
        {3, 1, "", ""},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.state));
        VorlixGlobal::setCastMode(c.mode);
        VorlixGlobal::setCastState(c.state);
        const size_t before = messages().size();
        screen().cast_fullScreenOperator();
        const auto sent = messages();
        if (*c.sent) {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back(), json(c.sent));
        } else {
            EXPECT_EQ(sent.size(), before);
        }
        EXPECT_EQ(warn()->isVisible(), *c.identifier != '\0');
        if (*c.identifier) {
            EXPECT_EQ(warn()->buttonIdentifier(), c.identifier);
        }
        // Only the box of cast mode 2 waits for an answer.
        EXPECT_EQ(screen().interactionTipWindowTimer() != nullptr,
                  std::string(c.identifier) == "cast_initiativeFullScreen");
        // All rows share one session. Without this the timer started by row 2/1 would still be
        // there in row 2/2, which expects none.
        screen().stopInteractionTipWindowTimer();
        warn()->close();
    }
}

namespace {

// One row of the invitation matrix: the stored choice, the permission to capture and a running
// cast go in; the immediate reply and the question window come out.
struct InviteCase
{
    const char* autoAccept; // nullptr: none stored
    bool permission;
    bool casting;
    int reply; // replyCastInvite sent at once; -1 none
    bool window;
};

// Builds the test's name from the three inputs, for example "true_allowed_idle". The three inputs
// give 3 x 2 x 2 = 12 combinations, one row each, so the names are unique.
std::string inviteName(const InviteCase& c)
{
    return std::string(c.autoAccept ? c.autoAccept : "absent") + (c.permission ? "_allowed" : "_refused") +
           (c.casting ? "_casting" : "_idle");
}

class Invitations : public Requests, public ::testing::WithParamInterface<InviteCase>
{
};

} // namespace

TEST_P(Invitations, AnswerTheReceiver)
{
    const InviteCase& c = GetParam();
    if (c.permission)
        allowScreenCapture();
    open();
    if (c.autoAccept)
        UserDefaults::standard().setString("VorlixMacClientAutoAccept", c.autoAccept);
    if (c.casting)
        screen().startCastOperator();
    // Read after a running cast has been set up, so that accepting can be shown to keep this very
    // panel and make no further client.
    CastViewController* panelBefore = screen().castViewController();
    const int clientsBefore = f->clientsMade;

    screen().masterCon_inviteCast("Room 7");
    const auto sent = messages();
    if (c.reply >= 0) {
        // Exactly one message even when a cast was started above, so starting that cast must not
        // put anything on this channel itself.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], QJsonObject({{"replyCastInvite", c.reply}}));
    } else {
        EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(request()->isVisible(), c.window);
    // Accepting keeps a running cast as it is; otherwise it starts one with a new panel.
    EXPECT_TRUE(screen().isCast() == (c.casting || c.reply == 1));
    if (c.casting) {
        EXPECT_EQ(f->clientsMade, clientsBefore);
        EXPECT_EQ(screen().castViewController(), panelBefore);
    } else if (c.reply == 1) {
        EXPECT_EQ(f->clientsMade, 1);
        EXPECT_NE(screen().castViewController(), nullptr);
    }
    // Without a question there is nothing to time out. The rest of the test applies to the two
    // rows that have permission and the stored value "false".
    if (!c.window) {
        EXPECT_EQ(screen().requestInteractionTipWindowTimer(), nullptr);
        return;
    }
    EXPECT_EQ(request()->confirmButtonIdentifier(), "cast_serverInviteCast");
    EXPECT_EQ(request()->messageText(), Localized::text("Master_InviteCastText").arg("Room 7"));
    EXPECT_EQ(request()->masterConReq_confirmButton()->title(), Localized::text("ConfirmButton_Invitate"));
    ASSERT_NE(screen().requestInteractionTipWindowTimer(), nullptr);
    EXPECT_EQ(screen().requestInteractionTipWindowTimer()->interval(), 11.0);
    // Unanswered: 2, unless a cast runs; the window goes and gets its titles back.
    screen().requestInteractionTipWindowTimer()->fire();
    EXPECT_FALSE(request()->isVisible());
    EXPECT_EQ(request()->masterConReq_confirmButton()->title(), Localized::text("ConfirmButton"));
    EXPECT_EQ(request()->masterConReq_cancelButton()->title(), Localized::text("CancelButton"));
    // These rows sent nothing before the timer fired, so the whole list is what the time-out
    // caused: one reply when idle, none while casting.
    const auto after = messages();
    if (c.casting) {
        EXPECT_TRUE(after.empty());
    } else {
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0], json(R"({"replyCastInvite":2})"));
    }
}

// Without permission the reply is 0, whatever is stored and whether or not a cast runs. With
// permission, "true" accepts at once, "false" asks the user, and no stored value gives neither a
// reply nor a window.
INSTANTIATE_TEST_SUITE_P(
    Matrix, Invitations,
    ::testing::Values(InviteCase{"true", true, false, 1, false}, InviteCase{"true", true, true, 1, false},
                      InviteCase{"true", false, false, 0, false}, InviteCase{"true", false, true, 0, false},
                      InviteCase{"false", true, false, -1, true}, InviteCase{"false", true, true, -1, true},
                      InviteCase{"false", false, false, 0, false}, InviteCase{"false", false, true, 0, false},
                      InviteCase{nullptr, true, false, -1, false}, InviteCase{nullptr, true, true, -1, false},
                      InviteCase{nullptr, false, false, 0, false},
                      InviteCase{nullptr, false, true, 0, false}),
    [](const auto& info) { return inviteName(info.param); });

TEST_F(Requests, AcceptRefuseOrWithdrawAnInvitation)
{
    // Needed for the window to open at all: without permission an invitation is refused at once
    // with 0.
    allowScreenCapture();
    open();
    UserDefaults::standard().setString("VorlixMacClientAutoAccept", "false");

    screen().masterCon_inviteCast("Room 7");
    request()->masterConReq_cancelButton()->click();
    EXPECT_EQ(lastMessage(), json(R"({"replyCastInvite":0})"));
    EXPECT_EQ(screen().requestInteractionTipWindowTimer(), nullptr);
    EXPECT_FALSE(screen().isCast());

    // The receiver withdraws it: the window goes, nothing is answered.
    screen().masterCon_inviteCast("Room 7");
    // Counted with the new invitation already showing, so a reply to its withdrawal would be seen.
    const size_t before = messages().size();
    screen().masterCon_cancelCastInvite();
    EXPECT_FALSE(request()->isVisible());
    EXPECT_EQ(request()->masterConReq_confirmButton()->title(), Localized::text("ConfirmButton"));
    EXPECT_EQ(screen().requestInteractionTipWindowTimer(), nullptr);
    EXPECT_EQ(messages().size(), before);

    screen().masterCon_inviteCast("Room 7");
    request()->masterConReq_confirmButton()->click();
    EXPECT_EQ(lastMessage(), json(R"({"replyCastInvite":1})"));
    EXPECT_TRUE(screen().isCast());
    ASSERT_NE(screen().castViewController(), nullptr);
    EXPECT_EQ(f->window.centralWidget(), screen().castViewController()->view());
}

TEST_F(Requests, TheReceiversNameIsOnlyEverPlainTextInOurFormat)
{
    allowScreenCapture();
    open();
    UserDefaults::standard().setString("VorlixMacClientAutoAccept", "false");
    // arg() fills the %1 of our format and does not look again at the text it put in, so the
    // name's own %1 and %2 stay as typed. A second arg() chained after it would replace them.
    const QString name = "<b>Room</b> %1 %2 <img src=x>";
    screen().masterCon_inviteCast(name);
    EXPECT_EQ(request()->messageText(), Localized::text("Master_InviteCastText").arg(name));
    EXPECT_TRUE(request()->messageText().contains(name));
    // With plain text the label shows the tags as characters; Qt's automatic format could treat
    // such a name as rich text.
    EXPECT_EQ(request()->masterConReq_multiText()->textFormat(), Qt::PlainText);
}

TEST_F(Requests, WithoutMasterControlNothingGoesOut)
{
    // open() still waits until the channel is connected, so the silence below comes from the
    // feature value and not from a missing connection.
    open(0x100);
    screen().creatRequestWaitingBox(Kind::Cast);
    screen().exitWaitingRoomStatePack(0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Requests, TheDisconnectRoutineStopsBothTimeOutsAndForgetsTheRecastCount)
{
    allowScreenCapture();
    open();
    UserDefaults::standard().setString("VorlixMacClientAutoAccept", "false");
    // The next lines set up everything the routine has to clear: a waiting request, an open
    // invitation, a running cast and one counted recast.
    screen().creatRequestWaitingBox(Kind::Cast);
    screen().masterCon_inviteCast("Room 7");
    screen().startCastOperator();
    screen().mirrorStatus(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
    // The count is static and must really be 1 here, or the zero expected after the disconnect
    // would prove nothing.
    ASSERT_EQ(ConnectSucceedViewController::recastAttemptCount(), 1);
    screen().cast_disConnectOperator();
    EXPECT_EQ(screen().interactionTipWindowTimer(), nullptr);
    EXPECT_EQ(screen().requestInteractionTipWindowTimer(), nullptr);
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), 0);
    EXPECT_FALSE(VorlixGlobal::getIsRecasting());
    EXPECT_FALSE(request()->isVisible());
}

TEST_F(Requests, ARecastKeepsThePause)
{
    open();
    screen().startCastOperator();
    ASSERT_TRUE(waitFor([&] { return f->rtspPeer.connections() == 1; }));
    VorlixGlobal::setIsPauseCast(true); // the panel shows the pause
    screen().cast_pauseCastOperator();
    screen().mirrorStatus(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    ASSERT_NE(screen().rtspClient(), nullptr);
    // Right after the loss the client is not marked as paused, although the global pause is still
    // set. The mark returns once the mirror setup has been answered.
    EXPECT_FALSE(screen().rtspClient()->getPauseMark());
    screen().mirrorStatus(MIRROR_SOCKET_CONNECT_SUCCESS);
    screen().mirrorSetupAnswered();
    EXPECT_TRUE(screen().rtspClient()->getPauseMark());
    // Not paused: a recast stays unpaused.
    VorlixGlobal::setIsPauseCast(false);
    screen().mirrorStatus(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    screen().mirrorSetupAnswered();
    // The same loss and the same setup answer, but with the global pause off: the mark follows
    // that flag and does not stick from the recast before.
    EXPECT_FALSE(screen().rtspClient()->getPauseMark());
}

TEST_F(Requests, PanelButtonsAndTheirVisibility)
{
    struct Case
    {
        int64_t features, multiScreen;
        bool fullScreen;
    };
    // The full-screen button needs both master control and a multi-screen value of 0; taking away
    // either one hides it with its label. The file-share button is there in all three rows.
    for (const Case& c :
         {Case{kMasterControl, 0, true}, Case{kMasterControl, 1, false}, Case{0x100, 0, false}}) {
        SCOPED_TRACE(c.features);
        VorlixGlobal::setMultiScreen(c.multiScreen);
        open(c.features);
        // Made after open() and setMultiScreen(), because the checks below read what it shows
        // straight after construction.
        CastViewController panel;
        EXPECT_EQ(!panel.cast_fullScreenButton()->isHidden(), c.fullScreen);
        EXPECT_EQ(!panel.cast_fullScreenLabel()->isHidden(), c.fullScreen);
        EXPECT_FALSE(panel.cast_fileShareButton()->isHidden());
        EXPECT_TRUE(panel.cast_waitingRoomTips()->isHidden());
        EXPECT_TRUE(panel.cast_signalImage()->pixmap().isNull());
        f.reset();
    }
}

TEST_F(Requests, AnExtendedDisplayThatCannotBeMadeEndsTheCastWithAMessage)
{
    allowScreenCapture(); // a fixed 1440x900 screen: there is no room to add a display
    QTemporaryDir logs;
    Log::start(logs.path().toStdString());
    open();
    f->castSource = 1;
    screen().startCastOperator();
    // The file is read while logging is still on, so the pending lines have to reach it first.
    Log::flush();
    QFile logFile(QString::fromStdString(Log::currentFilePath()));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    const qsizetype at = logged.indexOf("the extended display cannot be made on this screen: ");
    // indexOf() gives -1 when the phrase is missing, and the distance below would then be measured
    // from a wrong place.
    ASSERT_GE(at, 0);
    // The phrase is 52 characters long, so a distance above 53 to the line's end means that at
    // least two characters of reason follow it.
    EXPECT_GT(logged.indexOf('\n', at) - at, 53) << "the reason is logged with it";
    Log::stop();
    EXPECT_FALSE(screen().isCast());
    EXPECT_FALSE(VorlixGlobal::getIsCasting());
    EXPECT_EQ(screen().rtspClient(), nullptr);
    EXPECT_FALSE(screen().hasDisplaySleepAssertion());
    EXPECT_TRUE(warn()->isVisible());
    EXPECT_EQ(warn()->buttonIdentifier(), "cast_extendDisplayUnavailable");
    EXPECT_EQ(warn()->messageText(), Localized::text("ExtendDisplay_NotAvailable"));
    // Leaves time for a connection that might still be on its way; checked at once, a count of
    // zero would say little.
    testsupport::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(f->rtspPeer.connections(), 0) << "nothing is cast";

    // The main screen still casts; a recast that needs the display ends the recast too.
    warn()->close();
    f->castSource = 0;
    screen().startCastOperator();
    EXPECT_TRUE(screen().isCast());
    ASSERT_TRUE(waitFor([&] { return f->rtspPeer.connections() == 1; }));
    // Changed while a main-screen cast is running, so the lost connection starts a recast that now
    // needs the extra display and fails at that point.
    f->castSource = 1;
    screen().mirrorStatus(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
    EXPECT_FALSE(screen().isCast());
    EXPECT_FALSE(VorlixGlobal::getIsRecasting());
    EXPECT_FALSE(ReconnectingWindowController::sharedReconnectingWindow()->isVisible());
    // An ordinary recast leaves the count at 1 after the first loss; ending the recast takes it
    // back to 0.
    EXPECT_EQ(ConnectSucceedViewController::recastAttemptCount(), 0);
    EXPECT_EQ(warn()->buttonIdentifier(), "cast_extendDisplayUnavailable");
    EXPECT_EQ(f->window.centralWidget(), screen().view());
}

namespace {

// What a person sees: the widget as drawn, kept in build/artifacts/ to look at.
QImage keepShot(QWidget* widget, const QString& name)
{
    // grab() renders the widget into a pixmap itself, so the picture does not depend on what
    // covers it on the screen.
    const QImage image = widget->grab().toImage();
    // Without the variable the folder is created under the current directory.
    const QString folder = qEnvironmentVariable("VORLIX_BINARY_DIR", ".") + "/artifacts";
    QDir().mkpath(folder);
    image.save(folder + "/session-" + name + ".png");
    return image;
}

// The image holds more than one colour: something is drawn on it.
bool showsSomething(const QImage& image)
{
    // Each pixel is compared with the top left one. The loops go in steps of three both ways,
    // which reads about one pixel in nine and is enough to find text or a button.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

TEST_F(Requests, ScreenshotsOfTheRequestWindowsAndThePanelInEachMode)
{
    allowScreenCapture();
    open();
    VorlixGlobal::setCastMode(2);
    screen().connectSucceed_castButtonClickAction();
    // Grows the window to its size hint without shrinking it: a hint of 300x120 and a size of
    // 280x150 give 300x150.
    warn()->resize(warn()->sizeHint().expandedTo(warn()->size()));
    EXPECT_TRUE(showsSomething(keepShot(warn(), "waiting-box")));
    screen().interactionTipWindowTimer()->fire();
    EXPECT_TRUE(showsSomething(keepShot(warn(), "request-timed-out")));
    warn()->close();

    UserDefaults::standard().setString("VorlixMacClientAutoAccept", "false");
    screen().masterCon_inviteCast("Room 7");
    EXPECT_TRUE(showsSomething(keepShot(request(), "invitation")));
    request()->masterConReq_cancelButton()->click();

    VorlixGlobal::setCastMode(4);
    screen().connectSucceed_castButtonClickAction();
    CastViewController* panel = screen().castViewController();
    ASSERT_NE(panel, nullptr);
    // Taken before the cast starts, from the same panel as the next picture, so a difference
    // between them comes from the change of mode.
    const QImage waiting = keepShot(panel->view(), "panel-waiting-room");
    screen().startCastOperator();
    const QImage casting = keepShot(panel->view(), "panel-casting");
    EXPECT_NE(waiting, casting) << "the waiting room looks different";
    VorlixGlobal::setCastState(2);
    panel->cast_fullScreenLabel()->setText(Localized::text("ConnectSucceed_FullScreenLabel"));
    panel->cast_pauseButton()->click();
    keepShot(panel->view(), "panel-paused");
    f->window.showNormal();
    screen().cast_stopCastOperator();
    EXPECT_TRUE(showsSomething(keepShot(screen().view(), "session-screen")));
}

// ---- Layout frames ----------------------------------------------------------------------------

TEST(BottomLeftFrames, FlippedOnceAndKeptInsideTheWindow)
{
    struct Case
    {
        QRect frame; // bottom-left origin
        // Height from which the flip is measured: the Qt top is band - y - height, so the first
        // row gives 56 - 23 - 17 = 16.
        int band;
        // Chooses a QLabel or a QPushButton. A label that starts inside is narrowed at the right
        // edge, while a button is moved left at full size.
        bool label;
        QRect expected; // Qt, top-left origin
    };
    // The parent is 400 wide. The second row starts at 209 and keeps 400 - 209 = 191 of its 426.
    // The label at 620 starts outside and moves to 400 - 142 = 258. The last button is wider than
    // the parent, so even a button is cut, to 400.
    const Case cases[] = {
        {{120, 23, 95, 17}, 56, true, {120, 16, 95, 17}},    // fits: flipped only
        {{209, 29, 426, 24}, 56, true, {209, 3, 191, 24}},   // a wide text field is narrowed
        {{620, 6, 142, 17}, 596, true, {258, 573, 142, 17}}, // starts outside: moved in
        {{674, 21, 40, 40}, 596, false, {360, 535, 40, 40}}, // a button keeps its size
        {{350, 167, 160, 50}, 596, false, {240, 379, 160, 50}},
        {{0, 0, 500, 20}, 596, false, {0, 576, 400, 20}}, // wider than the window
    };
    QWidget parent;
    parent.resize(400, 596);
    for (const Case& c : cases) {
        // The cast gives both branches of the conditional one common type. The parent owns the
        // widgets and deletes them.
        QWidget* w = c.label ? static_cast<QWidget*>(new QLabel(&parent)) : new QPushButton(&parent);
        BottomLeftGeometry::place(w, c.frame.x(), c.frame.y(), c.frame.width(), c.frame.height(), c.band);
        EXPECT_EQ(w->geometry(), c.expected) << c.frame.x() << "," << c.frame.y();
    }
}

TEST_F(Requests, JapaneseHeaderPutsTheAddressUnderTheNameInsideTheWindow)
{
    // The language is global, so it is kept here and put back straight after open(); the header
    // has been laid out by then.
    const std::string language = VorlixGlobal::getLanguage();
    VorlixGlobal::setLanguage("ja-CN");
    open();
    VorlixGlobal::setLanguage(language);
    const QRect name = screen().connectSucceed_connectDeviceName()->geometry();
    const QRect ip = screen().connectSucceed_connectDeviceIp()->geometry();
    EXPECT_GT(ip.top(), name.top());
    // QRect::right() is left + width - 1, so a rectangle that fills a width of 400 from 0 ends at
    // 399.
    EXPECT_LE(name.right(), 399);
    EXPECT_LE(ip.right(), 399);
    EXPECT_GE(name.top(), 0);
    keepShot(screen().view(), "header-ja");
}

// ---- Keyboard viewer --------------------------------------------------------------------------

namespace {

bool processAlive(qint64 pid)
{
    // Signal 0 checks that the process exists without disturbing it. The pid must be above 0,
    // since kill() takes 0 as the caller's own process group. An ended child that nobody has
    // waited for still counts as alive, so a false result means it was reaped as well.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 && QFile::exists(QString("/proc/%1").arg(pid));
}

// Adds nothing to Requests; it gives the keyboard tests a suite name of their own.
class KeyboardViewer : public Requests
{
};

} // namespace

TEST_F(KeyboardViewer, TipWindowFirstThenOurOwnKeyboardOnAndOff)
{
    open();
    CastViewController panel;
    // With 0 the notification opens the tip window; with 1, set further down, it switches the
    // keyboard itself.
    UserDefaults::standard().setInteger("vxShowKbodTip", 0);
    NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
    // A QPointer turns null when the window is deleted, so it can still be asked after the second
    // request may have destroyed the first tip.
    QPointer<KeyboardReqWindow> first = panel.keybodWindows();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
    testsupport::runMainLoopFor(std::chrono::milliseconds(20));
    ASSERT_TRUE(panel.keybodWindows());
    EXPECT_NE(panel.keybodWindows(), first.data()) << "every request shows a fresh tip";
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    panel.keybodWindows()->close();

    // A stand-in keyboard on PATH; a keyboard that is not ours runs beside it.
    QTemporaryDir bin;
    const QString fake = bin.filePath("onboard");
    {
        // The inner block closes the file before it is run; Linux refuses to execute a file that
        // is still open for writing.
        QFile script(fake);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // exec puts sleep in the place of the shell, so the pid that was started is the one that
        // lives on, and stopping it leaves no child behind.
        script.write("#!/bin/sh\nexec sleep 600\n");
    }
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // In front of the old path, so this script is found before an installed keyboard; the rest
    // stays because the script needs sleep.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    // Runs the same program but is started here, outside OnScreenKeyboard. Stopping the keyboard
    // by its name would end this one too.
    const pid_t other = Shell::spawn({fake.toStdString()}).pid;
    ASSERT_GT(other, 0);

    UserDefaults::standard().setInteger("vxShowKbodTip", 1);
    NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
    const qint64 pid = OnScreenKeyboard::shared().processId();
    EXPECT_TRUE(processAlive(pid));
    EXPECT_NE(pid, other);
    NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
    EXPECT_EQ(OnScreenKeyboard::shared().processId(), 0);
    EXPECT_FALSE(processAlive(pid));
    EXPECT_TRUE(processAlive(other)) << "only our own child is stopped";
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);
    qputenv("PATH", path);

    // Nothing installed: nothing starts, again and again.
    qputenv("PATH", bin.path().toUtf8() + "/none");
    // An object of its own, so the shared one is not touched. The second toggle shows that a
    // failed start is not remembered as a running keyboard.
    OnScreenKeyboard missing("onboard");
    EXPECT_EQ(missing.toggle(), OnScreenKeyboard::Result::NotInstalled);
    EXPECT_EQ(missing.toggle(), OnScreenKeyboard::Result::NotInstalled);
    // The path belongs to the whole process, and later tests start programs as well.
    qputenv("PATH", path);
    UserDefaults::standard().remove("vxShowKbodTip");
}
