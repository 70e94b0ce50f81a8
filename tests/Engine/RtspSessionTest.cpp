/*
 * Runs RTSPClient over real loopback sockets against a Python receiver whose arguments select how
 * it behaves. The receiver prints its ports and then a line for each event, and the tests wait for
 * those lines while the main loop drives the client. The fixture records status codes, their times
 * and the audio ports asked for, and most checks compare these whole lists. Tests that count
 * requests rely on the shared CSeq numbering: the two SETUPs take 1 and 2, and the heartbeat
 * OPTIONS start at 3.
 */
#include "Audio/AudioSession.h"
#include "Platform/AsyncSocket.h"
#include "Platform/AudioCapture.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "PlistCheck.h"
#include "RemoteControl/RemoteController.h"
#include "Rtsp/RTSPClient.h"
#include "support/MainLoop.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The scripted receiver (tests/Engine/servers/rtsp_loopback_server.py) on 127.0.0.1.
class ScriptedReceiver
{
public:
    // Returns once the script has announced its ports, or after 10 seconds with controlPort still
    // 0.
    explicit ScriptedReceiver(QStringList args)
    {
        const QString script =
            QStringLiteral(VORLIX_TEST_SOURCE_DIR) + "/tests/Engine/servers/rtsp_loopback_server.py";
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start("/usr/bin/python3", QStringList{script} + args);
        proc_.waitForStarted();
        testsupport::runMainLoopUntil([this] { return controlPort != 0; }, 10000ms);
    }
    ~ScriptedReceiver()
    {
        // End of input is the script's chance to leave by itself; after 2 seconds it is killed, so
        // no receiver outlives its test.
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(2000)) {
            proc_.kill();
            proc_.waitForFinished(2000);
        }
    }
    // Succeeds at once for a line that came earlier, since lines keeps everything printed so far.
    bool waitForLine(const QString& line, std::chrono::milliseconds t = 10000ms)
    {
        return testsupport::runMainLoopUntil([&] { return lines.contains(line); }, t);
    }
    // Without running the main loop: the client must not see anything meanwhile.
    bool waitForLineBlocking(const QString& line)
    {
        const auto deadline = Clock::now() + 10s;
        while (!lines.contains(line) && Clock::now() < deadline) {
            // Waits on this process object alone, so socket events of the client stay queued. The
            // 100 ms steps let the deadline be checked between reads.
            proc_.waitForReadyRead(100);
            readLines();
        }
        return lines.contains(line);
    }
    void send(const char* command) { proc_.write(command); }

    uint16_t controlPort = 0;
    uint16_t videoPort = 0;
    QStringList lines;

private:
    void readLines()
    {
        // Takes complete lines only; a partly received line stays in the process buffer until its
        // end arrives.
        while (proc_.canReadLine()) {
            const QString l = QString::fromUtf8(proc_.readLine()).trimmed();
            if (l.startsWith("ports ")) {
                const auto parts = l.split(' ');
                // "ports 5000 5001" sets controlPort to 5000 and videoPort to 5001. A missing
                // field reads as 0, which the constructor's wait treats as not ready.
                controlPort = uint16_t(parts.value(1).toUInt());
                videoPort = uint16_t(parts.value(2).toUInt());
            } else {
                lines << l;
            }
        }
    }
    // Declared last, so it is destroyed first, while the members its output handler writes to
    // still exist.
    QProcess proc_;
};

// Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back. The
// socket never listens and is closed, so a connect to that port is refused.
uint16_t closedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

class RtspSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Private user defaults, set before their first use in this process.
        static QTemporaryDir config;
        setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
        unsetenv("DISPLAY");
        // The static directory serves every test in the process, so values left by an earlier
        // test, such as ExactRequestBytes, must be reset here.
        UserDefaults::standard().remove("VorlixMacClientName");
        UserDefaults::standard().setInteger("kKeepScreenRatioKey", 0);
    }

    // The callbacks hold a pointer to the fixture, so a client must not outlive it; the tests keep
    // theirs in a local variable. The audio factory notes the port and returns no session, and the
    // remote controller factory returns none either, so no real audio or remote control is needed.
    std::unique_ptr<RTSPClient> makeClient(uint16_t control, uint16_t video, int source = 0)
    {
        RTSPClient::Options o;
        o.controlPort = control;
        o.videoPort = video;
        o.cpuBrand = "Intel";
        o.castSourceType = source;
        o.makeAudioSession = [this](const std::string&, int port) {
            audioPorts.push_back(port);
            return std::unique_ptr<AudioSession>();
        };
        o.makeRemoteController = [](const std::string&) { return std::unique_ptr<RemoteController>(); };
        auto c = std::make_unique<RTSPClient>("127.0.0.1", std::move(o));
        c->setMonitorCallback([this](int code) {
            // Recorded before onStatus runs, because onStatus may stop or even give away the
            // client.
            statuses.push_back(code);
            times.push_back(Clock::now());
            if (onStatus)
                onStatus(code);
        });
        return c;
    }

    std::vector<int> statuses;
    std::vector<Clock::time_point> times;
    std::vector<int> audioPorts;
    std::function<void(int)> onStatus;
};

using Codes = std::vector<int>;

} // namespace

TEST_F(RtspSession, RefusedGivesConnectFailed)
{
    auto c = makeClient(closedPort(), closedPort());
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return !c->isBusy(); }, 5000ms);
    // Keeps the loop going after the client has finished, so that a second status would show up
    // and break the comparison.
    testsupport::runMainLoopFor(200ms);
    EXPECT_EQ(statuses, Codes({-1}));
    EXPECT_FALSE(c->isBusy());
}

TEST_F(RtspSession, ConnectTimeoutGivesMinusSixAndKeepsTheSocket)
{
    ScriptedReceiver r({"--mode", "backlog-full"});
    ASSERT_NE(r.controlPort, 0);
    auto c = makeClient(r.controlPort, closedPort());
    const auto start = Clock::now();
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return !statuses.empty(); }, 8000ms);
    testsupport::runMainLoopFor(300ms);
    EXPECT_EQ(statuses, Codes({-6}));
    ASSERT_FALSE(times.empty());
    // Only the lower bound is measured here; the 8 second wait above serves as the upper one.
    EXPECT_GE(times[0] - start, 3500ms);
    // Unlike a refused connect, the timeout reports its code but leaves the client busy.
    EXPECT_TRUE(c->isBusy());
}

TEST_F(RtspSession, StopWhileConnectingCancelsTheConnect)
{
    ScriptedReceiver r({"--mode", "backlog-full"});
    auto c = makeClient(r.controlPort, closedPort());
    c->startMrror();
    testsupport::runMainLoopFor(100ms);
    c->stopMirror();
    // Waits well past the 3500 ms after which the previous test accepts a -6, so a timer that
    // survived the stop would be noticed.
    testsupport::runMainLoopFor(5000ms);
    EXPECT_EQ(statuses, Codes());
    EXPECT_FALSE(c->isBusy());
}

TEST_F(RtspSession, ReceiverClosingGivesFailedThenServerExit)
{
    ScriptedReceiver r({"--mode", "close-on-options"});
    auto c = makeClient(r.controlPort, r.videoPort);
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return statuses.size() >= 3; }, 8000ms);
    testsupport::runMainLoopFor(300ms);
    // The lost connection is reported twice, first as -1 and then as -7; the test below shows that
    // a stop in time leaves only the -7.
    EXPECT_EQ(statuses, Codes({0, -1, -7}));
    EXPECT_TRUE(r.lines.contains("video-connected"));
    EXPECT_FALSE(c->isBusy());
}

// No-delay that cannot be switched on is written to the console, and the session goes on.
TEST_F(RtspSession, NoDelayFailureIsWrittenAndTheSessionGoesOn)
{
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "no-delay fails" : "no-delay on");
        // Started before stderr is captured: the receiver's forwarded errors keep going to the
        // real console and cannot mix with the text searched below.
        ScriptedReceiver r({"--mode", "hold-audio"});
        // Both passes share one fixture, so the codes of the first must not satisfy the wait of
        // the second.
        statuses.clear();
        AsyncSocket::setNoDelayFailsForTesting(fails);
        testing::internal::CaptureStderr();
        auto c = makeClient(r.controlPort, r.videoPort);
        c->startMrror();
        testsupport::runMainLoopUntil([&] { return !statuses.empty(); }, 8000ms);
        // The switch is static, so it is put back before the first ASSERT, which could leave the
        // test early and affect later ones.
        AsyncSocket::setNoDelayFailsForTesting(false);
        const std::string console = testing::internal::GetCapturedStderr();
        // Comparing with fails checks both directions: the message appears in the failing pass and
        // is absent in the other.
        EXPECT_EQ(console.find("quen,tcp nodelay fail....") != std::string::npos, fails) << console;
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), 0) << "connected all the same";
        EXPECT_TRUE(r.waitForLine("request SETUP 1")) << "and the SETUP follows";
        c->stopMirror();
        testsupport::runMainLoopFor(100ms);
    }
}

TEST_F(RtspSession, StopThenReceiverCloseGivesServerExitAlone)
{
    ScriptedReceiver r({"--mode", "hold-audio"});
    auto c = makeClient(r.controlPort, r.videoPort);
    c->startMrror();
    // SETUP 2 is the audio request, so by now the client is connected and has had its first
    // answer.
    ASSERT_TRUE(r.waitForLine("request SETUP 2"));
    // The receiver closes while the program is busy; the stop comes before the close is handled.
    r.send("close\n");
    ASSERT_TRUE(r.waitForLineBlocking("closed"));
    // Gives the close time to reach the client's socket. The main loop still does not run, so the
    // client has not handled it when stopMirror() is called.
    QThread::msleep(300);
    c->stopMirror();
    testsupport::runMainLoopUntil([&] { return !c->isBusy(); }, 5000ms);
    testsupport::runMainLoopFor(200ms);
    // The same close without a stop gives 0, -1, -7; stopping first removes the -1.
    EXPECT_EQ(statuses, Codes({0, -7}));
}

TEST_F(RtspSession, UnansweredHeartbeatsGiveMinusEightThenFailed)
{
    ScriptedReceiver r({"--mode", "silent-options"});
    auto c = makeClient(r.controlPort, r.videoPort);
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return statuses.size() >= 3; }, 12000ms);
    testsupport::runMainLoopFor(300ms);
    EXPECT_EQ(statuses, Codes({0, -8, -1}));
    ASSERT_GE(times.size(), 2u);
    // Measured from the connected status to the -8, with room on both sides for timer drift and a
    // loaded machine.
    EXPECT_GE(times[1] - times[0], 5500ms);
    EXPECT_LE(times[1] - times[0], 8500ms);
    // Six OPTIONS were sent, no seventh.
    EXPECT_TRUE(r.lines.contains("request OPTIONS 8"));
    // The SETUPs used CSeq 1 and 2, so six heartbeats run from 3 to 8, and 9 would be the seventh.
    EXPECT_FALSE(r.lines.contains("request OPTIONS 9"));
}

TEST_F(RtspSession, CallbackThatStopsOnMinusEightEndsThere)
{
    ScriptedReceiver r({"--mode", "silent-options"});
    auto c = makeClient(r.controlPort, r.videoPort);
    RTSPClient* raw = c.get();
    // Calls back into the client while it is still reporting -8. The -1 that follows in the
    // previous test must then not come.
    onStatus = [&](int code) {
        if (code == -8)
            raw->stopMirror();
    };
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return !c->isBusy(); }, 12000ms);
    testsupport::runMainLoopFor(500ms);
    EXPECT_EQ(statuses, Codes({0, -8}));
}

TEST_F(RtspSession, ReleasedInsideItsCallback)
{
    ScriptedReceiver r({"--mode", "silent-options"});
    auto c = makeClient(r.controlPort, r.videoPort);
    onStatus = [&](int code) {
        // Moving the pointer out leaves c null, which is what the loop below waits for. From here
        // on the test must not use c.
        if (code == -8)
            RTSPClient::release(std::move(c));
    };
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return c == nullptr; }, 12000ms);
    // Time for any work still queued for the released client to run; a late status or a crash
    // would show here.
    testsupport::runMainLoopFor(500ms);
    EXPECT_EQ(statuses, Codes({0, -8}));
}

TEST_F(RtspSession, UnansweredSetupIsReportedLikeALostHeartbeat)
{
    ScriptedReceiver r({"--mode", "never-answer"});
    auto c = makeClient(r.controlPort, r.videoPort);
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return statuses.size() >= 3; }, 10000ms);
    // The codes match those for silent heartbeats, although the first SETUP was never answered and
    // no heartbeat phase was reached.
    EXPECT_EQ(statuses, Codes({0, -8, -1}));
    ASSERT_GE(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 5500ms);
    // The video connection is not opened while the first SETUP has no answer.
    EXPECT_FALSE(r.lines.contains("video-connected"));
}

TEST_F(RtspSession, AudioSetupAnswersOverTheWire)
{
    struct Case
    {
        QStringList args;
        std::vector<int> ports;
    };
    // The expected list holds the ports passed to the audio factory. {0} means a stream was
    // present without a port and a session was still asked for; an empty list means the factory
    // was not called at all.
    const std::vector<Case> cases = {
        {{"--audio-answer", "port", "--data-port", "6123"}, {6123}},
        {{"--audio-answer", "no-port"}, {0}},
        {{"--audio-answer", "empty-streams"}, {}},
        {{"--audio-answer", "none"}, {}},
        // Split across two reads: the first part alone is the answer (its body is cut short).
        {{"--audio-answer", "port", "--split-audio-answer"}, {}},
    };
    for (const auto& k : cases) {
        // The fixture is shared by all the cases, so what the previous client recorded is dropped
        // first.
        audioPorts.clear();
        statuses.clear();
        ScriptedReceiver r(k.args);
        auto c = makeClient(r.controlPort, r.videoPort);
        c->startMrror();
        // The heartbeat starts whatever the answer held.
        EXPECT_TRUE(r.waitForLine("request OPTIONS 4")) << k.args.join(' ').toStdString();
        // OPTIONS 4 is the second heartbeat, sent after the audio answer was dealt with, so an
        // empty list here means no session rather than one not yet requested.
        EXPECT_EQ(audioPorts, k.ports) << k.args.join(' ').toStdString();
        c->stopMirror();
        testsupport::runMainLoopUntil([&] { return !c->isBusy(); }, 3000ms);
        EXPECT_EQ(statuses.front(), 0);
    }
}

TEST_F(RtspSession, HintsInOptionsAnswersArePosted)
{
    std::vector<QVariantMap> posted;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "changeEncoderAttributeRelated", nullptr,
        [&](const Notification& n) { posted.push_back(n.userInfo); });
    // Mixes a width given as text with a height given as a number, and leaves out the bitrate, to
    // show that the whole path from socket to notification accepts both forms.
    ScriptedReceiver r({"--options-body", R"({"casting_win_width":"1280","casting_win_height":720,)"
                                          R"("Framerate":-5,"feature":1,"idr_req":0})"});
    auto c = makeClient(r.controlPort, r.videoPort);
    c->startMrror();
    testsupport::runMainLoopUntil([&] { return !posted.empty(); }, 5000ms);
    // Stops here if nothing was posted, since posted[0] below needs an element.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].value("encoder_width").toString(), "1280");
    EXPECT_EQ(posted[0].value("encoder_height").toString(), "720");
    // The Framerate of -5 is raised to the lower limit of 20 instead of being refused.
    EXPECT_EQ(posted[0].value("encoder_fps").toString(), "20");
    EXPECT_EQ(posted[0].value("encoder_bitrate").toString(), "0");
    c->stopMirror();
    testsupport::runMainLoopUntil([&] { return !c->isBusy(); }, 3000ms);
}

namespace {

struct Request
{
    std::string head;
    std::vector<uint8_t> body;
};

// Rebuilds the requests from a JSON array of hex strings. The pieces are joined first, so it does
// not matter how the receiver's reads happened to cut the stream.
std::vector<Request> recordedRequests(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    std::string all;
    for (const auto& v : QJsonDocument::fromJson(f.readAll()).array())
        all += QByteArray::fromHex(v.toString().toLatin1()).toStdString();
    std::vector<Request> out;
    size_t pos = 0;
    while (pos < all.size()) {
        // A request head ends at the first blank line; the four bytes of that marker are kept as
        // part of the head.
        const size_t end = all.find("\r\n\r\n", pos);
        if (end == std::string::npos)
            break;
        Request r;
        r.head = all.substr(pos, end + 4 - pos);
        size_t len = 0;
        // "Content-Length: " is 16 characters long, so the number starts at at + 16. A head
        // without it, such as OPTIONS, has a body of length 0.
        if (auto at = r.head.find("Content-Length: "); at != std::string::npos)
            len = std::stoul(r.head.substr(at + 16));
        r.body.assign(all.begin() + long(end + 4), all.begin() + long(end + 4 + len));
        out.push_back(r);
        // With a head ending at end + 4 and a length of 44, the next request starts at end + 48.
        pos = end + 4 + len;
    }
    return out;
}

// Also checks that the body is a binary plist. A missing or empty streams array gives an empty
// object, which then fails the caller's comparison.
QJsonObject firstStream(const std::vector<uint8_t>& body)
{
    bool ok = false;
    const QJsonObject o = decodeWithPlistlib(body, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(o.value("format").toString(), "bin");
    return o.value("root").toObject().value("streams").toArray().at(0).toObject();
}

} // namespace

TEST_F(RtspSession, ExactRequestBytes)
{
    struct Case
    {
        int aspect;
        const char* name; // nullptr: no "VorlixMacClientName"
        int source;
    };
    // The two cases between them cover both aspect values, a stored and an absent client name, and
    // both cast sources.
    for (const Case k : {Case{0, "Room Mac", 0}, Case{1, nullptr, 1}}) {
        UserDefaults::standard().setInteger("kKeepScreenRatioKey", k.aspect);
        if (k.name)
            UserDefaults::standard().setString("VorlixMacClientName", k.name);
        else
            UserDefaults::standard().remove("VorlixMacClientName");
        QTemporaryDir dir;
        const QString rec = dir.filePath("requests.json");
        ScriptedReceiver r({"--record", rec});
        auto c = makeClient(r.controlPort, r.videoPort, k.source);
        c->startMrror();
        ASSERT_TRUE(r.waitForLine("request OPTIONS 4"));
        // Sent right after the second heartbeat so that it takes CSeq 5; a third heartbeat in
        // between would shift the numbers expected below.
        c->sendScreenChange();
        ASSERT_TRUE(r.waitForLine("request SET_PARAMETER 5"));
        c->stopMirror();
        ASSERT_TRUE(r.waitForLine("request TEARDOWN 6"));
        testsupport::runMainLoopUntil([&] { return !c->isBusy(); }, 3000ms);

        const auto reqs = recordedRequests(rec);
        // Exactly six: two SETUPs, two OPTIONS, one SET_PARAMETER and one TEARDOWN.
        ASSERT_EQ(reqs.size(), 6u);
        // Carries the closing blank line as well, so it has to come last in every expected head.
        const std::string ua = "User-Agent: Vorlix (Vorlix 1.0)\r\n\r\n";
        const std::string a = "AspectRatio: " + std::to_string(k.aspect) + "\r\n";
        // AspectRatio belongs to the first SETUP and to SET_PARAMETER only. The audio SETUP,
        // OPTIONS and TEARDOWN must be sent without it.
        EXPECT_EQ(reqs[0].head, "SETUP rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 1\r\n" + a +
                                    "Content-Length: " + std::to_string(reqs[0].body.size()) + "\r\n" + ua);
        EXPECT_EQ(reqs[1].head, "SETUP rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 2\r\nContent-Length: " +
                                    std::to_string(reqs[1].body.size()) + "\r\n" + ua);
        EXPECT_EQ(reqs[2].head, "OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 3\r\n" + ua);
        EXPECT_EQ(reqs[3].head, "OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 4\r\n" + ua);
        EXPECT_EQ(reqs[4].head, "SET_PARAMETER rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 5\r\n" + a + ua);
        EXPECT_EQ(reqs[5].head, "TEARDOWN rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 6\r\nContent-Length: " +
                                    std::to_string(reqs[5].body.size()) + "\r\n" + ua);

        const QJsonObject video = firstStream(reqs[0].body);
        EXPECT_EQ(video.value("type").toInt(), 110);
        // The decoder wraps booleans, so a plain integer 1 in the plist would not pass as true.
        EXPECT_EQ(video.value("MacOSXStream").toObject().value("$bool").toBool(), true);
        EXPECT_EQ(video.value("showKeyboardMenu").toObject().value("$bool").toBool(), true);
        // Without a stored name the client sends the login name.
        const std::string expectedName = k.name ? k.name : SystemInfo::loginName();
        EXPECT_EQ(
            QByteArray::fromHex(video.value("machine_name").toObject().value("$data").toString().toLatin1())
                .toStdString(),
            expectedName);
        // The key must be absent for source 0, not merely zero.
        EXPECT_EQ(video.contains("extend_screen"), k.source == 1);
        if (k.source == 1) {
            EXPECT_EQ(video.value("extend_screen").toInt(), 1);
        }
        const QJsonObject audio = firstStream(reqs[1].body);
        // Whole objects are compared, so an extra key would fail too.
        EXPECT_EQ(audio, (QJsonObject{{"type", 96}, {"audioFormat", 16777216}}));
        // The teardown names type 110, the type used for the video stream in the first SETUP.
        EXPECT_EQ(firstStream(reqs[5].body), (QJsonObject{{"type", 110}}));
    }
}
