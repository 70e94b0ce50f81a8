#pragma once

#include "HostPreview/HostPreviewWindowController.h"

#include <utility>

// The portrait preview, for receivers turned by 90 or 270 degrees: sized to the screen's height
// and loaded from its own layout file; otherwise the landscape window.
class VerticalHostPreviewWindowController : public HostPreviewWindowController
{
public:
    VerticalHostPreviewWindowController() : HostPreviewWindowController(true) {}
    // The window's size on a screen of this height with this menu bar: {width, height}.
    static std::pair<int32_t, int32_t> windowSize(double screenHeight, double menuBarHeight);
};
