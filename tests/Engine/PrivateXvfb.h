#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

struct xcb_connection_t;

// A private Xvfb for one test binary: a free display number picked by the server itself,
// wide enough for the virtual display, started with -noreset and stopped by its pid.
class PrivateXvfb
{
public:
    // mainWidth/mainHeight: the size of the one real monitor (the framebuffer may grow up to
    // maxWidth x maxHeight).
    bool start(int maxWidth = 4480, int maxHeight = 1600, int mainWidth = 1920, int mainHeight = 1080);
    void stop();
    ~PrivateXvfb() { stop(); }

    const std::string& display() const { return display_; }
    // Runs an X client (argv form) against this display; its exit status and stdout.
    int run(const std::string& program, const std::string& args, std::string* output = nullptr) const;
    // Shows an override-redirect window filled with the colour (0xRRGGBB); it stays until
    // clearPainting() or stop().
    bool paint(int x, int y, int w, int h, uint32_t rgb);
    void clearPainting();

private:
    pid_t pid_ = -1;
    xcb_connection_t* paintConn_ = nullptr;
    std::string display_;
};
