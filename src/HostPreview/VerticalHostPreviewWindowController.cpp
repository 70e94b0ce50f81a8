/*
 * Computes a 9:16 portrait window size from the screen height, cut to whole sixteenths, less the
 * menu bar.
 */
#include "HostPreview/VerticalHostPreviewWindowController.h"

#include <cmath>

std::pair<int32_t, int32_t> VerticalHostPreviewWindowController::windowSize(double screenHeight,
                                                                            double menuBarHeight)
{
    const double sixteenths = std::trunc(screenHeight * 0.0625);
    // A 1080 high screen with a 24 high menu bar gives 67 sixteenths, 1072 - 24 = 1048, and a
    // width of 589.
    const int32_t height = static_cast<int32_t>(std::trunc(sixteenths * 16 - menuBarHeight));
    const int32_t width = (height * 9) / 16;
    return {width, height};
}
