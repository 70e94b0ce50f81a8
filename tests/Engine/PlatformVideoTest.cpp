/*
 * Runs encoder, decoder, screen capture and virtual display against outside judges. Encoded
 * pictures are written out as an H.264 byte stream and read back by ffmpeg or ffprobe, while
 * capture and display tests work on a private Xvfb server shared by their whole suite. Callbacks
 * arrive on a worker thread, on a named queue or on the main queue, and the main queue runs only
 * while a test pumps the main loop. Many checks rest on that: a test blocks a thread, a gate or a
 * queue on purpose, then looks at what was delivered, dropped or replaced.
 */
#include "Platform/DispatchQueue.h"
#include "Platform/ScreenCapture.h"
#include "Platform/VideoDecoder.h"
#include "Platform/VideoEncoder.h"
#include "Platform/VirtualDisplay.h"
#include "PrivateXvfb.h"
#include "support/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Gives opaque pixels in memory order blue, green, red, alpha, with no padding between rows.
// Callers therefore pass width times 4 as the stride.
std::vector<uint8_t> solidBgra(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    // The casts come before the multiplication so that the byte count is computed in size_t and
    // not in int.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

// Turns the encoder's units, each led by a 4-byte big-endian length, into the start-code form
// ffmpeg's raw h264 input reads. A prefix of 0, 0, 0, 5 is replaced by 0, 0, 0, 1, the next 5
// bytes are copied, and the offset moves on by 9. An empty input appends nothing.
void appendAnnexB(QByteArray& out, const std::vector<uint8_t>& lengthPrefixed)
{
    size_t off = 0;
    while (off + 4 <= lengthPrefixed.size()) {
        const size_t n = size_t(lengthPrefixed[off]) << 24 | size_t(lengthPrefixed[off + 1]) << 16 |
                         size_t(lengthPrefixed[off + 2]) << 8 | lengthPrefixed[off + 3];
        // The length is given because the literal begins with a zero byte; taken as a C string it
        // would append nothing.
        out.append("\0\0\0\1", 4);
        out.append(reinterpret_cast<const char*>(lengthPrefixed.data() + off + 4), qsizetype(n));
        off += 4 + n;
    }
}

struct Decoded
{
    int exitCode = -1;
    QByteArray errors;
    QByteArray rgb; // first frame, rgb24
};

// ffmpeg writes raw pixels to its standard output, so the rgb field holds width * height * 3 bytes
// on success. At this log level only errors reach the other channel, which lets a test treat a
// non-empty errors field as a damaged stream.
Decoded decodeFirstFrame(const QString& path)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-f", "h264", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "rgb24", "-"});
    // Has to come before the reads: they return only what has arrived so far, and the exit code is
    // known only once the process has ended.
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardError(), p.readAllStandardOutput()};
}

// Returns width and height as text, such as "640,360", or an empty string if ffprobe printed
// nothing. Trimming removes the line end so that the result can be compared directly.
QString probeSize(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                        "-of", "csv=p=0", path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(VideoEncoder, KeyFramesOnlyWhenAskedAndDecodable)
{
    // The pictures fed in below are 1280x720, twice this size each way, so the test also goes
    // through the encoder's scaling.
    VideoEncoder::Config c;
    c.width = 640;
    c.height = 360;
    c.fps = 20;
    c.averageBitrate = 2000000;
    c.dataRateLimitBytes = 1048576;
    std::string error;
    auto enc = VideoEncoder::create(c, &error);
    ASSERT_TRUE(enc) << error;

    QByteArray stream;
    const auto blue = solidBgra(1280, 720, 0, 0, 255);
    const auto yellow = solidBgra(1280, 720, 255, 255, 0);
    std::vector<bool> keys;
    for (int i = 0; i < 30; ++i) {
        // A hard cut at frame 10 must not make a key frame by itself; frame 20 is asked for.
        const auto& px = i < 10 ? blue : yellow;
        VideoEncoder::EncodedFrame f;
        // The last field of the picture is its owner. It can stay null here because the frame is
        // filled in before encode() returns and the colour buffers outlive the loop.
        ASSERT_TRUE(enc->encode({px.data(), 1280, 720, 1280 * 4, nullptr}, i == 0 || i == 20, &f)) << i;
        keys.push_back(f.keyFrame);
        // Both parameter sets are expected with each frame, not just with key frames, although
        // only those before a key frame go into the stream.
        ASSERT_FALSE(f.sps.empty());
        ASSERT_FALSE(f.pps.empty());
        // A decoder needs both parameter sets before it can read the key frame that refers to
        // them, so they are written ahead of its units.
        if (f.keyFrame) {
            stream.append("\0\0\0\1", 4);
            stream.append(reinterpret_cast<const char*>(f.sps.data()), qsizetype(f.sps.size()));
            stream.append("\0\0\0\1", 4);
            stream.append(reinterpret_cast<const char*>(f.pps.data()), qsizetype(f.pps.size()));
        }
        appendAnnexB(stream, f.nalUnits);
    }
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(keys[size_t(i)], i == 0 || i == 20) << "frame " << i;

    QTemporaryDir dir;
    const QString path = dir.filePath("out.h264");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stream);
    // Closing flushes the buffered bytes; ffmpeg opens the same path next and would otherwise see
    // a short file.
    file.close();
    const Decoded d = decodeFirstFrame(path);
    EXPECT_EQ(d.exitCode, 0);
    EXPECT_TRUE(d.errors.isEmpty()) << d.errors.toStdString();
    ASSERT_EQ(d.rgb.size(), 640 * 360 * 3);
    // The centre pixel, row 180 and column 320: (180 * 640 + 320) * 3 gives byte 346560. The first
    // frame is pure blue, and the limits below leave room for the loss in colour conversion and
    // compression.
    const auto* px = reinterpret_cast<const uint8_t*>(d.rgb.constData()) + (180 * 640 + 320) * 3;
    EXPECT_LT(px[0], 30);
    EXPECT_LT(px[1], 30);
    EXPECT_GT(px[2], 220);
    // 360 is not a multiple of the 16-pixel macroblock, so the stream codes 368 rows and crops 8.
    // The probed size shows that the cropping was written.
    EXPECT_EQ(probeSize(path), "640,360");
}

TEST(VideoEncoder, RefusesUnusableSizes)
{
    // Covers an empty size, odd widths, a negative width and a very large one.
    for (auto [w, h] :
         std::vector<std::pair<int, int>>{{0, 0}, {15, 16}, {641, 360}, {-2, 100}, {20000, 100}}) {
        VideoEncoder::Config c;
        c.width = w;
        c.height = h;
        c.averageBitrate = 1000000;
        // Declared anew for each size, so a message left by the previous refusal cannot satisfy
        // the check that a reason was given.
        std::string error;
        EXPECT_FALSE(VideoEncoder::create(c, &error)) << w << "x" << h;
        EXPECT_FALSE(error.empty());
    }
}

// One server serves all tests of the suite. Its start result is kept in a flag and asserted in
// SetUp(), because a fatal failure there keeps the test body from running against a server that is
// not up.
class EngineX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new PrivateXvfb;
        ok = xvfb->start();
    }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok) << "Xvfb did not start"; }
    void TearDown() override { xvfb->clearPainting(); }

    // Returns the colour as 0xRRGGBB, the form paint() takes, and drops the fourth byte. Bytes
    // 0x40, 0xC0, 0x20 in memory give 0x20C040. Rows are found through the frame's own stride,
    // which may be larger than width times 4.
    static uint32_t pixelAt(const ScreenCapture::Frame& f, int x, int y)
    {
        const uint8_t* p = &f.pixels[size_t(y) * size_t(f.stride) + size_t(x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // Static because the suite's set-up and tear-down run without a fixture object, while each
    // test gets a new one.
    static inline PrivateXvfb* xvfb = nullptr;
    static inline bool ok = false;
};

TEST_F(EngineX11, GrabsTheMainMonitorWithPaintedColour)
{
    EXPECT_EQ(ScreenCapture::mainMonitorSize(), QSize(1920, 1080));
    // Covers columns 100 to 399 and rows 200 to 299, so of the two points read below (250, 250)
    // lies inside and (50, 50) outside.
    ASSERT_TRUE(xvfb->paint(100, 200, 300, 100, 0x20C040));
    ScreenCapture::Options o;
    o.showCursor = false;
    std::string error;
    auto cap = ScreenCapture::create(o, &error);
    ASSERT_TRUE(cap) << error;
    EXPECT_EQ(cap->geometry(), QRect(0, 0, 1920, 1080));
    std::unique_ptr<ScreenCapture::Frame> f;
    ASSERT_EQ(cap->captureFrame(f), ScreenCapture::Result::Success);
    ASSERT_EQ(f->width, 1920);
    ASSERT_EQ(f->height, 1080);
    EXPECT_EQ(pixelAt(*f, 250, 250), 0x20C040u);
    EXPECT_NE(pixelAt(*f, 50, 50), 0x20C040u);
}

TEST_F(EngineX11, DeliversOnlyChangedPictures)
{
    ScreenCapture::Options o;
    // In seconds: one slot every 20 ms, so about 30 slots pass during the 600 ms in which no frame
    // may arrive.
    o.minFrameInterval = 0.02;
    o.showCursor = false;
    auto cap = ScreenCapture::create(o);
    ASSERT_TRUE(cap);
    // Atomic because the callback runs on another thread while this one sleeps and polls.
    std::atomic<int> frames{0};
    std::atomic<uint32_t> lastCentre{0};
    cap->start([&](ScreenCapture::Result r, std::unique_ptr<ScreenCapture::Frame> f) {
        if (r == ScreenCapture::Result::Success) {
            // Stored before the count goes up, so whoever sees the new count also sees the colour
            // that belongs to it.
            lastCentre = pixelAt(*f, 960, 540);
            ++frames;
        }
    });
    // Earlier tests' windows may still be going away; then the screen stands still.
    std::this_thread::sleep_for(300ms);
    // The base for the next check. It may be more than 1, since windows vanishing from an earlier
    // test count as changes too.
    const int settled = frames.load();
    EXPECT_GE(settled, 1);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(frames.load(), settled); // nothing while the screen stands still
    ASSERT_TRUE(xvfb->paint(900, 500, 200, 100, 0xFF0000));
    // Polls for up to 2 seconds, 100 times 20 ms, and leaves early once the painted colour has
    // been delivered.
    for (int i = 0; i < 100 && lastCentre.load() != 0xFF0000u; ++i)
        std::this_thread::sleep_for(20ms);
    cap->stop();
    EXPECT_EQ(lastCentre.load(), 0xFF0000u);
    // One frame for the screen as it was at the start and at least one for the painted rectangle.
    EXPECT_GE(frames.load(), 2);
}

TEST_F(EngineX11, MainQueueDeliveryKeepsAtMostTwoInFlight)
{
    ScreenCapture::Options o;
    o.minFrameInterval = 0.005;
    // A still screen must go on producing frames here; otherwise the limit on waiting frames would
    // not be put to the test.
    o.skipUnchanged = false;
    o.showCursor = true;
    o.maxInFlight = 2;
    o.queue = &DispatchQueue::main();
    auto cap = ScreenCapture::create(o);
    ASSERT_TRUE(cap);
    // A plain int is enough: delivery goes through the main queue, so the callback runs on this
    // thread while the main loop is pumped.
    int frames = 0;
    std::vector<int64_t> grabbedAt;
    cap->start([&](ScreenCapture::Result r, std::unique_ptr<ScreenCapture::Frame> f) {
        if (r == ScreenCapture::Result::Success) {
            ++frames;
            grabbedAt.push_back(f->captureTimeMs);
        }
    });
    // The main thread is busy: frames must wait, not pile up.
    std::this_thread::sleep_for(400ms);
    // Milliseconds of the steady clock, the clock captureTimeMs has to use for the comparison
    // below to mean anything.
    const int64_t unblocked = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    testsupport::runMainLoopFor(300ms);
    // About 80 slots of 5 ms fit into the 400 ms of blocking, yet at most two frames may carry a
    // time from before it ended.
    EXPECT_LE(std::count_if(grabbedAt.begin(), grabbedAt.end(), [&](int64_t t) { return t < unblocked; }), 2);
    cap->stop();
    // More than the two that may wait, which shows that delivering a frame makes room for the next
    // grab.
    EXPECT_GT(frames, 4);
    const int atStop = frames;
    // The main loop is pumped again because a frame still queued at stop() could only show itself
    // while the loop runs.
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(frames, atStop); // nothing after stop()
}

TEST_F(EngineX11, VirtualDisplayAppearsAndGoes)
{
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    std::string error;
    auto vd = VirtualDisplay::create(
        {"Vorlix Virtual Display", 2560, 1600, true},
        [&](uint32_t id, uint32_t flags) { changes.emplace_back(id, flags); }, &error);
    ASSERT_TRUE(vd) << error;
    EXPECT_NE(vd->id(), 0u);
    // The new monitor sits to the right of the 1920-pixel-wide main one, at the top edge.
    EXPECT_EQ(vd->geometry(), QRect(1920, 0, 2560, 1600));
    std::string out;
    xvfb->run("xrandr", "--listmonitors", &out);
    // xrandr lists a monitor as its name, the width in pixels, a slash and the physical size, then
    // the position; hence the slash after 2560 and the separate search for the offset.
    EXPECT_NE(out.find("Vorlix Virtual Display 2560/"), std::string::npos) << out;
    EXPECT_NE(out.find("+1920+0"), std::string::npos) << out;
    // Change callbacks need the main loop, so the test pumps it until the new display is reported
    // as enabled or 3 seconds are over.
    testsupport::runMainLoopUntil(
        [&] {
            for (auto& [id, flags] : changes)
                if (id == vd->id() && (flags & VirtualDisplay::Enabled))
                    return true;
            return false;
        },
        3000ms);
    bool enabled = false;
    // Stricter than the wait above: a single report has to carry both the added and the enabled
    // flag for this display.
    for (auto& [id, flags] : changes)
        enabled =
            enabled || (id == vd->id() && (flags & VirtualDisplay::Add) && (flags & VirtualDisplay::Enabled));
    EXPECT_TRUE(enabled);

    // Its area can be captured like any monitor.
    ASSERT_TRUE(xvfb->paint(1920 + 1000, 700, 400, 200, 0x3050F0));
    ScreenCapture::Options o;
    o.monitorId = vd->id();
    o.showCursor = false;
    auto cap = ScreenCapture::create(o, &error);
    ASSERT_TRUE(cap) << error;
    std::unique_ptr<ScreenCapture::Frame> f;
    ASSERT_EQ(cap->captureFrame(f), ScreenCapture::Result::Success);
    EXPECT_EQ(f->width, 2560);
    EXPECT_EQ(f->height, 1600);
    EXPECT_EQ(pixelAt(*f, 1200, 800), 0x3050F0u);
    EXPECT_EQ(ScreenCapture::monitorGeometry(vd->id()), QRect(1920, 0, 2560, 1600));
    // The capture goes before the display, so it is not left reading an area that is being taken
    // away.
    cap.reset();

    vd.reset();
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_EQ(out.find("Vorlix Virtual Display"), std::string::npos) << out;
    xvfb->run("xdpyinfo", "", &out);
    EXPECT_NE(out.find("1920x1080 pixels"), std::string::npos); // the screen shrinks back
}

TEST_F(EngineX11, ANewerDisplayOfTheSameNameTakesOver)
{
    // A recast makes the new display before the old cast object goes.
    auto first = VirtualDisplay::create({"Vorlix Virtual Display", 2560, 1600, true}, nullptr);
    ASSERT_TRUE(first);
    std::string error;
    auto second = VirtualDisplay::create({"Vorlix Virtual Display", 2560, 1600, true}, nullptr, &error);
    ASSERT_TRUE(second) << error;
    // The same place as the first display had. If both were kept side by side, the second would
    // begin at 1920 + 2560 = 4480.
    EXPECT_EQ(second->geometry(), QRect(1920, 0, 2560, 1600));
    // Destroying the older object must leave the monitor alone, since the name now belongs to the
    // newer one; only the second reset may remove it.
    first.reset();
    std::string out;
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_NE(out.find("Vorlix Virtual Display"), std::string::npos) << out;
    second.reset();
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_EQ(out.find("Vorlix Virtual Display"), std::string::npos) << out;
    xvfb->run("xdpyinfo", "", &out);
    EXPECT_NE(out.find("1920x1080 pixels"), std::string::npos);
}

TEST_F(EngineX11, VirtualDisplayWithoutModesShowsNothing)
{
    // The last field is false here and true in the tests above. Creation still succeeds, but no
    // monitor may be listed.
    auto vd = VirtualDisplay::create({"Vorlix Virtual Display", 2560, 1600, false}, nullptr);
    ASSERT_TRUE(vd);
    std::string out;
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_EQ(out.find("Vorlix Virtual Display"), std::string::npos) << out;
}

namespace {

// Waits up to 60 seconds and returns standard output only. The exit code is stored just when the
// caller passes a place for it.
QByteArray runTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

// Matches the 320x180 pictures the asynchronous tests feed in, so those run without scaling.
VideoEncoder::Config smallConfig()
{
    VideoEncoder::Config c;
    c.width = 320;
    c.height = 180;
    c.fps = 30;
    c.averageBitrate = 1000000;
    return c;
}

} // namespace

// The same-size conversion (libyuv) against what ffmpeg's own BGRA to yuv420p conversion (swscale,
// the earlier path) gives for the same picture, both decoded by ffmpeg; and the parameter sets
// say which matrix and range were used.
TEST(VideoEncoder, SameSizeColoursMatchTheScalerPathWithinFourLevels)
{
    const int w = 640, h = 360;
    const uint32_t patches[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x2040E0,
                                0xE03020, 0x808080, 0xF0C020, 0x20C040, 0x7F1F9F, 0x10E0E0};
    const int cols = 4, rows = 3;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer division maps a pixel to one of 4 columns and 3 rows. At x = 250, y = 130
            // the column is 1000 / 640 = 1 and the row 390 / 360 = 1, which picks entry 5,
            // 0x2040E0.
            const uint32_t rgb = patches[(y * rows / h) * cols + x * cols / w];
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(rgb);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb >> 16);
            p[3] = 255;
        }
    QTemporaryDir dir;
    {
        // The inner scope closes the file, and so flushes it, before ffmpeg opens it.
        QFile raw(dir.filePath("in.bgra"));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(reinterpret_cast<const char*>(px.data()), qsizetype(px.size()));
    }
    int rc = -1;
    // A quantiser of 0 makes libx264 lossless, so the reference differs from the source only by
    // its colour conversion and not by compression.
    runTool("ffmpeg",
            {"-v",
             "error",
             "-y",
             "-f",
             "rawvideo",
             "-pix_fmt",
             "bgra",
             "-s",
             "640x360",
             "-i",
             dir.filePath("in.bgra"),
             "-frames:v",
             "1",
             "-pix_fmt",
             "yuv420p",
             "-c:v",
             "libx264",
             "-qp",
             "0",
             dir.filePath("ref.h264")},
            &rc);
    ASSERT_EQ(rc, 0);

    VideoEncoder::Config c;
    c.width = w;
    c.height = h;
    c.fps = 20;
    c.averageBitrate = 8000000;
    auto enc = VideoEncoder::create(c);
    ASSERT_TRUE(enc);
    QByteArray stream;
    for (int i = 0; i < 5; ++i) {
        VideoEncoder::EncodedFrame f;
        ASSERT_TRUE(enc->encode({px.data(), w, h, w * 4, nullptr}, i == 0, &f));
        if (i == 0) {
            stream.append("\0\0\0\1", 4);
            stream.append(reinterpret_cast<const char*>(f.sps.data()), qsizetype(f.sps.size()));
            stream.append("\0\0\0\1", 4);
            stream.append(reinterpret_cast<const char*>(f.pps.data()), qsizetype(f.pps.size()));
        }
        appendAnnexB(stream, f.nalUnits);
    }
    {
        QFile out(dir.filePath("ours.h264"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stream);
    }
    // Limited range with the BT.601 matrix. Without these tags a player has to guess, and a wrong
    // guess shifts the colours even when the samples are right.
    const QString props =
        QString::fromUtf8(runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=color_range,color_space,color_primaries", "-of",
                                              "csv=p=0", dir.filePath("ours.h264")}));
    EXPECT_EQ(props.trimmed(), "tv,smpte170m,smpte170m");

    const Decoded ours = decodeFirstFrame(dir.filePath("ours.h264"));
    const Decoded ref = decodeFirstFrame(dir.filePath("ref.h264"));
    ASSERT_EQ(ours.rgb.size(), w * h * 3);
    ASSERT_EQ(ref.rgb.size(), w * h * 3);
    for (int i = 0; i < cols * rows; ++i) {
        // The middle of patch i. For i = 5 it is x = 160 + 80 = 240 and y = 120 + 60 = 180. Away
        // from the edges, the halved chroma resolution does not mix in a neighbour's colour.
        const int x = (i % cols) * w / cols + w / (2 * cols);
        const int y = (i / cols) * h / rows + h / (2 * rows);
        const size_t at = (size_t(y) * w + x) * 3;
        for (int k = 0; k < 3; ++k) {
            // The byte array holds char, which may be signed; without the cast a value of 255
            // could read as -1.
            const int a = uint8_t(ours.rgb[qsizetype(at) + k]);
            const int b = uint8_t(ref.rgb[qsizetype(at) + k]);
            EXPECT_LE(std::abs(a - b), 4) << "patch " << std::hex << patches[i] << " channel " << k << ": "
                                          << std::dec << a << " against " << b;
        }
    }
}

// Frames of encodeAsync() arrive on the named queue, in order, with what was asked of them;
// finish() takes the ones not handed over yet, and none is handed over after it.
TEST(VideoEncoder, AsyncFramesArriveOnTheNamedQueueInOrder)
{
    auto enc = VideoEncoder::create(smallConfig());
    ASSERT_TRUE(enc);
    auto queue = DispatchQueue::create("encoder-output");
    std::mutex m;
    std::vector<int64_t> pts;
    std::vector<bool> forced, onQueue;
    DispatchQueue* q = queue.get(); // still there while its destruction runs what is queued
    enc->setOutput(q, [&](VideoEncoder::EncodedFrame f) {
        std::lock_guard lock(m);
        pts.push_back(f.pts);
        // True only if the frame is marked as forced and really is a key frame.
        forced.push_back(f.forced && f.keyFrame);
        onQueue.push_back(q->isCurrent());
    });
    const auto px = solidBgra(320, 180, 10, 200, 30);
    for (int i = 0; i < 8; ++i) {
        // The owner keeps the pixels alive until the encoder thread converted them.
        auto owned = std::make_shared<std::vector<uint8_t>>(px);
        ASSERT_TRUE(enc->encodeAsync({owned->data(), 320, 180, 320 * 4, owned}, i == 0 || i == 5));
        // Zero means the encoder is done with the picture; its callback may still be waiting in
        // the queue.
        while (enc->pending() > 0) // one at a time: none replaces another
            std::this_thread::yield();
    }
    // Once the queue is gone no callback can run any more, which is why the results are read below
    // without the mutex.
    queue.reset(); // runs what is queued
    ASSERT_EQ(pts.size(), size_t(8));
    for (size_t i = 0; i < pts.size(); ++i) {
        // The test sets no times, so the encoder numbers the pictures itself, from 0.
        EXPECT_EQ(pts[i], int64_t(i));
        EXPECT_EQ(forced[i], i == 0 || i == 5) << i;
        EXPECT_TRUE(onQueue[i]) << i;
    }
}

TEST(VideoEncoder, FinishTakesWhatTheQueueHasNotRun)
{
    auto enc = VideoEncoder::create(smallConfig());
    ASSERT_TRUE(enc);
    int delivered = 0;
    // The main queue does not run until the end.
    enc->setOutput(&DispatchQueue::main(), [&](VideoEncoder::EncodedFrame) { ++delivered; });
    // Outlives every encode call of this test, so the pictures can do without an owner.
    const auto px = solidBgra(320, 180, 200, 10, 30);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(enc->encodeAsync({px.data(), 320, 180, 320 * 4, nullptr}, i == 0));
        while (enc->pending() > 0)
            std::this_thread::yield();
    }
    // The main loop has not run yet, so all five finished frames are still undelivered and come
    // back here in order.
    const auto frames = enc->finish();
    ASSERT_EQ(frames.size(), size_t(5));
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].pts, int64_t(i));
    EXPECT_TRUE(frames[0].keyFrame && frames[0].forced);
    EXPECT_EQ(enc->pending(), 0);
    // Gives deliveries queued before finish() their chance to run; the count must stay 0 because
    // their frames were already taken.
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(delivered, 0);

    // Frames waiting for the queue when the encoder goes are dropped, not delivered late.
    ASSERT_TRUE(enc->encodeAsync({px.data(), 320, 180, 320 * 4, nullptr}, false));
    while (enc->pending() > 0)
        std::this_thread::sleep_for(1ms);
    enc.reset();
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(delivered, 0);
}

// An encoder behind its pictures encodes the newest: a newer picture replaces the one waiting,
// which is let go at once and hands its key-frame request on.
TEST(VideoEncoder, ANewerPictureReplacesTheOneWaiting)
{
    auto enc = VideoEncoder::create(smallConfig()); // one picture may wait
    ASSERT_TRUE(enc);
    std::mutex m;
    std::vector<VideoEncoder::EncodedFrame> delivered;
    std::atomic<bool> entered{false};
    std::mutex gate;
    gate.lock(); // holds the encoder thread inside its first callback (no queue: its own thread)
    enc->setOutput(nullptr, [&](VideoEncoder::EncodedFrame f) {
        entered = true;
        // Blocks until the test opens the gate. The test takes the other mutex only after that, so
        // the two sides cannot wait for each other.
        std::lock_guard lock(gate);
        std::lock_guard l(m);
        delivered.push_back(std::move(f));
    });
    auto picture = [](std::shared_ptr<std::vector<uint8_t>> px) {
        return VideoEncoder::Picture{px->data(), 320, 180, 320 * 4, px};
    };
    ASSERT_TRUE(enc->encodeAsync(
        picture(std::make_shared<std::vector<uint8_t>>(solidBgra(320, 180, 1, 2, 3))), true));
    // The first picture must have left the waiting place before the second comes in, or the second
    // would replace it and only one frame would remain.
    while (!entered)
        std::this_thread::yield();
    auto waiting = std::make_shared<std::vector<uint8_t>>(solidBgra(320, 180, 200, 0, 0));
    // Watches the pixels without keeping them alive. The shared pointer itself is moved into the
    // picture below, so the encoder ends up as the only owner.
    std::weak_ptr<std::vector<uint8_t>> waitingPixels = waiting;
    ASSERT_TRUE(enc->encodeAsync(picture(std::move(waiting)), true)); // a key frame asked for
    EXPECT_FALSE(waitingPixels.expired());
    // Asks for no key frame itself. If its frame turns out to be a forced one, the request can
    // only have come from the picture it replaced.
    ASSERT_TRUE(enc->encodeAsync(
        picture(std::make_shared<std::vector<uint8_t>>(solidBgra(320, 180, 0, 0, 200))), false));
    EXPECT_TRUE(waitingPixels.expired()) << "the replaced picture is let go at once";
    EXPECT_EQ(enc->pending(), 2); // one encoding (its callback held), one waiting
    gate.unlock();
    // Waits for the picture still in work. Without a queue, frames go straight to the callback, so
    // nothing is left to return.
    const auto rest = enc->finish();
    EXPECT_TRUE(rest.empty());
    std::lock_guard l(m);
    // Three pictures went in and two frames come out; the replaced one was never encoded.
    ASSERT_EQ(delivered.size(), size_t(2));
    EXPECT_TRUE(delivered[1].keyFrame && delivered[1].forced) << "the request passed to the newer picture";
    // A picture without pixels is refused at the call.
    EXPECT_FALSE(enc->encodeAsync({nullptr, 320, 180, 320 * 4, nullptr}, false));
}

// A callback already running on another queue is waited for; one calling stop() itself is not.
TEST_F(EngineX11, StopReturnsAfterACallbackRunningOnItsQueue)
{
    // The first round calls stop() from the test's thread, the second from inside the callback,
    // where waiting for that callback to end would never finish.
    for (bool fromInside : {false, true}) {
        ScreenCapture::Options o;
        o.minFrameInterval = 0.01;
        o.skipUnchanged = false;
        o.showCursor = false;
        auto queue = DispatchQueue::create("capture-delivery");
        o.queue = queue.get();
        auto cap = ScreenCapture::create(o);
        ASSERT_TRUE(cap);
        std::atomic<bool> entered{false}, left{false}, stoppedInside{false};
        std::atomic<int> calls{0};
        cap->start([&](ScreenCapture::Result, std::unique_ptr<ScreenCapture::Frame>) {
            ++calls;
            // Only the first call goes on. A later one is counted and returns, so the check at the
            // end would notice a frame delivered after stop().
            if (entered.exchange(true))
                return;
            if (fromInside) {
                cap->stop();
                stoppedInside = true;
            } else {
                // Long enough for stop() to run meanwhile on the test's thread.
                std::this_thread::sleep_for(200ms);
            }
            left = true;
        });
        while (!entered)
            std::this_thread::yield();
        if (!fromInside) {
            cap->stop();
            EXPECT_TRUE(left.load()) << "stop() returned while a callback still ran";
        }
        // Also waits for the running callback in the second round, where nothing else makes sure
        // it has ended before the flags are read.
        queue.reset(); // whatever was queued runs (and must be dropped)
        EXPECT_TRUE(left.load());
        EXPECT_EQ(stoppedInside.load(), fromInside);
        EXPECT_EQ(calls.load(), 1) << "fromInside " << fromInside;
    }
}

// Grabs land in the pool's buffers: with all of them held no picture is grabbed, and a freed
// one is grabbed into again.
TEST_F(EngineX11, PicturesAliveAtOnceAreBoundedAndTheirBuffersReused)
{
    ScreenCapture::Options o;
    o.minFrameInterval = 0.005;
    o.skipUnchanged = false;
    o.showCursor = false;
    // Limits the frames waiting for delivery, not those kept afterwards: three can still pile up
    // in the vector, one after another.
    o.maxInFlight = 1;
    o.bufferCount = 3;
    auto cap = ScreenCapture::create(o);
    ASSERT_TRUE(cap);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::unique_ptr<ScreenCapture::Frame>> held;
    int delivered = 0;
    cap->start([&](ScreenCapture::Result r, std::unique_ptr<ScreenCapture::Frame> f) {
        if (r != ScreenCapture::Result::Success)
            return;
        std::lock_guard lock(m);
        // Keeping the frame keeps its buffer occupied; with three buffers a fourth picture has
        // nowhere to go.
        held.push_back(std::move(f));
        ++delivered;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return delivered >= 3; }));
    // About 60 slots pass while all three are held.
    lock.unlock();
    // The mutex has to be free meanwhile. Otherwise a fourth callback would block on it and the
    // count would stay at 3 for the wrong reason.
    std::this_thread::sleep_for(300ms);
    lock.lock();
    EXPECT_EQ(delivered, 3);
    std::set<const uint8_t*> buffers;
    for (auto& f : held)
        buffers.insert(f->pixels);
    EXPECT_EQ(buffers.size(), size_t(3));
    // Noted before the frame is destroyed. The other two buffers are still held, so the fourth
    // picture can only land at this address.
    const uint8_t* freed = held.front()->pixels;
    held.erase(held.begin());
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return delivered >= 4; }));
    EXPECT_EQ(held.back()->pixels, freed);
    lock.unlock();
    cap->stop();
    // With the fourth picture kept, all three buffers are taken again, so no fifth can have come
    // before stop().
    EXPECT_EQ(delivered, 4);

    // A frame outlives its capture.
    const uint32_t centre = pixelAt(*held.back(), 960, 540);
    cap.reset();
    // The buffer must stay readable, with the same contents, after the capture that filled it is
    // gone.
    EXPECT_EQ(pixelAt(*held.back(), 960, 540), centre);
}

TEST_F(EngineX11, CreateGivesTheCapturesOwnCode)
{
    ScreenCapture::Options o;
    o.monitorId = 0x7fffffff; // no monitor has this name
    std::string error;
    int code = 0;
    EXPECT_FALSE(ScreenCapture::create(o, &error, &code));
    EXPECT_EQ(code, ScreenCapture::kMonitorNotFound);
    EXPECT_EQ(error, "monitor not found");

    // The variable belongs to the whole process and the later tests need the shared server, so the
    // old value is put back right after the attempt.
    const std::string saved = getenv("DISPLAY");
    setenv("DISPLAY", ":65000", 1); // nothing listens there
    code = 0;
    EXPECT_FALSE(ScreenCapture::create({}, &error, &code));
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(code, 1); // XCB_CONN_ERROR
}

// The server going away is a permanent error, said once, whether or not the screen changed.
TEST_F(EngineX11, ALostServerIsAPermanentError)
{
    PrivateXvfb other;
    const std::string saved = getenv("DISPLAY");
    // Starting a second server points DISPLAY at it. The capture is therefore created before the
    // old value is restored, and it keeps its connection afterwards.
    ASSERT_TRUE(other.start(1280, 720, 1280, 720));
    auto cap = ScreenCapture::create({});
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(cap);
    std::mutex m;
    std::condition_variable cv;
    std::vector<ScreenCapture::Result> results;
    // The default options leave unchanged pictures out and nothing is painted on this server, so
    // the error has to be noticed without any change on the screen.
    cap->start([&](ScreenCapture::Result r, std::unique_ptr<ScreenCapture::Frame>) {
        std::lock_guard lock(m);
        results.push_back(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !results.empty(); })); // the first picture
    lock.unlock();
    other.stop();
    lock.lock();
    // The error may already have arrived while the mutex was free. The condition is tested before
    // the first wait, so that notification is not missed.
    ASSERT_TRUE(
        cv.wait_for(lock, 5s, [&] { return results.back() == ScreenCapture::Result::PermanentError; }));
    // xcb numbers its connection errors from 1 to 7; which one a vanished server gives is left
    // open.
    EXPECT_GE(cap->errorCode(), 1);
    EXPECT_LE(cap->errorCode(), 7);
    lock.unlock();
    cap->stop();
    // No callback runs after stop(), so the list can be read without the mutex.
    EXPECT_EQ(std::count(results.begin(), results.end(), ScreenCapture::Result::PermanentError), 1);
}

// The decoder's pictures against ffmpeg's own decode of the same stream, and its picture
// buffers handed out again once let go.
TEST(VideoDecoder, ColoursMatchFfmpegAndPicturesAreReused)
{
    const int w = 640, h = 360;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    const uint32_t patches[] = {0x2040E0, 0xE03020, 0x20C040, 0xF0F0F0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four upright stripes of 160 pixels: x = 200 gives 800 / 640 = 1, the second colour.
            const uint32_t rgb = patches[x * 4 / w];
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(rgb);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb >> 16);
            p[3] = 255;
        }
    VideoEncoder::Config c;
    c.width = w;
    c.height = h;
    c.averageBitrate = 4000000;
    auto enc = VideoEncoder::create(c);
    ASSERT_TRUE(enc);
    VideoDecoder dec;
    QByteArray stream;
    std::vector<std::shared_ptr<const VideoDecoder::Picture>> pictures;
    for (int i = 0; i < 4; ++i) {
        VideoEncoder::EncodedFrame f;
        ASSERT_TRUE(enc->encode({px.data(), w, h, w * 4, nullptr}, i == 0, &f));
        if (i == 0) {
            // The decoder needs both parameter sets before its first picture; 0 means success.
            ASSERT_EQ(dec.configure(f.sps, f.pps), 0);
            stream.append("\0\0\0\1", 4);
            stream.append(reinterpret_cast<const char*>(f.sps.data()), qsizetype(f.sps.size()));
            stream.append("\0\0\0\1", 4);
            stream.append(reinterpret_cast<const char*>(f.pps.data()), qsizetype(f.pps.size()));
        }
        appendAnnexB(stream, f.nalUnits);
        std::shared_ptr<const VideoDecoder::Picture> p;
        // The decoder takes the length-prefixed units as the encoder made them; only the copy for
        // ffmpeg is rewritten with start codes.
        ASSERT_EQ(dec.decode(f.nalUnits.data(), f.nalUnits.size(), p), 0);
        ASSERT_TRUE(p) << "low delay: a picture for every access unit";
        // Holding every picture keeps its buffer out of reuse, which the address checks below
        // depend on.
        pictures.push_back(p);
    }
    // Two held at once are two buffers; one let go is the next one's buffer.
    EXPECT_NE(pictures[0]->bgra.data(), pictures[1]->bgra.data());
    const uint8_t* freed = pictures[3]->bgra.data();
    // A copy of the pixels, because the buffer itself is about to be overwritten by the next
    // decoded picture.
    const std::vector<uint8_t> last = pictures[3]->bgra;
    // Drops the only remaining reference, since the loop's own pointer ended with its last round.
    // That frees the buffer for the decode below.
    pictures.pop_back();
    {
        VideoEncoder::EncodedFrame f;
        // This fifth frame is not added to the stream, so the file still holds four pictures and
        // its last one matches the copy taken above.
        ASSERT_TRUE(enc->encode({px.data(), w, h, w * 4, nullptr}, false, &f));
        std::shared_ptr<const VideoDecoder::Picture> p;
        ASSERT_EQ(dec.decode(f.nalUnits.data(), f.nalUnits.size(), p), 0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->bgra.data(), freed);
    }

    QTemporaryDir dir;
    QFile file(dir.filePath("s.h264"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stream);
    file.close();
    // ffmpeg's last picture of the four, against ours.
    QProcess p;
    p.start("ffmpeg",
            {"-v", "error", "-f", "h264", "-i", file.fileName(), "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    p.waitForFinished(30000);
    const QByteArray all = p.readAllStandardOutput();
    ASSERT_EQ(all.size(), qsizetype(4 * last.size()));
    // Skips three whole pictures. Each is 640 * 360 * 4 = 921600 bytes, so the fourth starts at
    // byte 2764800.
    const auto* ref = reinterpret_cast<const uint8_t*>(all.constData()) + 3 * last.size();
    for (int i = 0; i < 4; ++i) {
        // The middle of each stripe on row 180: columns 80, 240, 400 and 560, well away from the
        // colour edges. Alpha is left out of the comparison.
        const size_t at = (size_t(h / 2) * w + size_t(i * w / 4 + w / 8)) * 4;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(int(last[at + k]) - int(ref[at + k])), 4)
                << "patch " << i << " channel " << k << ": " << int(last[at + k]) << " against "
                << int(ref[at + k]);
    }
}
