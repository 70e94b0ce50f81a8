// preview_bench --stream FILE.h264 [--width W --height H]
// Feeds an Annex B stream through the host preview's own path, as the built-in receiver hands
// it over: the shared decoder (decode and conversion to BGRA on the mirror thread's side), the
// main-queue hand-off and the preview's picture view, painted at the window's size. Prints one
// JSON line: pictures, per-picture decode+convert and paint times (median, 99th percentile, ms),
// wall time and CPU seconds.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVideoView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy to sort, so the samples stay in stream order for the caller. With 101 samples, p
// 0.99 picks index 99, the second largest; an empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The configuration (SPS and PPS with 4-byte start codes) and the access units.
bool split(const std::string& data, std::vector<uint8_t>& config, std::vector<std::vector<uint8_t>>& units)
{
    std::vector<size_t> starts;
    // Both start code lengths end in 00 00 01, so finding these three bytes is enough. Each entry
    // in starts is the offset just behind them, where the unit's header byte lies.
    for (size_t i = 0; i + 3 <= data.size(); i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    bool sps = false, pps = false;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        // A 4-byte start code leaves its first zero at the end of the unit before it. In 00 00 00
        // 01 67 42 00 00 00 01 68 the starts are 4 and 10, so end is 7 and drops to 6, leaving 67
        // 42.
        if (k + 1 < starts.size() && end > 0 && data[end - 1] == 0)
            end--;
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data.begin() + std::ptrdiff_t(starts[k]), data.begin() + std::ptrdiff_t(end));
        // The first four bytes are the new start code, so index 4 is the header byte; its low five
        // bits hold the type, as 0x67 gives 7 (SPS).
        const int type = unit[4] & 0x1f;
        if (type == 7 || type == 8) {
            // Keeps the first SPS and the first PPS that follows it, so config holds them in that
            // order. Repeats and a PPS ahead of the SPS are dropped, and none of them reach the
            // access units.
            if ((type == 7 && !sps) || (type == 8 && sps && !pps)) {
                config.insert(config.end(), unit.begin(), unit.end());
                (type == 7 ? sps : pps) = true;
            }
            continue;
        }
        // An access unit delimiter (type 9) opens a new unit, and so does the first other unit if
        // nothing is open yet. Types 9, 6, 5, 9, 1 make two access units; a stream without
        // delimiters ends up as one.
        if (type == 9 || units.empty())
            units.emplace_back();
        units.back().insert(units.back().end(), unit.begin(), unit.end());
    }
    return sps && pps && !units.empty();
}

// Receives each decoded picture, gives it to the view and renders the view into the target image
// at once, so a sample covers both steps. The pointers are borrowed: both must be set before a
// picture arrives and stay valid while this is the decoder's delegate.
struct Painter : H264DecoderDelegate
{
    PreviewVideoView* view = nullptr;
    QImage* target = nullptr;
    std::vector<double> paint;
    void h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& picture) override
    {
        const auto t0 = Clock::now();
        view->enqueue(picture);
        QPainter p(target);
        view->render(&p);
        p.end();
        paint.push_back(ms(Clock::now() - t0));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string path;
    int width = 960, height = 540;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--stream"))
            path = argv[i + 1];
        else if (!std::strcmp(argv[i], "--width"))
            width = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--height"))
            height = std::atoi(argv[i + 1]);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> units;
    // A file that can't be opened reads as empty data and ends here too.
    if (!split(data, config, units)) {
        std::fprintf(stderr, "no H.264 stream with SPS and PPS in %s\n", path.c_str());
        return 1;
    }
    // The same address goes with every decodeFrameData call below, so the frames come from the
    // chosen one.
    H264Decoder::setChosenAddressSource([] { return std::optional<std::string>("127.0.0.1"); });
    auto decoder = H264Decoder::init();
    auto painter = std::make_shared<Painter>();
    PreviewVideoView view;
    view.resize(width, height);
    QImage target(width, height, QImage::Format_RGB32);
    painter->view = &view;
    painter->target = &target;
    decoder->setDelegate(painter);

    std::vector<double> decode;
    const auto wall0 = Clock::now();
    // The parameter sets go first, marked 0, since no slice can be decoded without them; access
    // units follow, marked 1.
    decoder->decodeFrameData(config.data(), uint32_t(config.size()), 0, "127.0.0.1");
    for (const auto& unit : units) {
        const auto t0 = Clock::now();
        decoder->decodeFrameData(unit.data(), uint32_t(unit.size()), 1, "127.0.0.1");
        // Taken before the events run, so painting done there doesn't count as decoding time.
        decode.push_back(ms(Clock::now() - t0));
        QCoreApplication::processEvents(); // the main-queue hand-off and the paint
    }
    // One more pass for events still queued after the last unit, before the wall time is taken.
    QCoreApplication::processEvents();
    const double wall = ms(Clock::now() - wall0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("{\"access_units\": %zu, \"pictures\": %zu, \"decode_convert_ms\": {\"median\": %.3f, "
                "\"p99\": %.3f}, "
                "\"paint_ms\": {\"median\": %.3f, \"p99\": %.3f}, \"wall_s\": %.3f, \"cpu_s\": %.3f, "
                "\"peak_kb\": %ld}\n",
                units.size(), painter->paint.size(), percentile(decode, 0.5), percentile(decode, 0.99),
                percentile(painter->paint, 0.5), percentile(painter->paint, 0.99), wall / 1000.0, cpu,
                usage.ru_maxrss);
    // The painter points at the view and the image, which are destroyed before the decoder, so it
    // is detached first.
    decoder->setDelegate({});
    return 0;
}
