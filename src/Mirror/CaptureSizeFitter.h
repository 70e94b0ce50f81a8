#pragma once

#include <cstdint>

// The encoded picture size: the capture source fitted into 1920x1080 at start, and fitted
// to the receiver's hinted size later.
class CaptureSizeFitter
{
public:
    enum class Rounding
    {
        MultipleOf8, // VideoSession
        Even         // VideoDisplaySession
    };
    struct Size
    {
        int64_t width = 0;
        int64_t height = 0;
        bool operator==(const Size&) const = default;
    };

    static constexpr int64_t kMaxHintSide = 16384;
    static constexpr int64_t kMinSide = 16;

    // Sizes above 1920x1080 pixels shrink to fit it (by the larger ratio), then round up.
    static Size initialSize(int64_t sourceWidth, int64_t sourceHeight, Rounding rounding);
    // A hint below the source area shrinks the source by the larger ratio; otherwise the source
    // size stays. Hints are clamped to 1..16384 first; the result is even and at least 16x16.
    static Size hintSize(int64_t sourceWidth, int64_t sourceHeight, int64_t hintWidth, int64_t hintHeight);
};
