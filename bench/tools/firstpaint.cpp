// bench_firstpaint --min-width W --min-height H --timeout S
// Watches the root window of $DISPLAY (no window manager) and prints, per top-level window that
// gets mapped, "mapped ID WxH T" and, for windows at least W x H, "painted ID T" once its
// contents first hold more than one colour. T: monotonic seconds. Prints "ready" when it
// watches; ends after the first "painted" or the time-out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool painted(xcb_connection_t* c, xcb_window_t w, int width, int height)
{
    auto* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    if (!img)
        return false;
    const auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
    const int n = xcb_get_image_data_length(img) / 4;
    bool several = false;
    for (int i = 1; i < n && !several; ++i)
        several = (px[i] & 0xFFFFFF) != (px[0] & 0xFFFFFF);
    free(img);
    return several;
}

} // namespace

int main(int argc, char** argv)
{
    int minW = 1, minH = 1;
    double timeout = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--min-width")
            minW = std::atoi(argv[i + 1]);
        else if (a == "--min-height")
            minH = std::atoi(argv[i + 1]);
        else if (a == "--timeout")
            timeout = std::atof(argv[i + 1]);
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_firstpaint: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);
    struct Watched
    {
        xcb_window_t id;
        int w, h;
    };
    std::vector<Watched> watched;
    const double end = now() + timeout;
    while (now() < end) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                const double t = now();
                auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, m->window), nullptr);
                if (g) {
                    std::printf("mapped 0x%x %dx%d %.6f\n", m->window, g->width, g->height, t);
                    std::fflush(stdout);
                    if (g->width >= minW && g->height >= minH && !m->override_redirect)
                        watched.push_back({m->window, g->width, g->height});
                    free(g);
                }
            }
            free(ev);
        }
        if (xcb_connection_has_error(c))
            return 1;
        for (const auto& w : watched) {
            if (painted(c, w.id, w.w, w.h)) {
                std::printf("painted 0x%x %.6f\n", w.id, now());
                std::fflush(stdout);
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 2;
}
