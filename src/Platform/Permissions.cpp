/*
 * Answers both questions by trying: each call opens its own X connection, asks for XTest or reads
 * one pixel of the root window, and closes the connection again.
 */
#include "Platform/Permissions.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cstdlib>

namespace {

// An empty result means that DISPLAY is unset or empty too; the callers then pass nullptr to
// XOpenDisplay.
std::string effectiveName(const std::string& display)
{
    if (!display.empty())
        return display;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr ? env : "";
}

} // namespace

namespace Permissions {

bool isAccessibilityTrusted(const std::string& display)
{
    const std::string name = effectiveName(display);
    bool trusted = false;
    if (Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        trusted = XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor) == True;
        XCloseDisplay(d);
    }
    return trusted;
}

bool canCaptureScreen(const std::string& display)
{
    const std::string name = effectiveName(display);
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d == nullptr)
        return false;
    // A refused read is an X error; Xlib's default handler would end the process.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    // The error handler is process-wide, so errors still under way must arrive before the previous
    // handler is put back, or that one would receive them.
    XSync(d, False);
    XSetErrorHandler(previous);
    const bool ok = image != nullptr;
    if (image != nullptr)
        XDestroyImage(image);
    XCloseDisplay(d);
    return ok;
}

} // namespace Permissions
