#pragma once

#include <cstdint>

// Pixel scrolling becomes wheel clicks: pixels add up per axis and every full step gives a click,
// so slow scrolls are not lost and fast ones are not inflated.
class ScrollAccumulator
{
public:
    static constexpr int64_t kPixelsPerClick = 10;

    // Adds pixels (positive up or left) and returns the whole clicks now due, with their sign.
    int64_t add(int64_t pixels);
    int64_t remainder() const { return remainder_; }

private:
    int64_t remainder_ = 0;
};
