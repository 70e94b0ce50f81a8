// The preview decoder with a real x264 stream: discard count, peer check, reconfiguration.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"

#include "ReceiverTestTools.h"
#include "support/MainLoop.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace receivertest;
using namespace std::chrono_literals;

namespace {

// Runs the preview decoder on short H.264 streams that ffmpeg generates during the test.
// loadStream() cuts a stream into one configuration block and one block per picture, and the tests
// feed these with flag 0 for configuration and 1 for pictures. Decoded pictures reach the Receiver
// delegate through the main queue, so a test has to run the main loop before it counts them. The
// fixture also fixes the chosen peer address and the safe mode that the decoder asks for.
struct Stream
{
    std::vector<uint8_t> config;             // 00 00 00 01 SPS 00 00 00 01 PPS
    std::vector<std::vector<uint8_t>> units; // one access unit each, Annex B, no SPS/PPS
};

// Splits an Annex B stream (made with aud=1) into codec configuration and access units.
Stream loadStream(int frames, const std::string& size = "320x240")
{
    const std::string dir = makeTempDir();
    const std::string path = dir + "/s.h264";
    // The delimiter units from aud=1 are what the loop below splits pictures on. With keyint=250
    // these short streams are not forced to a second key frame, and zerolatency keeps the encoder
    // from reordering pictures.
    const ToolResult r =
        runTool({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                 "-frames:v", std::to_string(frames), "-c:v", "libx264", "-tune", "zerolatency",
                 "-x264-params", "aud=1:keyint=250", "-f", "h264", path},
                {}, true);
    if (r.status != 0) {
        ADD_FAILURE() << r.output;
        return {};
    }
    const std::string data = readFile(path);
    std::vector<std::pair<size_t, size_t>> nalus; // start of unit (after start code), start code position
    for (size_t i = 0; i + 3 <= data.size(); i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero before 00 00 01 belongs to a 4-byte start code. With 00 00 00 01 at offset 10
            // the match is at i = 11, the start code position is 10 and the unit begins at 14.
            const size_t sc = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            nalus.emplace_back(i + 3, sc);
            i += 2;
        }
    }
    Stream s;
    for (size_t k = 0; k < nalus.size(); k++) {
        const size_t begin = nalus[k].second;
        // A unit ends where the next start code begins, including its extra zero, so that zero is
        // not taken for unit data.
        const size_t end = k + 1 < nalus.size() ? nalus[k + 1].second : data.size();
        const int type = data[nalus[k].first] & 0x1f;
        (void)begin;
        // Each unit gets a fresh 4-byte start code, whichever length it had in the file: three
        // zeros from the fill, then the 1.
        std::vector<uint8_t> unit(4 + end - nalus[k].first, 0);
        unit[3] = 1;
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(nalus[k].first),
                  data.begin() + static_cast<std::ptrdiff_t>(end), unit.begin() + 4);
        if (type == 7 || type == 8) {
            // An SPS is taken only while the configuration is empty and a PPS only once it is not,
            // which fixes the order SPS, PPS. A later SPS is skipped.
            if (s.config.size() < 200 && (type == 7 ? s.config.empty() : !s.config.empty())) {
                s.config.insert(s.config.end(), unit.begin(), unit.end());
            }
            continue;
        }
        // Type 9 is the access unit delimiter, so it opens a new picture. Units that come before
        // the first delimiter have no picture to join and are left out.
        if (type == 9) {
            s.units.emplace_back();
        }
        if (!s.units.empty()) {
            s.units.back().insert(s.units.back().end(), unit.begin(), unit.end());
        }
    }
    return s;
}

struct Receiver : H264DecoderDelegate
{
    std::mutex mutex;
    // One entry per delivered picture, in order of arrival, so the size of the list is also the
    // picture count.
    std::vector<std::pair<int, int>> sizes;
    std::vector<int64_t> reports;
    int exits = 0;
    void h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& p) override
    {
        std::lock_guard<std::mutex> l(mutex);
        sizes.emplace_back(p->width, p->height);
    }
    void exitPreview() override
    {
        std::lock_guard<std::mutex> l(mutex);
        exits++;
    }
    void detectFirstFrameResult(int64_t r) override { reports.push_back(r); }
    size_t count()
    {
        std::lock_guard<std::mutex> l(mutex);
        return sizes.size();
    }
};

class PreviewDecoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This is the same address feed() uses by default, so pictures pass the peer check unless
        // a test names another peer.
        H264Decoder::setChosenAddressSource([] { return std::optional<std::string>("10.1.2.3"); });
        H264Decoder::setSafeModeSource([] { return false; });
        decoder = H264Decoder::init();
        receiver = std::make_shared<Receiver>();
        decoder->setDelegate(receiver);
    }
    void TearDown() override
    {
        // The sources are set through static calls and would outlive the fixture, so they are
        // replaced by empty functions here.
        H264Decoder::setChosenAddressSource({});
        H264Decoder::setSafeModeSource({});
    }
    void feed(const std::vector<uint8_t>& bytes, uint32_t flag, const std::string& peer = "10.1.2.3")
    {
        decoder->decodeFrameData(bytes.data(), static_cast<uint32_t>(bytes.size()), flag, peer);
    }

    std::shared_ptr<H264Decoder> decoder;
    std::shared_ptr<Receiver> receiver;
};

} // namespace

TEST_F(PreviewDecoder, DropsTheFirstFivePicturesAfterEachConfiguration)
{
    const Stream s = loadStream(20);
    ASSERT_GE(s.units.size(), 20u);
    ASSERT_FALSE(s.config.empty());

    // Pictures before any configuration: nothing.
    feed(s.units[1], 1);
    EXPECT_FALSE(decoder->deocderSessionInitialize());

    feed(s.config, 0);
    EXPECT_TRUE(decoder->isReceiveFirstFrame());
    // Seven pictures less the five discarded leave two.
    for (int i = 0; i < 7; i++) {
        feed(s.units[i], 1);
    }
    testsupport::runMainLoopUntil([&] { return receiver->count() >= 2; }, 5s);
    // The wait above ends as soon as two pictures are in; the extra 100 ms let a surplus one show
    // up before the exact count is checked.
    testsupport::runMainLoopFor(100ms);
    ASSERT_EQ(receiver->count(), 2u);
    EXPECT_EQ(receiver->sizes[0], std::make_pair(320, 240));

    // Another address, even by letter case or spacing: dropped.
    for (const std::string peer : {"10.1.2.4", " 10.1.2.3", "10.1.2.3 "}) {
        feed(s.units[7], 1, peer);
    }
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(receiver->count(), 2u);

    // A new configuration throws away the next five again.
    feed(s.config, 0);
    feed(s.units[0], 1); // the stream restarts at its key frame
    for (int i = 1; i < 7; i++) {
        feed(s.units[i], 1);
    }
    testsupport::runMainLoopUntil([&] { return receiver->count() >= 4; }, 5s);
    testsupport::runMainLoopFor(100ms);
    // Two from the first configuration plus 7 - 5 = 2 from the second.
    EXPECT_EQ(receiver->count(), 4u);

    decoder->destroy();
    EXPECT_FALSE(decoder->deocderSessionInitialize());
    // A second destroy() has to be harmless, and the exit call after it must still reach the
    // delegate, exactly once and before the call returns.
    decoder->destroy();
    decoder->exitPreviewForAbnormalBySelf();
    EXPECT_EQ(receiver->exits, 1);
}

TEST_F(PreviewDecoder, PicturesOverTheSideLimitAreRefused)
{
    // 8192 is the longest side accepted. 8208 is one 16-pixel macroblock more and is tried as
    // width and as height.
    const struct
    {
        const char* size;
        std::pair<int, int> decoded; // {0, 0}: nothing decoded
    } cases[] = {
        {"8192x16", {8192, 16}},
        {"8208x16", {0, 0}},
        {"16x8208", {0, 0}},
    };
    for (const auto& c : cases) {
        // Eight frames, because the first five are discarded and at least one has to be left to
        // see.
        const Stream s = loadStream(8, c.size);
        ASSERT_FALSE(s.config.empty()) << c.size;
        decoder = H264Decoder::init();
        receiver = std::make_shared<Receiver>();
        decoder->setDelegate(receiver);
        feed(s.config, 0);
        for (const auto& unit : s.units) {
            feed(unit, 1);
        }
        // Decoding is synchronous: what was decoded is posted to the main queue by now.
        if (c.decoded.first != 0) {
            testsupport::runMainLoopUntil([&] { return receiver->count() >= 1; }, 5s);
        }
        testsupport::runMainLoopFor(100ms);
        // Held to the end of the case, so the list is read directly: count() takes the same
        // non-recursive mutex and would deadlock here.
        std::lock_guard<std::mutex> l(receiver->mutex);
        if (c.decoded.first == 0) {
            EXPECT_TRUE(receiver->sizes.empty()) << c.size;
        } else {
            ASSERT_FALSE(receiver->sizes.empty()) << c.size;
            EXPECT_EQ(receiver->sizes.back(), c.decoded) << c.size;
        }
    }
}

TEST_F(PreviewDecoder, ConfigurationWithoutPpsMakesNoSession)
{
    const Stream s = loadStream(3);
    ASSERT_FALSE(s.config.empty());
    // Cut the configuration after the SPS.
    size_t second = 0;
    // Starts at 4 to step over the SPS's own start code; the next one found is where the PPS
    // begins. If none is found, second stays 0 and the assertion stops the test.
    for (size_t i = 4; i + 4 <= s.config.size(); i++) {
        if (s.config[i] == 0 && s.config[i + 1] == 0 && s.config[i + 2] == 0 && s.config[i + 3] == 1) {
            second = i;
            break;
        }
    }
    ASSERT_GT(second, 0u);
    feed(std::vector<uint8_t>(s.config.begin(), s.config.begin() + second), 0);
    feed(s.units[0], 1);
    EXPECT_FALSE(decoder->deocderSessionInitialize());
}

TEST_F(PreviewDecoder, WatchdogReportsOneTwoThenGivesUp)
{
    decoder->startDetectFirstFrame();
    testsupport::runMainLoopUntil([&] { return receiver->reports.size() >= 3; }, 14s);
    EXPECT_EQ(receiver->reports, (std::vector<int64_t>{1, 2, -1}));
    testsupport::runMainLoopFor(100ms);

    // Codec configuration between two ticks: the next tick reports 0 and the watchdog ends.
    receiver->reports.clear();
    decoder->startDetectFirstFrame();
    const Stream s = loadStream(1);
    feed(s.config, 0);
    testsupport::runMainLoopUntil([&] { return !receiver->reports.empty(); }, 6s);
    // Keeps the main loop running after the 0, so that a watchdog still ticking could add another
    // entry.
    testsupport::runMainLoopFor(4500ms);
    EXPECT_EQ(receiver->reports, (std::vector<int64_t>{0}));
}

TEST_F(PreviewDecoder, DestroyAndDelegateChangesWhileTheMirrorThreadDecodes)
{
    const Stream s = loadStream(12);
    // Has to come before the thread starts: a failed ASSERT returns from the test, and destroying
    // a std::thread that was not joined ends the process.
    ASSERT_GE(s.units.size(), 12u);
    std::atomic<bool> done{false};
    std::thread mirror([&] {
        for (int round = 0; round < 15; round++) {
            feed(s.config, 0);
            for (const auto& unit : s.units) {
                feed(unit, 1);
            }
        }
        done = true;
    });
    auto other = std::make_shared<Receiver>();
    while (!done) {
        // Tears the session down and swaps delegates while the other thread is feeding, so
        // destroy() can fall between any two pictures of a round.
        decoder->destroy();
        decoder->setDelegate(other);
        testsupport::runMainLoopFor(2ms);
        decoder->setDelegate(receiver);
        decoder->startDetectFirstFrame();
        decoder->stopDetectFirstFrame();
    }
    // Joining first and then draining the main queue makes the count below final, so the last
    // round is measured on its own.
    mirror.join();
    testsupport::runMainLoopFor(100ms);
    // Every picture went to one delegate or the other, none was lost to a broken session for good:
    // the last configuration decodes again.
    const size_t before = receiver->count() + other->count();
    feed(s.config, 0);
    for (const auto& unit : s.units) {
        feed(unit, 1);
    }
    testsupport::runMainLoopUntil([&] { return receiver->count() + other->count() >= before + 7; }, 5s);
    // With 12 units this is before + 7: five are discarded, and the rest may go to either
    // delegate, hence the sum.
    EXPECT_EQ(receiver->count() + other->count(), before + s.units.size() - 5);
}
