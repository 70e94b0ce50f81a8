#include "RemoteControl/ScrollAccumulator.h"

int64_t ScrollAccumulator::add(int64_t pixels)
{
    // A turn of direction starts afresh: what was left over belongs to the old direction.
    if ((pixels > 0 && remainder_ < 0) || (pixels < 0 && remainder_ > 0))
        remainder_ = 0;
    remainder_ += pixels;
    const int64_t clicks = remainder_ / kPixelsPerClick; // truncates towards zero
    remainder_ -= clicks * kPixelsPerClick;
    return clicks;
}
