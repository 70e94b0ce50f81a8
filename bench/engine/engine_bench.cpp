// engine_bench --seconds S [--bitrate B] [--limit BYTES]
// Grabs the main monitor of $DISPLAY as fast as it goes, converts and encodes every picture at
// its own size with the cast's encoder settings, and prints one JSON line: per-frame capture,
// conversion and encode times (median and 99th percentile, ms), frames per second sustained,
// CPU seconds and peak memory.
#include "Platform/ScreenCapture.h"
#include "Platform/VideoEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Nearest-rank percentile on a sorted copy, so the caller's samples keep their order. Four samples
// at p 0.5 give index int(1.5 + 0.5) = 2, the upper of the middle two; no samples give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    long long bitrate = 6710886, limit = 2097152;
    // Options come as name and value pairs. An unknown name is skipped together with its value,
    // and a last name without a value is ignored, so its default stays.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bitrate"))
            bitrate = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--limit"))
            limit = std::atoll(argv[i + 1]);
    }
    ScreenCapture::Options o;
    o.showCursor = true;
    std::string error;
    auto cap = ScreenCapture::create(o, &error);
    if (!cap) {
        std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
        return 1;
    }
    VideoEncoder::Config c;
    // Clearing the lowest bit rounds an odd size down to even: 1367 becomes 1366. The JSON line
    // reports these rounded sizes.
    c.width = cap->geometry().width() & ~1;
    c.height = cap->geometry().height() & ~1;
    c.fps = 60;
    c.averageBitrate = bitrate;
    c.dataRateLimitBytes = limit;
    auto enc = VideoEncoder::create(c, &error);
    if (!enc) {
        std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> captureMs, convertMs, encodeMs;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    size_t frames = 0, bytes = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        const auto t0 = Clock::now();
        std::unique_ptr<ScreenCapture::Frame> f;
        // A failed grab adds no sample and no frame, but its time still counts in the wall time,
        // so it lowers the reported frame rate.
        if (cap->captureFrame(f) != ScreenCapture::Result::Success)
            continue;
        const auto t1 = Clock::now();
        VideoEncoder::EncodedFrame out;
        // The flag is true only for the first picture, because frames grows after each encode
        // whether or not it succeeded.
        const bool ok = enc->encode({f->pixels, f->width, f->height, f->stride, nullptr}, frames == 0, &out);
        captureMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // The encoder reports conversion and encoding separately, so these are read right after
        // the call they belong to, before the next picture.
        const auto t = enc->lastTimings();
        convertMs.push_back(t.convertMs);
        encodeMs.push_back(t.encodeMs);
        if (ok)
            bytes += out.nalUnits.size();
        ++frames;
    }
    // Measured again after the loop: the last picture may end after the requested time, and the
    // frame rate must divide by the time really used.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // User plus system time of all threads since the process started, set-up included. Two threads
    // busy for 10 s give about 20, so the value can exceed the wall time.
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("{\"width\": %d, \"height\": %d, \"frames\": %zu, \"seconds\": %.3f, \"fps\": %.2f, "
                "\"capture_median_ms\": %.3f, \"capture_p99_ms\": %.3f, \"convert_median_ms\": %.3f, "
                "\"convert_p99_ms\": %.3f, \"encode_median_ms\": %.3f, \"encode_p99_ms\": %.3f, "
                "\"cpu_seconds\": %.3f, \"peak_rss_kb\": %ld, \"bytes\": %zu}\n",
                c.width, c.height, frames, wall, double(frames) / wall, percentile(captureMs, 0.5),
                percentile(captureMs, 0.99), percentile(convertMs, 0.5), percentile(convertMs, 0.99),
                percentile(encodeMs, 0.5), percentile(encodeMs, 0.99), cpu, ru.ru_maxrss, bytes);
    return 0;
}
