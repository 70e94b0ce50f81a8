// painter --pictures FILE --width W --height H --count N --fps F --log FILE
// Shows N pre-made BGRA pictures (FILE holds them back to back) on the root window of $DISPLAY,
// one per 1/F s on a fixed schedule, each with its frame number as a bar code of 16 blocks in
// the top-left corner, and writes "number monotonic-seconds" per shown picture once the server
// has drawn it. Runs until killed (SIGTERM), then writes the log.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    std::string pictures, logPath;
    int w = 0, h = 0, count = 0;
    double fps = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--pictures")
            pictures = argv[i + 1];
        else if (a == "--width")
            w = std::atoi(argv[i + 1]);
        else if (a == "--height")
            h = std::atoi(argv[i + 1]);
        else if (a == "--count")
            count = std::atoi(argv[i + 1]);
        else if (a == "--fps")
            fps = std::atof(argv[i + 1]);
        else if (a == "--log")
            logPath = argv[i + 1];
    }
    if (pictures.empty() || logPath.empty() || w <= 0 || h <= 0 || count <= 0 || fps <= 0) {
        std::fprintf(stderr,
                     "usage: painter --pictures FILE --width W --height H --count N --fps F --log FILE\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "painter: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    FILE* in = std::fopen(pictures.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "painter: cannot open %s\n", pictures.c_str());
        return 1;
    }
    const size_t frameBytes = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> buf(frameBytes);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, root, 0, nullptr);
    std::vector<xcb_pixmap_t> pixmaps;
    // Uploaded once, in strips under the request size limit; shown by server-side copies.
    const uint32_t maxRequest = xcb_get_maximum_request_length(c) * 4;
    const int rowsPerStrip = std::max(1, int((maxRequest - 64) / (uint32_t(w) * 4)));
    for (int n = 0; n < count; ++n) {
        if (std::fread(buf.data(), 1, frameBytes, in) != frameBytes)
            break;
        const xcb_pixmap_t p = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, p, root, uint16_t(w), uint16_t(h));
        for (int y = 0; y < h; y += rowsPerStrip) {
            const int rows = std::min(rowsPerStrip, h - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc, uint16_t(w), uint16_t(rows), 0, int16_t(y), 0,
                          screen->root_depth, uint32_t(rows) * uint32_t(w) * 4,
                          buf.data() + size_t(y) * w * 4);
        }
        pixmaps.push_back(p);
    }
    std::fclose(in);
    if (pixmaps.empty()) {
        std::fprintf(stderr, "painter: no pictures in %s\n", pictures.c_str());
        return 1;
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const xcb_gcontext_t black = xcb_generate_id(c), white = xcb_generate_id(c);
    uint32_t v = screen->black_pixel;
    xcb_create_gc(c, black, root, XCB_GC_FOREGROUND, &v);
    v = screen->white_pixel;
    xcb_create_gc(c, white, root, XCB_GC_FOREGROUND, &v);

    std::vector<std::pair<uint32_t, double>> shown;
    shown.reserve(1 << 16);
    const double period = 1.0 / fps;
    double next = monotonicSeconds();
    for (uint32_t n = 0; !g_stop; ++n) {
        xcb_copy_area(c, pixmaps[n % pixmaps.size()], root, gc, 0, 0, 0, 0, uint16_t(w), uint16_t(h));
        // 16 blocks of 32x32 from (32, 32): white for a set bit, most significant first.
        xcb_rectangle_t ones[16], zeros[16];
        int no = 0, nz = 0;
        for (int b = 0; b < 16; ++b) {
            const xcb_rectangle_t r{int16_t(32 + b * 32), 32, 32, 32};
            if ((n >> (15 - b)) & 1)
                ones[no++] = r;
            else
                zeros[nz++] = r;
        }
        xcb_poly_fill_rectangle(c, root, white, uint32_t(no), ones);
        xcb_poly_fill_rectangle(c, root, black, uint32_t(nz), zeros);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        shown.emplace_back(n & 0xFFFF, monotonicSeconds());
        next += period;
        const double now = monotonicSeconds();
        if (next < now)
            next = now; // behind: show the next one at once
        timespec ts{time_t(next), long((next - double(time_t(next))) * 1e9)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    FILE* log = std::fopen(logPath.c_str(), "w");
    if (!log)
        return 1;
    for (const auto& [n, t] : shown)
        std::fprintf(log, "%u %.6f\n", n, t);
    std::fclose(log);
    xcb_disconnect(c);
    return 0;
}
