#include "Platform/DispatchQueue.h"
#include "Platform/ScreenCapture.h"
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
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> solidBgra(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

void appendAnnexB(QByteArray& out, const std::vector<uint8_t>& lengthPrefixed)
{
    size_t off = 0;
    while (off + 4 <= lengthPrefixed.size()) {
        const size_t n = size_t(lengthPrefixed[off]) << 24 | size_t(lengthPrefixed[off + 1]) << 16 |
                         size_t(lengthPrefixed[off + 2]) << 8 | lengthPrefixed[off + 3];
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

Decoded decodeFirstFrame(const QString& path)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-f", "h264", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "rgb24", "-"});
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardError(), p.readAllStandardOutput()};
}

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
        ASSERT_TRUE(enc->encode({px.data(), 1280, 720, 1280 * 4}, i == 0 || i == 20, &f)) << i;
        keys.push_back(f.keyFrame);
        ASSERT_FALSE(f.sps.empty());
        ASSERT_FALSE(f.pps.empty());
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
    file.close();
    const Decoded d = decodeFirstFrame(path);
    EXPECT_EQ(d.exitCode, 0);
    EXPECT_TRUE(d.errors.isEmpty()) << d.errors.toStdString();
    ASSERT_EQ(d.rgb.size(), 640 * 360 * 3);
    const auto* px = reinterpret_cast<const uint8_t*>(d.rgb.constData()) + (180 * 640 + 320) * 3;
    EXPECT_LT(px[0], 30);
    EXPECT_LT(px[1], 30);
    EXPECT_GT(px[2], 220);
    EXPECT_EQ(probeSize(path), "640,360");
}

TEST(VideoEncoder, RefusesUnusableSizes)
{
    for (auto [w, h] :
         std::vector<std::pair<int, int>>{{0, 0}, {15, 16}, {641, 360}, {-2, 100}, {20000, 100}}) {
        VideoEncoder::Config c;
        c.width = w;
        c.height = h;
        c.averageBitrate = 1000000;
        std::string error;
        EXPECT_FALSE(VideoEncoder::create(c, &error)) << w << "x" << h;
        EXPECT_FALSE(error.empty());
    }
}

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

    static uint32_t pixelAt(const ScreenCapture::Frame& f, int x, int y)
    {
        const uint8_t* p = &f.pixels[size_t(y) * size_t(f.stride) + size_t(x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    static inline PrivateXvfb* xvfb = nullptr;
    static inline bool ok = false;
};

TEST_F(EngineX11, GrabsTheMainMonitorWithPaintedColour)
{
    EXPECT_EQ(ScreenCapture::mainMonitorSize(), QSize(1920, 1080));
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
    o.minFrameInterval = 0.02;
    o.showCursor = false;
    auto cap = ScreenCapture::create(o);
    ASSERT_TRUE(cap);
    std::atomic<int> frames{0};
    std::atomic<uint32_t> lastCentre{0};
    cap->start([&](ScreenCapture::Result r, std::unique_ptr<ScreenCapture::Frame> f) {
        if (r == ScreenCapture::Result::Success) {
            lastCentre = pixelAt(*f, 960, 540);
            ++frames;
        }
    });
    // Earlier tests' windows may still be going away; then the screen stands still.
    std::this_thread::sleep_for(300ms);
    const int settled = frames.load();
    EXPECT_GE(settled, 1);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(frames.load(), settled); // nothing while the screen stands still
    ASSERT_TRUE(xvfb->paint(900, 500, 200, 100, 0xFF0000));
    for (int i = 0; i < 100 && lastCentre.load() != 0xFF0000u; ++i)
        std::this_thread::sleep_for(20ms);
    cap->stop();
    EXPECT_EQ(lastCentre.load(), 0xFF0000u);
    EXPECT_GE(frames.load(), 2);
}

TEST_F(EngineX11, MainQueueDeliveryKeepsAtMostTwoInFlight)
{
    ScreenCapture::Options o;
    o.minFrameInterval = 0.005;
    o.skipUnchanged = false;
    o.showCursor = true;
    o.maxInFlight = 2;
    o.queue = &DispatchQueue::main();
    auto cap = ScreenCapture::create(o);
    ASSERT_TRUE(cap);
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
    const int64_t unblocked = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    testsupport::runMainLoopFor(300ms);
    EXPECT_LE(std::count_if(grabbedAt.begin(), grabbedAt.end(), [&](int64_t t) { return t < unblocked; }), 2);
    cap->stop();
    EXPECT_GT(frames, 4);
    const int atStop = frames;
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
    EXPECT_EQ(vd->geometry(), QRect(1920, 0, 2560, 1600));
    std::string out;
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_NE(out.find("Vorlix Virtual Display 2560/"), std::string::npos) << out;
    EXPECT_NE(out.find("+1920+0"), std::string::npos) << out;
    testsupport::runMainLoopUntil(
        [&] {
            for (auto& [id, flags] : changes)
                if (id == vd->id() && (flags & VirtualDisplay::Enabled))
                    return true;
            return false;
        },
        3000ms);
    bool enabled = false;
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
    EXPECT_EQ(second->geometry(), QRect(1920, 0, 2560, 1600));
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
    auto vd = VirtualDisplay::create({"Vorlix Virtual Display", 2560, 1600, false}, nullptr);
    ASSERT_TRUE(vd);
    std::string out;
    xvfb->run("xrandr", "--listmonitors", &out);
    EXPECT_EQ(out.find("Vorlix Virtual Display"), std::string::npos) << out;
}
