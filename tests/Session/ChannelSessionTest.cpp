// The session screen's receiver channels against loopback peers: what goes out on the wire,
// what the receiver's messages change, the heartbeats and their reconnects. The heartbeat
// timers are set far apart; the tests tick them by hand.

#include "Audio/AudioSession.h"
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/DirectCastHeartbeat.h"
#include "ConnectSucceedView/MasterControlMessage.h"
#include "Controls/FlatButton.h"
#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "RemoteControl/XvfbServer.h"
#include "Rtsp/RTSPClient.h"
#include "SessionFixture.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace sessiontest;
using namespace std::chrono_literals;

namespace {

class Channels : public ::testing::Test
{
protected:
    // The values set here live in process-wide state and would otherwise carry over from the test
    // before. The tests wait for certain values to appear, such as rotation 90, and a leftover
    // would end such a wait before the message was read.
    void SetUp() override
    {
        // The socket path does not exist, so a cast made by a test finds no sound server to play
        // to or record from.
        qputenv("PULSE_SERVER", "unix:/nonexistent/vorlix-session-test");
        // The one test that needs a display starts its own server, sets this variable and clears
        // it again at its end.
        qunsetenv("DISPLAY");
        usePrivateDefaults();
        VorlixGlobal::setCastMode(0);
        VorlixGlobal::setMultiScreen(0);
        VorlixGlobal::setMirrorMode(0);
        VorlixGlobal::setCastState(0);
        VorlixGlobal::setServerRotation(0);
    }
};

// The newline is what ends a message on the master-control channel. A test that wants an
// unfinished message sends its text without this helper.
QByteArray line(const char* json)
{
    return QByteArray(json) + "\n";
}

// The expected heartbeat comes from the same function that builds the text, so comparisons with it
// check the sequence number, the status and the order of heartbeats, not the wording of the
// request.
std::string options(int64_t cseq, int status)
{
    return DirectCastHeartbeat::text("127.0.0.1", cseq, "Session Mac", status);
}

// A loopback port that nothing listens on: connects to it are refused.
uint16_t refusedPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. Closing the server gives the number back, and from
    // then on a connect to it finds no listener.
    server.listen(QHostAddress::LocalHost, 0);
    const uint16_t port = server.serverPort();
    server.close();
    return port;
}

// Changes one field of the current settings and stores the whole set back, so the other channels
// keep their ports. A connection that is already open stays where it is; the tests tick until the
// session reconnects, and that attempt uses the new port.
void pointMasterControlAt(uint16_t port)
{
    auto settings = ConnectSucceedViewController::channelSettings();
    settings.masterControlPort = port;
    ConnectSucceedViewController::setChannelSettings(settings);
}

// Ticks the master-control heartbeat n times.
void ticks(SessionFixture& f, int n)
{
    // The ticks follow each other with no wait between them, so a test can run through several
    // silent heartbeats at once and then let the main loop deliver what came of them.
    for (int i = 0; i < n; ++i)
        f.screen->sendHostHeartBeat();
}

struct OpenCase
{
    const char* name;
    int64_t features;
    bool windowsReceiver;
    int64_t morvaVersion;
    // This field and the next are the expected result; the ones above describe the receiver.
    bool masterControl;
    bool directCast;
};

// Takes its set-up from Channels, so the shared values are reset before each row of the table as
// well.
class OpenMatrix : public Channels, public ::testing::WithParamInterface<OpenCase>
{
};

} // namespace

TEST_P(OpenMatrix, OpensTheChannelsTheReceiverHas)
{
    const OpenCase& c = GetParam();
    // The receiver's kind must be known before the session exists: the channels are expected to
    // open with no further call from the test.
    VorlixGlobal::setIsWindowReceiver(c.windowsReceiver);
    VorlixGlobal::setMorvaAtvVersion(c.morvaVersion);
    SessionFixture f(c.features);
    EXPECT_TRUE(waitFor([&] {
        // Connection 0 exists only when master control is expected, so its text is looked at only
        // then. The two lines are the opening heartbeat and the client information.
        return f.masterPeer.connections() == (c.masterControl ? 1 : 0) &&
               f.directPeer.connections() == (c.directCast ? 1 : 0) &&
               (!c.masterControl || linesOf(f.masterPeer.received(0)).size() == 2);
    }));
    // Where no connection is expected, the wait above can end at once with a count of 0. Running
    // on for 200 ms gives a wrongly opened channel time to show up before the counts are checked
    // again.
    testsupport::runMainLoopFor(200ms);
    EXPECT_EQ(f.masterPeer.connections(), c.masterControl ? 1 : 0);
    EXPECT_EQ(f.directPeer.connections(), c.directCast ? 1 : 0);
    EXPECT_EQ(f.screen->hasMasterConTimer(), c.masterControl);
    EXPECT_EQ(f.screen->hasDirectCastTimer(), c.directCast);
    // SetUp does not reset these two values, so the test puts them back itself.
    VorlixGlobal::setIsWindowReceiver(false);
    VorlixGlobal::setMorvaAtvVersion(0);
}

// In these rows master control opens exactly where the features contain the bit 0x100000, whatever
// the kind of receiver. Direct cast opens exactly where the receiver is not a Windows one and the
// morva version is 0. The last row shows that the features 0x1000100 alone, with version 0, do not
// keep direct cast shut.
INSTANTIATE_TEST_SUITE_P(Receivers, OpenMatrix,
                         ::testing::Values(OpenCase{"plain", 0x100, false, 0, false, true},
                                           OpenCase{"masterControl", 0x100100, false, 0, true, true},
                                           OpenCase{"windowsMasterControl", 0x100300, true, 0, true, false},
                                           OpenCase{"morvaMasterControl", 0x1100100, false, 1, true, false},
                                           OpenCase{"windowsPlain", 0x300, true, 0, false, false},
                                           OpenCase{"morvaZeroVersion", 0x1000100, false, 0, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channels, HeartbeatAndClientInformationGoOutInTheirExactForm)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 2; }));
    auto lines = linesOf(f.masterPeer.received(0));
    EXPECT_EQ(lines[0], "{  \"heartbeat\" : 0}");
    // Checked on the raw bytes, because the split lines no longer show that a single newline
    // stands between the two messages.
    EXPECT_TRUE(f.masterPeer.received(0).startsWith("{  \"heartbeat\" : 0}\n{  \""));
    const std::string info = pythonJson(lines[1]);
    // The build number is the version's leading number, the version text as it is.
    const BundleInfo bundle = BundleInfo::main();
    // The whole list of fields is compared, so a field added to the message, left out or given
    // another value fails here.
    EXPECT_EQ(info, "clientName='Session Mac';clientType=5;isTouchable=0;reportClientInfo='N';versionCode=" +
                        std::to_string(std::stoll(bundle.version)) + ";versionName='" + bundle.shortVersion +
                        "'");

    // Heartbeat 0 went out when the channel opened, so this tick sends 1. With the counter set to
    // 600000, the next three ticks send 600000, 0 and 1: that is the last number before the count
    // wraps. Together with the two opening lines this makes six.
    ticks(f, 1);
    ConnectSucceedViewController::setMasterConHeartbeatCounter(600000);
    ticks(f, 3);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 6; }));
    lines = linesOf(f.masterPeer.received(0));
    EXPECT_EQ(lines[2], "{  \"heartbeat\" : 1}");
    EXPECT_EQ(lines[3], "{  \"heartbeat\" : 600000}");
    EXPECT_EQ(lines[4], "{  \"heartbeat\" : 0}");
    EXPECT_EQ(lines[5], "{  \"heartbeat\" : 1}");

    // A rename while connected sends the information again; the slash goes out escaped.
    UserDefaults::standard().setString("VorlixMacClientName", "Ann/Bob");
    NotificationCenter::defaultCenter().post("sendClientInformation");
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 7; }));
    lines = linesOf(f.masterPeer.received(0));
    // Two views of one line: the raw text must hold the escaped slash, and the decoded text must
    // give back the name as the user typed it.
    EXPECT_NE(lines[6].find("\"clientName\" : \"Ann\\/Bob\""), std::string::npos) << lines[6];
    EXPECT_NE(pythonJson(lines[6]).find("clientName='Ann/Bob'"), std::string::npos);
}

TEST_F(Channels, ReceiverMessagesChangeWhatTheyNameAndNothingElse)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 2; }));

    // Two messages in one read; the first line also names an invitation and is a heartbeat reply.
    f.masterPeer.send(0,
                      line(R"({"replyHeartbeat":"N","castMode":2,"multiScreen":0,"mirrorMode":1,)"
                           R"("castState":1,"inviteCast":"Someone"})") +
                          line(R"({"replyClientInfo":"N","deviceName":"Big/Room","rotation":90,)"
                               R"("supportMirror":0,"platform":"android","flavor":"b2b","safeMode":true})"));
    // The rotation stands only in the second message, so once it is 90 the first message has been
    // handled too and its values can be checked without another wait.
    ASSERT_TRUE(waitFor([] { return VorlixGlobal::getServerRotation() == 90; }));
    EXPECT_EQ(VorlixGlobal::getCastMode(), 2);
    EXPECT_EQ(VorlixGlobal::getMirrorMode(), 1);
    EXPECT_EQ(VorlixGlobal::getCastState(), 1);
    EXPECT_TRUE(VorlixGlobal::getIsSafeMode());
    EXPECT_EQ(VorlixGlobal::getChoseDevice()->mDevicename(), "Big/Room");
    EXPECT_EQ(f.screen->connectSucceed_connectDeviceName()->text(), "Big/Room");
    EXPECT_EQ(f.screen->supportMirrorType(), 0);
    // Without a host preview the cast button stands alone, centred in its row, 167 above the
    // row band's foot (514 from the top), clear of the preview button below it.
    QWidget* view = f.screen->view();
    const QRect cast = f.screen->connectSucceed_castButton()->geometry();
    EXPECT_EQ(cast.size(), QSize(160, 50));
    EXPECT_TRUE(view->rect().contains(cast)) << cast.x() << "," << cast.y();
    EXPECT_EQ(cast.x(), (view->width() - 160) / 2);
    // The cast button is 50 high, so its top must lie at 297: 514 - (297 + 50) = 167. The foot is
    // computed as y plus height because QRect::bottom() gives one less.
    EXPECT_EQ(514 - (cast.y() + cast.height()), 167);
    EXPECT_FALSE(cast.intersects(f.screen->connectSucceed_ifpButton()->geometry()));

    // A line cut across two reads is joined; its first half stores nothing.
    ticks(f, 1);
    f.masterPeer.send(0, R"({"replyHeartbeat":"N","castMode":4,"multiScreen":1,)");
    // Gives the first half time to arrive, so that the unchanged cast mode below means it was held
    // back and not that it is still on its way.
    testsupport::runMainLoopFor(150ms);
    EXPECT_EQ(VorlixGlobal::getCastMode(), 2);
    ticks(f, 1);
    f.masterPeer.send(0, line(R"("mirrorMode":3,"castState":2})"));
    // castMode 4 was in the first half and the newline came with the second, so this value can
    // appear only if both halves were joined.
    ASSERT_TRUE(waitFor([] { return VorlixGlobal::getCastMode() == 4; }));
    EXPECT_EQ(VorlixGlobal::getMultiScreen(), 1);
    EXPECT_EQ(VorlixGlobal::getMirrorMode(), 3);
    EXPECT_EQ(VorlixGlobal::getCastState(), 2);

    // A heartbeat reply that is not JSON proves the receiver is there and changes no mode.
    ticks(f, 3);
    // Three unanswered ticks bring the count to 3. Without this check, the 0 awaited below could
    // simply be a count that had never risen.
    ASSERT_EQ(f.screen->masterConTimeout(), 3);
    f.masterPeer.send(0, line("replyHeartbeat castMode=0 mirrorMode=0"));
    ASSERT_TRUE(waitFor([&] { return f.screen->masterConTimeout() == 0; }));
    // The count may fall before the rest of the line is dealt with; the short run leaves time for
    // a mode change that must not happen.
    testsupport::runMainLoopFor(50ms);
    EXPECT_EQ(VorlixGlobal::getCastMode(), 4);
    EXPECT_EQ(VorlixGlobal::getMirrorMode(), 3);

    // A file named like a message is a file offer, not the end of the session.
    ticks(f, 1);
    f.masterPeer.send(
        0, line(R"({"requestShareFile":"http://127.0.0.1:8000/x-disconnectClient.pdf",)"
                R"("mime":"application/pdf","name":"x-disconnectClient.pdf"})") +
               line(R"({"replyHeartbeat":"N","castMode":1,"multiScreen":0,"mirrorMode":1,"castState":1})"));
    // The ordinary reply sent behind the offer serves as a marker: once castMode is 1, the offer
    // in front of it has been read, and the session must still be connected.
    ASSERT_TRUE(waitFor([] { return VorlixGlobal::getCastMode() == 1; }));
    EXPECT_EQ(f.list.calls, 0);
    EXPECT_TRUE(VorlixGlobal::getIsConnecting());

    // An information report is answered at once.
    ticks(f, 1);
    f.masterPeer.send(0, line(R"({"reportInfo":"N","deviceName":"Room 9","rotation":180})"));
    // The reply is looked for as a complete line with its newline, since heartbeats share the
    // connection and may stand before it.
    ASSERT_TRUE(waitFor([&] { return f.masterPeer.received(0).contains("{  \"replyInfo\" : \"N\"}\n"); }));
    ASSERT_TRUE(waitFor([] { return VorlixGlobal::getServerRotation() == 180; }));
    EXPECT_EQ(f.screen->connectSucceed_connectDeviceName()->text(), "Room 9");

    // The receiver ends the session: no goodbye goes back, both heartbeats stop.
    ticks(f, 1);
    f.masterPeer.send(0, line(R"({"disconnectClient":"N"})"));
    ASSERT_TRUE(waitFor([&] { return f.list.calls == 1; }));
    EXPECT_FALSE(f.screen->hasMasterConTimer());
    EXPECT_FALSE(f.screen->hasDirectCastTimer());
    // Leaves time for a goodbye to reach the peer, since its absence can be judged only after a
    // while.
    testsupport::runMainLoopFor(200ms);
    EXPECT_FALSE(f.masterPeer.received(0).contains("\"disconnect\""));
    // What still arrives for the ended session changes nothing.
    f.screen->handleMasterControlMessage(MasterControlMessage::parse(R"({"reportInfo":"N","rotation":270})"));
    // The report handed in directly above asks for 270. The 180 from the earlier report stays
    // because the session has already ended.
    EXPECT_EQ(VorlixGlobal::getServerRotation(), 180);
}

TEST_F(Channels, ClientInfoWithHostPreviewPlacesTheCastButtonBesideIt)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 2; }));
    f.masterPeer.send(0,
                      line(R"({"replyClientInfo":"N","deviceName":"Room","rotation":0,"safeMode":false})"));
    ASSERT_TRUE(waitFor([&] { return f.screen->connectSucceed_connectDeviceName()->text() == "Room"; }));
    // The message carries no supportMirror field and the type reads 1, while the test above sends
    // 0 and reads 0: a receiver has to say that it lacks the preview.
    EXPECT_EQ(f.screen->supportMirrorType(), 1);
    // With one: the same centred frame in our one-column layout, above the preview button.
    const QRect cast = f.screen->connectSucceed_castButton()->geometry();
    EXPECT_EQ(cast.x(), (f.screen->view()->width() - 160) / 2);
    EXPECT_EQ(514 - (cast.y() + cast.height()), 167);
    EXPECT_FALSE(cast.intersects(f.screen->connectSucceed_ifpButton()->geometry()));
    EXPECT_FALSE(VorlixGlobal::getIsSafeMode());
}

TEST_F(Channels, OnlyASessionWithMasterControlSaysGoodbyeOnIt)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 2; }));
    f.screen->connectSucceed_disconnectButton()->click();
    ASSERT_TRUE(waitFor([&] { return f.masterPeer.received(0).endsWith("{  \"disconnect\" : \"N\"}\n"); }));
    // With master control present the goodbye goes out there and is not repeated in its other form
    // on the control connection.
    EXPECT_FALSE(f.controlPeer.received(0).contains("sayByebye"));
    // A snapshot of what the first session sent. The second session must not add a byte to it,
    // although the connection is still there to be written to.
    const QByteArray before = f.masterPeer.received(0);

    // The next session's receiver has no master control; the earlier connection is still open.
    VorlixGlobal::getChoseDevice()->setMServer_features(0x100);
    // Ending the first session left the connecting state behind, so it is set again before the
    // second screen is made.
    VorlixGlobal::setIsConnecting(true);
    ListScreen list;
    ConnectSucceedViewController second;
    second.setConnectSucceedDelegate(&list);
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 2; }));
    NotificationCenter::defaultCenter().post("sendClientInformation");
    // The rename notification, a direct request and the disconnect button are the three ways tried
    // here to make the second session write to master control.
    second.sendMasterControl({{"requestCast", 7}});
    second.connectSucceed_disconnectButton()->click();
    EXPECT_EQ(list.calls, 1);
    // Equality, not a search: the second session's goodbye must be the whole text on the control
    // connection, which also shows that the first session put nothing there.
    ASSERT_TRUE(waitFor([&] { return f.controlPeer.received(0) == "sayByebye\r\nSession Mac\r\n\r\n"; }));
    testsupport::runMainLoopFor(200ms);
    EXPECT_EQ(f.masterPeer.received(0), before);
    EXPECT_EQ(f.masterPeer.connections(), 1);
}

TEST_F(Channels, FiveSilentTicksReconnectEvenWhileOtherMessagesArrive)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 2; }));
    ticks(f, 2);
    f.masterPeer.send(0, line(R"({"reportInfo":"N","deviceName":"Room","rotation":90})"));
    ASSERT_TRUE(waitFor([&] { return f.masterPeer.received(0).contains("replyInfo"); }));
    ticks(f, 2);
    // The report between the two pairs of ticks was answered, yet the count runs on from 2 to 4.
    // Ordinary messages do not count as a sign of life here; a heartbeat reply does.
    EXPECT_EQ(f.screen->masterConTimeout(), 4);
    EXPECT_FALSE(f.screen->isMasterConSocketReconnect());
    EXPECT_EQ(f.masterPeer.connections(), 1);

    ticks(f, 1);
    // Looked at straight after the fifth tick, before the main loop runs again, so the attempt is
    // still seen as pending. The wait below then lets it finish, which clears both the flag and
    // the count.
    EXPECT_TRUE(f.screen->isMasterConSocketReconnect());
    EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 1);
    ASSERT_TRUE(waitFor([&] { return !f.screen->isMasterConSocketReconnect(); }));
    EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 0);
    EXPECT_EQ(f.masterPeer.connections(), 2);
    // The new conversation starts over: the tick's own heartbeat, then heartbeat 0 and the
    // client information of the restart.
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(1)).size() == 3; }));
    const auto lines = linesOf(f.masterPeer.received(1));
    EXPECT_EQ(lines[1], "{  \"heartbeat\" : 0}");
    EXPECT_NE(lines[2].find("\"reportClientInfo\" : \"N\""), std::string::npos);
    ticks(f, 1);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(1)).size() == 4; }));
    EXPECT_EQ(linesOf(f.masterPeer.received(1))[3], "{  \"heartbeat\" : 1}");
    EXPECT_TRUE(f.screen->hasMasterConTimer());
}

TEST_F(Channels, FourFailedReconnectsEndTheSessionAndASuccessStartsTheCountAgain)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return f.masterPeer.connections() == 1; }));
    pointMasterControlAt(refusedPort());
    // Five silent ticks make one attempt, so ten make two, both refused, and the count stands at
    // 2.
    ticks(f, 10);
    EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 2);

    // The receiver's service is back for the third attempt.
    pointMasterControlAt(f.masterPeer.port());
    // The third attempt finds the peer listening again. Its success sets the count to 0, so the
    // two failures before it must not count towards the limit later on.
    ticks(f, 5);
    ASSERT_TRUE(waitFor([&] { return !f.screen->isMasterConSocketReconnect(); }));
    EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 0);
    EXPECT_EQ(f.masterPeer.connections(), 2);

    pointMasterControlAt(refusedPort());
    ticks(f, 15);
    // Three failures are one short of the limit. The loop runs for a moment so that a session
    // ended too early would show up in the list's calls.
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 3);
    EXPECT_EQ(f.list.calls, 0);
    ticks(f, 5);
    // The fourth failure in a row ends the session, and the list hears of it once. The checks
    // below make sure that the timer, the count and the flag do not outlive it.
    ASSERT_TRUE(waitFor([&] { return f.list.calls == 1; }));
    EXPECT_FALSE(VorlixGlobal::getIsConnecting());
    EXPECT_FALSE(f.screen->hasMasterConTimer());
    EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 0);
    EXPECT_FALSE(f.screen->isMasterConSocketReconnect());
}

TEST_F(Channels, DuringARecastTheLostChannelNeverEndsTheSession)
{
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return f.masterPeer.connections() == 1; }));
    pointMasterControlAt(refusedPort());
    VorlixGlobal::setIsRecasting(true);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ticks(f, 5);
        // Outside a recast the fourth failure would end the session. Here the count is held at 1
        // over eight attempts, twice that limit, so it never gets there.
        EXPECT_EQ(f.screen->masterConSocketReconnectCount(), 1);
    }
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(f.list.calls, 0);
    // SetUp does not clear this value; left on, it would keep later tests' sessions from ending on
    // a lost channel.
    VorlixGlobal::setIsRecasting(false);
}

TEST_F(Channels, DirectCastHeartbeatCarriesTheSequenceAcrossSessionsAndTheCastStatus)
{
    SessionFixture f(0x100);
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 1; }));
    // The sequence belongs to the class and not to a session, so its start depends on the tests
    // that ran before. Expected numbers are therefore counted from the value read here.
    const int64_t first = ConnectSucceedViewController::directCastSequence();
    f.screen->sendDirectCastHeartBeat();
    f.screen->sendDirectCastHeartBeat();
    ASSERT_TRUE(waitFor([&] { return f.directPeer.received(0).size() >= 2 * 90; }));
    EXPECT_EQ(f.directPeer.received(0).toStdString(), options(first, 0) + options(first + 1, 0));

    f.screen->startCastOperator();
    ASSERT_TRUE(waitFor([&] { return f.screen->isMirroring(); }));
    f.screen->sendDirectCastHeartBeat();
    ASSERT_TRUE(waitFor([&] { return f.directPeer.received(0).contains("Status: 1"); }));
    // Only the end is compared, since the first two heartbeats, with status 0, stand before it on
    // the same connection.
    EXPECT_TRUE(f.directPeer.received(0).endsWith(QByteArray::fromStdString(options(first + 2, 1))));

    f.screen->connectSucceed_disconnectButton()->click();
    EXPECT_FALSE(f.screen->hasDirectCastTimer());
    VorlixGlobal::setIsConnecting(true);
    ConnectSucceedViewController second;
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 2; }));
    second.sendDirectCastHeartBeat();
    ASSERT_TRUE(waitFor([&] { return !f.directPeer.received(1).isEmpty(); }));
    // Three heartbeats went out in the first session, so the second one opens with first + 3
    // instead of starting over. Its status is back to 0 because the cast ended with the session
    // before.
    EXPECT_EQ(f.directPeer.received(1).toStdString(), options(first + 3, 0));
    second.cast_disConnectOperator();
}

TEST_F(Channels, DirectCastAnswersStartAndStopTheCastOnlyWhenThatChangesSomething)
{
    SessionFixture f(0x100);
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 1; }));
    // Answers one heartbeat and waits until the channel has read it.
    auto answer = [&](const char* text) {
        // The heartbeat raises the silence count to 1 and the answer takes it back to 0, which is
        // how the test learns that the text was read. The run at the end leaves time for a cast to
        // start or stop because of it. A failed check in here leaves the lambda, not the whole
        // test.
        f.screen->sendDirectCastHeartBeat();
        ASSERT_EQ(f.screen->directCastTimeout(), 1);
        f.directPeer.send(0, text);
        ASSERT_TRUE(waitFor([&] { return f.screen->directCastTimeout() == 0; }));
        testsupport::runMainLoopFor(50ms);
    };
    // The first thing the receiver sends on a fresh connection is master-control text.
    f.directPeer.send(0, R"({"command":768})");
    testsupport::runMainLoopFor(100ms);
    answer(R"({ "command":768})");
    // Covers two texts: the command sent as the first thing on the connection, and the one with a
    // blank after the brace. Neither may start a cast.
    EXPECT_EQ(f.clientsMade, 0);
    answer(R"(xx{"command":768})");
    // The same command starts a cast with other characters in front of it, so it is found anywhere
    // in the text but must match to the letter.
    EXPECT_EQ(f.clientsMade, 1);
    ASSERT_TRUE(waitFor([&] { return f.screen->isMirroring(); }));
    // No cast panel was made in this session: the session screen stays.
    EXPECT_EQ(f.window.centralWidget(), f.screen->view());
    answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n{\"command\":768}");
    // A start command during a running cast must not make a second client; the one that exists
    // goes on mirroring.
    EXPECT_EQ(f.clientsMade, 1);
    EXPECT_TRUE(f.screen->isMirroring());
    answer(R"({"command":769})");
    EXPECT_FALSE(f.screen->isCast());
    EXPECT_FALSE(VorlixGlobal::getIsCasting());
    // The stop has to reach the receiver as well. Clearing the local state alone would leave the
    // stream's RTSP session open.
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.received(0).contains("TEARDOWN "); }));
    answer(R"({"command":769})");
    EXPECT_EQ(f.clientsMade, 1);
    EXPECT_FALSE(f.screen->isCast());
}

TEST_F(Channels, SilentDirectCastReconnectsAtTicksSevenAndFourteen)
{
    SessionFixture f(0x100);
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 1; }));
    const int64_t first = ConnectSucceedViewController::directCastSequence();
    std::vector<int> connectionsAfter;
    for (int tick = 1; tick <= 15; ++tick) {
        f.screen->sendDirectCastHeartBeat();
        // Lets a new connection be accepted before the next tick, so that the count stored for
        // each tick belongs to that tick.
        testsupport::runMainLoopFor(30ms);
        connectionsAfter.push_back(f.directPeer.connections());
    }
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 3; }));
    // Index 5 is tick six, the last one before the first reconnect.
    EXPECT_EQ(connectionsAfter[5], 1);
    // The fifteen heartbeats split into 6, 7 and 2: ticks 1 to 6, ticks 7 to 13, and ticks 14 and
    // 15. Tick seven carries first + 6 and tick fourteen first + 13, so no number is skipped or
    // sent twice on the way.
    EXPECT_EQ(f.directPeer.received(0).count("OPTIONS "), 6);
    // Each new connection hears the heartbeat of the tick that made it at once.
    ASSERT_TRUE(waitFor([&] { return f.directPeer.received(1).count("OPTIONS ") == 7; }));
    EXPECT_TRUE(f.directPeer.received(1).startsWith(QByteArray::fromStdString(options(first + 6, 0))));
    ASSERT_TRUE(waitFor([&] { return f.directPeer.received(2).count("OPTIONS ") == 2; }));
    EXPECT_TRUE(f.directPeer.received(2).startsWith(QByteArray::fromStdString(options(first + 13, 0))));
    EXPECT_TRUE(f.screen->hasDirectCastTimer());
}

TEST_F(Channels, DisconnectDuringACastSaysGoodbyeBeforeTheTeardown)
{
    // Both peers are declared before the fixture and so destroyed after it: the session never
    // outlives the listeners it talks to.
    StampedPeer master;
    StampedPeer rtsp;
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return f.masterPeer.connections() == 1; }));
    // This session's channel and casts go to the time-stamping peers.
    pointMasterControlAt(master.port());
    // Five silent ticks force the reconnect that moves the channel from the fixture's peer to the
    // stamping one.
    ticks(f, 5);
    ASSERT_TRUE(waitFor([&] { return !f.screen->isMasterConSocketReconnect(); }));
    const uint16_t rtspPort = rtsp.port();
    // The port is captured by value because the factory is kept by the class and may outlive this
    // test's locals.
    ConnectSucceedViewController::setRtspClientFactory([rtspPort](const Device& d) {
        RTSPClient::Options o;
        o.controlPort = rtspPort;
        o.videoPort = 1;
        // Both timeouts are far longer than the test, so neither can end the cast before the
        // button does.
        o.connectTimeout = 600.0;
        o.setupTimeout = 600.0;
        o.cpuBrand = "Intel";
        o.castSourceType = 0;
        // This factory and the next return empty pointers, so the cast runs without sound and
        // without remote control.
        o.makeAudioSession = [](const std::string&, int) { return std::unique_ptr<AudioSession>(); };
        o.makeRemoteController = [](const std::string&) { return std::unique_ptr<RemoteController>(); };
        return std::make_unique<RTSPClient>(d.mHostIp(), std::move(o));
    });
    f.screen->startCastOperator();
    ASSERT_TRUE(waitFor([&] { return rtsp.stampOf("SETUP ") > 0 && f.screen->isMirroring(); }));
    ASSERT_TRUE(waitFor([&] { return master.stampOf("reportClientInfo") > 0; }));

    f.screen->connectSucceed_disconnectButton()->click();
    ASSERT_TRUE(waitFor([&] { return master.stampOf("{  \"disconnect\" : \"N\"}\n") > 0; }));
    ASSERT_TRUE(waitFor([&] { return rtsp.stampOf("TEARDOWN ") > 0; }));
    // The two messages travel on different connections, so their order can be seen only from the
    // arrival stamps. Both stamps have been waited for, so the comparison is not made against a
    // message that has not arrived.
    EXPECT_LT(master.stampOf("{  \"disconnect\" : \"N\"}\n"), rtsp.stampOf("TEARDOWN "));
    EXPECT_EQ(f.list.calls, 1);
}

TEST_F(Channels, HeartbeatRepliesDriveTheCastPanelsFullScreenButton)
{
    // Declared before the fixture, so the display server is still running while the session's
    // widgets are destroyed.
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ready());
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb.display()));
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return linesOf(f.masterPeer.received(0)).size() == 2; }));
    f.masterPeer.send(
        0, line(R"({"replyHeartbeat":"N","castMode":1,"multiScreen":0,"mirrorMode":1,"castState":1})"));
    ASSERT_TRUE(waitFor([] { return VorlixGlobal::getCastMode() == 1; }));

    f.screen->connectSucceed_castButtonClickAction();
    CastViewController* panel = f.screen->castViewController();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(f.clientsMade, 1);
    EXPECT_EQ(f.window.centralWidget(), panel->view());
    // isHidden() tells whether the widget itself was hidden, whether or not its window is on the
    // screen, so it suits a test that shows no window.
    EXPECT_FALSE(panel->cast_fullScreenButton()->isHidden());
    ASSERT_TRUE(waitFor([&] { return f.screen->isMirroring(); }));

    struct Step
    {
        const char* reply;
        bool shown;
        const char* labelKey;
        const char* image;
    };
    // castState picks the text and the image, 2 for cancelling and 1 for full screen. The middle
    // step differs from the first only in multiScreen, which hides the button and its label but
    // leaves text and image as they were.
    const Step steps[] = {
        {R"({"replyHeartbeat":"N","castMode":1,"multiScreen":0,"mirrorMode":1,"castState":2})", true,
         "ConnectSucceed_CancelFullScreenLabel", "connected_control_cancel_full_btn_normal"},
        {R"({"replyHeartbeat":"N","castMode":1,"multiScreen":1,"mirrorMode":1,"castState":2})", false,
         "ConnectSucceed_CancelFullScreenLabel", "connected_control_cancel_full_btn_normal"},
        {R"({"replyHeartbeat":"N","castMode":1,"multiScreen":0,"mirrorMode":1,"castState":1})", true,
         "ConnectSucceed_FullScreenLabel", "ic_main_control_screen_full_normal"},
    };
    for (const Step& step : steps) {
        ticks(f, 1);
        f.masterPeer.send(0, line(step.reply));
        // Both conditions are needed: the label's text is the same in the first two steps, so
        // waiting for it alone would end the second step before its reply was read.
        ASSERT_TRUE(waitFor([&] {
            return panel->cast_fullScreenLabel()->text() == Localized::text(step.labelKey) &&
                   panel->cast_fullScreenButton()->isHidden() == !step.shown;
        })) << step.reply;
        EXPECT_EQ(panel->cast_fullScreenLabel()->isHidden(), !step.shown);
        EXPECT_EQ(panel->cast_fullScreenButton()->property("imageName").toString(), step.image);
    }

    // A new name reaches the panel too.
    ticks(f, 1);
    f.masterPeer.send(0, line(R"({"replyClientInfo":"N","deviceName":"<b>Hall</b>","rotation":0})"));
    ASSERT_TRUE(waitFor([&] { return panel->cast_connectDeviceName()->text() == "<b>Hall</b>"; }));
    // The name comes from the receiver. Plain text shows the tags as typed; with automatic
    // detection QLabel could take them for formatting.
    EXPECT_EQ(panel->cast_connectDeviceName()->textFormat(), Qt::PlainText);
    // The cast is ended while DISPLAY still names the running server.
    f.screen->cast_disConnectOperator();
    qunsetenv("DISPLAY");
}

TEST_F(Channels, WhatTheChannelsReadAfterTheSessionEndedChangesNothing)
{
    // The connections stay open after the session (the list lets go of them later): a start
    // command or a second goodbye arriving then must not reach the ended session.
    SessionFixture f(0x100100);
    ASSERT_TRUE(waitFor([&] { return f.directPeer.connections() == 1 && f.masterPeer.connections() == 1; }));
    // The first text on a fresh direct-cast connection cannot start a cast. This answer uses up
    // that first place; otherwise the late command would be ignored for the wrong reason and the
    // test would show nothing.
    f.directPeer.send(0, "RTSP/1.0 200 OK\r\n\r\n");
    testsupport::runMainLoopFor(100ms);
    f.screen->sendDirectCastHeartBeat();
    ticks(f, 1);
    f.screen->connectSucceed_disconnectButton()->click();
    ASSERT_EQ(f.list.calls, 1);
    ASSERT_EQ(f.screen->directCastTimeout(), 1);

    f.directPeer.send(0, R"({"command":768})");
    f.masterPeer.send(0, line(R"({"disconnectClient":"N"})"));
    // Clicking disconnect left the count at 1. Its fall to 0 shows that the late command was in
    // fact read on the open connection, so the checks below are about text that arrived and was
    // refused.
    ASSERT_TRUE(waitFor([&] { return f.screen->directCastTimeout() == 0; }));
    testsupport::runMainLoopFor(200ms);
    EXPECT_EQ(f.clientsMade, 0);
    EXPECT_FALSE(f.screen->isCast());
    // Still the one call from the button: the receiver's late goodbye must not report the end a
    // second time.
    EXPECT_EQ(f.list.calls, 1);
}
