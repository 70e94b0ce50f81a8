// bench_decode FILE [repeats]
// Decodes an Annex B H.264 file with the built-in receiver's decoder (to BGRA pictures, as the
// preview gets them), and prints one JSON line: pictures, wall and CPU milliseconds per picture.
#include "Platform/VideoDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <vector>

namespace {

// A view into the file's bytes without its start code. It owns nothing, so the buffer it was split
// from must outlive it.
struct Unit
{
    const uint8_t* data;
    size_t size;
    int type() const { return data[0] & 0x1F; }
};

// Walks the bytes for 00 00 01; each find closes the open unit and starts the next one behind it.
// Bytes before the first start code belong to no unit and are dropped.
std::vector<Unit> splitAnnexB(const std::vector<uint8_t>& s)
{
    std::vector<Unit> units;
    size_t i = 0, start = std::string::npos;
    auto flush = [&](size_t end) {
        if (start != std::string::npos && end > start) {
            // A NAL unit never ends in a zero byte, so trailing zeros are padding or the first
            // byte of a 4-byte start code. In 00 00 00 01 68 CE 00 00 00 01 the unit is closed at
            // 7 and trimmed to 6, leaving 68 CE.
            while (end > start && s[end - 1] == 0)
                --end;
            units.push_back({s.data() + start, end - start});
        }
    };
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            flush(i);
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it to close it.
    flush(s.size());
    return units;
}

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_decode FILE [repeats]\n");
        return 2;
    }
    // Text that isn't a number, zero and negative values all give one pass.
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto units = splitAnnexB(stream);
    std::vector<uint8_t> sps, pps;
    // Access units, each as length-prefixed units: a picture starts at a slice whose first
    // macroblock is 0 (the first bit of its header is 1).
    std::vector<std::vector<uint8_t>> pictures;
    for (const Unit& u : units) {
        const int t = u.type();
        // Only the first of each parameter set is kept, and these go to configure rather than into
        // the pictures.
        if (t == 7 && sps.empty())
            sps.assign(u.data, u.data + u.size);
        else if (t == 8 && pps.empty())
            pps.assign(u.data, u.data + u.size);
        // Only slices (1, and 5 for IDR) make up pictures; delimiters and SEI are left out.
        if (t != 1 && t != 5)
            continue;
        if (u.size > 1 && (u.data[1] & 0x80))
            pictures.emplace_back();
        // Slices ahead of the first picture start have no picture to join.
        if (pictures.empty())
            continue;
        auto& p = pictures.back();
        const uint32_t n = uint32_t(u.size);
        // The length is big-endian: 300 bytes give 00 00 01 2C.
        const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        p.insert(p.end(), len, len + 4);
        p.insert(p.end(), u.data, u.data + u.size);
    }
    if (sps.empty() || pps.empty() || pictures.empty()) {
        std::fprintf(stderr, "bench_decode: no parameter sets or pictures in %s\n", argv[1]);
        return 1;
    }
    std::vector<double> wall;
    size_t decoded = 0;
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int width = 0, height = 0;
    for (int r = 0; r < repeats; ++r) {
        // A new decoder for each pass, so no reference pictures carry over from the end of the
        // stream to its start. Its set-up counts in the totals but not in the per-picture samples.
        VideoDecoder dec;
        if (dec.configure(sps, pps) != 0) {
            std::fprintf(stderr, "bench_decode: configure failed\n");
            return 1;
        }
        for (const auto& p : pictures) {
            const auto a = std::chrono::steady_clock::now();
            std::shared_ptr<const VideoDecoder::Picture> out;
            const int rc = dec.decode(p.data(), p.size(), out);
            const auto b = std::chrono::steady_clock::now();
            // A call that yields no picture adds no sample, though its time stays in the totals.
            if (rc == 0 && out) {
                ++decoded;
                width = out->width;
                height = out->height;
                wall.push_back(std::chrono::duration<double, std::milli>(b - a).count());
            }
        }
    }
    const double total =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = (cpuSeconds() - cpu0) * 1000.0;
    std::sort(wall.begin(), wall.end());
    // Upper middle of the sorted times: four samples give index 2.
    const double median = wall.empty() ? 0 : wall[wall.size() / 2];
    std::printf("{\"width\": %d, \"height\": %d, \"pictures\": %zu, \"wall_ms_per_picture\": %.3f, "
                "\"median_ms\": %.3f, \"cpu_ms_per_picture\": %.3f}\n",
                width, height, decoded, decoded ? total / double(decoded) : 0.0, median,
                decoded ? cpu / double(decoded) : 0.0);
    // A run that decoded nothing still prints its line but exits with 1.
    return decoded ? 0 : 1;
}
