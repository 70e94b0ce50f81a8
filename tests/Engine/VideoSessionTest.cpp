/*
 * Runs the two mirror session classes against a private X server and a Python process that
 * receives the stream, then judges them by the text lines that process prints. The fixture shares
 * one X server across the suite, and a test typically gives a session the reader's port, starts it
 * and pumps the main loop until enough messages have come. Reader output and session timers move
 * only while the loop is pumped, so a check made without pumping sees the state just after a call.
 * Virtual displays are also tested without a session. Safe mode and DISPLAY are process-wide, so
 * tests put them back.
 */
#include "Mirror/VideoSession.h"

#include "Mirror/VideoDisplaySession.h"
#include "PrivateXvfb.h"
#include "Toolbox/VorlixGlobal.h"
#include "VXVirtualExtendDisplay/VXVirtualExtendDisplay.h"
#include "support/MainLoop.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// tests/Engine/servers/mirror_reader.py: one mirror stream on 127.0.0.1.
class MirrorReader
{
public:
    // Returns once the script has printed its port or ten seconds have passed; in the second case
    // port stays 0.
    MirrorReader()
    {
        // Output can arrive in pieces, so only whole lines are taken. "port 40123" sets port to
        // 40123 by skipping five characters; other lines are kept in the order they came.
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
            while (proc_.canReadLine()) {
                const QString l = QString::fromUtf8(proc_.readLine()).trimmed();
                if (l.startsWith("port "))
                    port = uint16_t(l.mid(5).toUInt());
                else
                    lines << l;
            }
        });
        // The script's error output goes to the test's own, so a Python traceback shows in the log
        // and is not parsed as a line.
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start("/usr/bin/python3",
                    {QStringLiteral(VORLIX_TEST_SOURCE_DIR) + "/tests/Engine/servers/mirror_reader.py"});
        testsupport::runMainLoopUntil([this] { return port != 0; }, 10000ms);
    }
    ~MirrorReader()
    {
        // Closing the input lets the script end by itself within two seconds. The last wait
        // collects a killed process and returns at once if it has already ended.
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(2000))
            proc_.kill();
        proc_.waitForFinished(2000);
    }
    // Leaves out status lines such as "connected" and "peer-closed", so index 0 is the first
    // message received.
    QStringList messages() const { return lines.filter(QRegularExpression("^msg ")); }
    void send(const char* c) { proc_.write(c); }

    uint16_t port = 0;
    QStringList lines;

private:
    // Declared last and so destroyed first: its output handler writes to port and lines, which
    // must still exist then.
    QProcess proc_;
};

class VideoSessions : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, because XDG_CONFIG_HOME goes on naming this folder after the function has
        // returned.
        static QTemporaryDir config;
        setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
        xvfb = new PrivateXvfb;
        ok = xvfb->start();
    }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override
    {
        // A failed start of the X server is only noted in the suite's setup; here it fails each
        // test before its body runs.
        ASSERT_TRUE(ok);
        // A test that leaves early through an ASSERT may not have switched safe mode off again.
        VorlixGlobal::setIsSafeMode(false);
    }

    static MirrorVideoSession::Options opts(uint16_t port, int source = 0)
    {
        MirrorVideoSession::Options o;
        o.port = port;
        o.castSourceType = source;
        return o;
    }

    static inline PrivateXvfb* xvfb = nullptr;
    static inline bool ok = false;
};

} // namespace

TEST_F(VideoSessions, FittedSizesOfBothClasses)
{
    // startMrror is not called here, so the sizes and rates come from construction alone.
    VideoDisplaySession d("127.0.0.1", opts(1));
    EXPECT_EQ(d.screenWidth(), 1920);
    EXPECT_EQ(d.screenHeight(), 1080);
    EXPECT_EQ(d.fps(), 20);
    EXPECT_EQ(d.bitrate(), 0);
    VideoSession v("127.0.0.1", opts(1, 1));
    // The height is fitted to 1080 and the width follows the display's shape: 2560 * 1080 / 1600 =
    // 1728.
    EXPECT_EQ(v.screenWidth(), 1728); // the 2560x1600 virtual display
    EXPECT_EQ(v.screenHeight(), 1080);
}

TEST_F(VideoSessions, ConfigurationFirstThenFramesPauseAndSafeMode)
{
    MirrorReader r;
    VideoDisplaySession s("127.0.0.1", opts(r.port));
    s.startMrror();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= 5; }, 5000ms));
    auto msgs = r.messages();
    EXPECT_TRUE(msgs[0].startsWith("msg 0100 ")) << msgs[0].toStdString();
    // The fourth field is the payload in hex: the start code 00000001, then 0x67, whose low five
    // bits are 7, the H.264 type of a sequence parameter set.
    EXPECT_TRUE(msgs[0].section(' ', 3).startsWith("0000000167")) << msgs[0].toStdString(); // SPS first
    EXPECT_TRUE(msgs[1].startsWith("msg 0101 ")) << msgs[1].toStdString();
    EXPECT_EQ(msgs.filter("msg 0100").size(), 1); // no key frame was asked for since

    s.setPauseCast(true);
    // Frames already on their way get 300 ms to arrive before the count is taken. At 20 frames a
    // second the next 700 ms would add about 14 if the pause did not hold.
    testsupport::runMainLoopFor(300ms);
    const qsizetype atPause = r.messages().size();
    testsupport::runMainLoopFor(700ms);
    EXPECT_EQ(r.messages().size(), atPause);
    EXPECT_TRUE(s.isBusy());

    // Safe mode: frames go as 0x0103 and the receiver's inverse gives back the start code.
    VorlixGlobal::setIsSafeMode(true);
    s.setPauseCast(false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= atPause + 3; }, 3000ms));
    // The newest message is examined, so a frame left from before the switch cannot decide the
    // result.
    const QString last = r.messages().last();
    EXPECT_TRUE(last.startsWith("msg 0103 ")) << last.toStdString();
    EXPECT_TRUE(last.section(' ', 3).startsWith("00000001")) << last.toStdString();
    VorlixGlobal::setIsSafeMode(false);
    s.stopMirror();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !s.isBusy(); }, 3000ms));
}

TEST_F(VideoSessions, KeyFrameIntervalAndHints)
{
    MirrorReader r;
    VideoDisplaySession s("127.0.0.1", opts(r.port));
    s.startMrror();
    ASSERT_TRUE(r.port && testsupport::runMainLoopUntil([&] { return r.messages().size() >= 2; }, 5000ms));
    // Equal to the running values: nothing restarts.
    s.changeEncoderAttributeRelated({{"encoder_width", "1920"},
                                     {"encoder_height", "1080"},
                                     {"encoder_fps", "20"},
                                     {"encoder_bitrate", "0"}});
    EXPECT_FALSE(s.isRestartPending());
    // A key frame every 500 ms, each after a codec configuration.
    s.changeEncoderAttributeRelated({{"encoder_i_interval", "500"}});
    const qsizetype before = r.messages().filter("msg 0100").size();
    testsupport::runMainLoopFor(2200ms);
    const qsizetype configs = r.messages().filter("msg 0100").size() - before;
    // 2200 ms hold four full intervals of 500 ms; the range leaves room for timer drift and for a
    // configuration caused by the change itself.
    EXPECT_GE(configs, 3);
    EXPECT_LE(configs, 6);
    // A new size restarts the capture 0.05 s later.
    s.changeEncoderAttributeRelated({{"encoder_width", "1280"},
                                     {"encoder_height", "720"},
                                     {"encoder_fps", "30"},
                                     {"encoder_i_interval", "0"}});
    // Checked without pumping the loop: the change stops the capture and takes over the new values
    // at once, and capturing resumes later.
    EXPECT_TRUE(s.isRestartPending());
    EXPECT_FALSE(s.isCapturing());
    EXPECT_EQ(s.screenWidth(), 1280);
    EXPECT_EQ(s.screenHeight(), 720);
    EXPECT_EQ(s.fps(), 30);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return s.isCapturing(); }, 1000ms));
    s.stopMirror();
}

TEST_F(VideoSessions, RestartIsCancelledByACloseInsideTheWindow)
{
    // The restart is cut off in two ways: by a close coming from the reader, or by the caller's
    // own stopMirror.
    for (const bool byStop : {false, true}) {
        MirrorReader r;
        VideoDisplaySession s("127.0.0.1", opts(r.port));
        std::vector<int> codes;
        s.setMonitorCallback([&](int c) { codes.push_back(c); });
        s.startMrror();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= 2; }, 5000ms));
        s.changeEncoderAttributeRelated(
            {{"encoder_width", "1280"}, {"encoder_height", "720"}, {"encoder_fps", "20"}});
        ASSERT_TRUE(s.isRestartPending());
        if (byStop) {
            s.stopMirror();
        } else {
            r.send("close\n");
            ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !s.isBusy(); }, 3000ms));
        }
        EXPECT_FALSE(s.isRestartPending());
        // 300 ms is six times the restart delay, so a restart that was not cancelled would show by
        // now.
        testsupport::runMainLoopFor(300ms);
        EXPECT_FALSE(s.isCapturing()) << "byStop " << byStop;
        // Only the close from the far side is reported, as a single -1; stopping it oneself
        // reports nothing.
        EXPECT_EQ(codes, byStop ? std::vector<int>{} : std::vector<int>{-1});
    }
}

TEST_F(VideoSessions, StillScreenKeepsTheFrameRateByRepeating)
{
    MirrorReader r;
    VideoDisplaySession s("127.0.0.1", opts(r.port));
    s.startMrror();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= 2; }, 5000ms));
    // Lets the start settle, so that only steady repeats are counted.
    testsupport::runMainLoopFor(500ms);
    qsizetype before = r.messages().size();
    testsupport::runMainLoopFor(2000ms);
    const qsizetype at20 = r.messages().size() - before;
    EXPECT_GE(at20, 24); // about 20 a second from the repeat timer alone
    EXPECT_LE(at20, 44);
    s.changeEncoderAttributeRelated(
        {{"encoder_width", "1920"}, {"encoder_height", "1080"}, {"encoder_fps", "30"}});
    // Covers the restart delay and the first messages of the new capture, which would blur the
    // count.
    testsupport::runMainLoopFor(800ms);
    before = r.messages().size();
    testsupport::runMainLoopFor(2000ms);
    const qsizetype at30 = r.messages().size() - before;
    EXPECT_GE(at30, 36);
    // The accepted ranges overlap between 36 and 44, so this comparison is what shows that the
    // rate really rose.
    EXPECT_GT(at30, at20);
    EXPECT_LE(at30, 64);
    s.stopMirror();
}

TEST_F(VideoSessions, AppleSessionSendsConfigurationThenFrames)
{
    MirrorReader r;
    VideoSession s("127.0.0.1", opts(r.port));
    s.startMrror();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= 2; }, 5000ms));
    EXPECT_TRUE(r.messages()[0].startsWith("msg 0100 "));
    EXPECT_TRUE(r.messages()[1].startsWith("msg 0101 "));
    s.stopMirror();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !s.isBusy(); }, 3000ms));
}

TEST_F(VideoSessions, VirtualExtendDisplayLifecycle)
{
    VXVirtualExtendDisplay d;
    EXPECT_EQ(d.getVXVirtualExtendDisplayId(), 0u);
    d.destory(); // nothing there: nothing happens
    ASSERT_TRUE(d.create(true));
    const uint32_t id = d.getVXVirtualExtendDisplayId();
    EXPECT_NE(id, 0u);
    // Creating the display does not open the gate for frames; it opens later, while the loop runs.
    EXPECT_FALSE(VXVirtualExtendDisplay::isEnableGetFrame());
    EXPECT_TRUE(
        testsupport::runMainLoopUntil([] { return VXVirtualExtendDisplay::isEnableGetFrame(); }, 3000ms));
    EXPECT_TRUE(d.create(true)); // already there: YES, nothing new
    EXPECT_EQ(d.getVXVirtualExtendDisplayId(), id);
    // Another display's "enabled" does not open the gate.
    VXVirtualExtendDisplay other;
    // The gate belongs to the class, not to one object: it was open above and is shut again here,
    // although d still has its display.
    EXPECT_FALSE(VXVirtualExtendDisplay::isEnableGetFrame());
    other.VXDisplayReconfigurationCallBack(id + 1, 0x100);
    EXPECT_FALSE(VXVirtualExtendDisplay::isEnableGetFrame());
    d.destory();
    EXPECT_EQ(d.getVXVirtualExtendDisplayId(), 0u);
    std::string out;
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_EQ(out.find(VXVirtualExtendDisplay::kName), std::string::npos) << out;
}

TEST_F(VideoSessions, RefusedVirtualDisplayAnswersNoAndCastsNothing)
{
    // A server that cannot grow past its one monitor.
    PrivateXvfb small;
    // Starting another private server changes DISPLAY, so the suite's value is kept and put back
    // for later tests.
    const std::string saved = getenv("DISPLAY");
    ASSERT_TRUE(small.start(1920, 1080, 1920, 1080));
    {
        // The inner block ends before small.stop(), so the display, reader and session are gone
        // while their X server still runs.
        VXVirtualExtendDisplay d;
        EXPECT_FALSE(d.create(true));
        EXPECT_EQ(d.getVXVirtualExtendDisplayId(), 0u);

        MirrorReader r;
        VideoDisplaySession s("127.0.0.1", opts(r.port, 1));
        s.startMrror();
        // The reader's "connected" line is awaited instead of a message, since no message may come
        // here.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.lines.contains("connected"); }, 5000ms));
        testsupport::runMainLoopFor(800ms);
        EXPECT_FALSE(s.isCapturing()); // never the main screen instead
        EXPECT_TRUE(r.messages().isEmpty());
        EXPECT_EQ(VorlixGlobal::getVirtualDisplayID(), 0);
        s.stopMirror();
    }
    small.stop();
    setenv("DISPLAY", saved.c_str(), 1);
}

// Frames the encoder finished while the main thread was busy are sent at the capture's stop,
// not thrown away.
TEST_F(VideoSessions, StopSendsWhatTheEncoderStillHeld)
{
    MirrorReader r;
    VideoSession s("127.0.0.1", opts(r.port));
    s.startMrror();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= 2; }, 5000ms));
    testsupport::runMainLoopFor(300ms); // a still screen: nothing more
    const qsizetype settled = r.messages().filter("msg 0101").size();
    // The main queue does not run meanwhile: three changes are grabbed and encoded all the same.
    const uint32_t colours[] = {0xC02020, 0x20C020, 0x2020C0};
    for (uint32_t c : colours) {
        ASSERT_TRUE(xvfb->paint(200, 200, 400, 300, c));
        // A plain sleep blocks the main thread, unlike runMainLoopFor, so finished frames pile up
        // unsent until the capture is stopped.
        std::this_thread::sleep_for(150ms);
    }
    // Only the capture stops; the connection stays until stopMirror, so the held frames can still
    // go out.
    s.stopScreenCapture(false);
    EXPECT_FALSE(s.isCapturing());
    testsupport::runMainLoopFor(500ms);
    EXPECT_GE(r.messages().filter("msg 0101").size(), settled + 3);
    // The X server is shared by the suite, so the painted area must not stay for the next test.
    xvfb->clearPainting();
    s.stopMirror();
}

// The captured X server going away ends the cast with -1, once, in both classes.
TEST_F(VideoSessions, ALostCaptureEndsTheCastWithMinusOne)
{
    for (const bool apple : {false, true}) {
        // A server of its own can be stopped without taking away the one the other tests use.
        PrivateXvfb other;
        const std::string saved = getenv("DISPLAY");
        ASSERT_TRUE(other.start(1280, 720, 1280, 720));
        MirrorReader r;
        std::unique_ptr<MirrorVideoSession> s;
        if (apple)
            s = std::make_unique<VideoSession>("127.0.0.1", opts(r.port));
        else
            s = std::make_unique<VideoDisplaySession>("127.0.0.1", opts(r.port));
        std::vector<int> codes;
        s->setMonitorCallback([&](int c) { codes.push_back(c); });
        s->startMrror();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return r.messages().size() >= 2; }, 5000ms));
        other.stop();
        setenv("DISPLAY", saved.c_str(), 1);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !codes.empty(); }, 5000ms))
            << "apple " << apple;
        // Waits a little longer so that a second -1 would be caught by the exact comparison.
        testsupport::runMainLoopFor(300ms);
        EXPECT_EQ(codes, std::vector<int>{-1}) << "apple " << apple;
        // The connection is closed by the session itself, since stopMirror has not been called
        // yet.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return r.lines.contains("peer-closed"); }, 3000ms));
        s->stopMirror();
        // codes is declared after s and would be destroyed first, so the session, whose callback
        // writes to it, is ended by hand.
        s.reset();
    }
}
