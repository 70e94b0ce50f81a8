// Pictures reaching the preview window: the built-in receiver's decoder on its own thread while
// the window closes and goes, and the older receivers' JPEG pictures over UDP.
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVideoView.h"
#include "PreviewTestSupport.h"
#include "ReceiverTestTools.h"
#include "Toolbox/VorlixGlobal.h"

#include <QLabel>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace previewtest;
using namespace receivertest;
using namespace std::chrono_literals;

namespace {

struct Stream
{
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> units;
};

// An x264 stream split into its codec configuration and access units (4-byte start codes).
Stream loadStream(int frames)
{
    const std::string path = makeTempDir() + "/s.h264";
    const ToolResult r =
        runTool({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                 "-frames:v", std::to_string(frames), "-c:v", "libx264", "-tune", "zerolatency",
                 "-x264-params", "aud=1", "-f", "h264", path},
                {}, true);
    if (r.status != 0) {
        ADD_FAILURE() << r.output;
        return {};
    }
    const std::string data = readFile(path);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= data.size(); i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    Stream s;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        if (k + 1 < starts.size() && end > 0 && data[end - 1] == 0)
            end--;
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                    data.begin() + static_cast<std::ptrdiff_t>(end));
        const int type = unit[4] & 0x1f;
        if (type == 7 || type == 8) {
            if ((type == 7 && s.config.empty()) || (type == 8 && s.config.size() < 200 && !s.config.empty()))
                s.config.insert(s.config.end(), unit.begin(), unit.end());
            continue;
        }
        if (type == 9 || s.units.empty())
            s.units.emplace_back();
        s.units.back().insert(s.units.back().end(), unit.begin(), unit.end());
    }
    return s;
}

} // namespace

TEST(PreviewPictures, ClosingAndDroppingTheWindowWhilePicturesArrive)
{
    const Stream stream = loadStream(60);
    ASSERT_FALSE(stream.units.empty());
    CommandPeer peer;
    HostPreviewWindowController::setControlPortForTesting(peer.port());
    H264Decoder::setChosenAddressSource([] { return std::optional<std::string>("127.0.0.1"); });
    VorlixGlobal::setIsSupportHostPreviewV2(0x200000);
    auto decoder = H264Decoder::init();
    VorlixGlobal::setH264Decoder(decoder);

    auto window = HostPreviewWindowController::initWithWindowNibName("HostPreviewWindowController");
    window->showWindow();
    window->startPreview("127.0.0.1");

    // The receiver's mirror thread: the configuration, then pictures until told to stop.
    std::atomic<bool> stop{false};
    std::thread mirror([&] {
        decoder->decodeFrameData(stream.config.data(), uint32_t(stream.config.size()), 0, "127.0.0.1");
        for (size_t i = 0; !stop; i = (i + 1) % stream.units.size()) {
            decoder->decodeFrameData(stream.units[i].data(), uint32_t(stream.units[i].size()), 1,
                                     "127.0.0.1");
            std::this_thread::sleep_for(2ms);
        }
    });
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, mirror};
    const auto stopMirror = [&] {
        stop = true;
        mirror.join();
    };
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return !window->videoView()->currentImage().isNull(); }, 10s))
        << "no picture reached the window";
    EXPECT_EQ(window->videoView()->currentImage().width(), 320);
    EXPECT_FALSE(window->loadingTipTextField()->isVisible());

    window->close();
    EXPECT_EQ(decoder->delegate(), nullptr);
    const qint64 shown = window->videoView()->currentImage().cacheKey();
    testsupport::runMainLoopFor(300ms); // pictures keep being decoded and dispatched
    EXPECT_EQ(window->videoView()->currentImage().cacheKey(), shown) << "a picture reached a closed window";

    // The window goes while pictures are still on their way to the main queue.
    std::weak_ptr<HostPreviewWindowController> gone = window;
    window.reset();
    EXPECT_TRUE(gone.expired());
    testsupport::runMainLoopFor(300ms);
    stopMirror();
    testsupport::runMainLoopFor(100ms);
    EXPECT_TRUE(peer.waitFor("TVMirrorStop\r\n0\r\n"));
    H264Decoder::setChosenAddressSource({});
    HostPreviewWindowController::setControlPortForTesting(0);
}
