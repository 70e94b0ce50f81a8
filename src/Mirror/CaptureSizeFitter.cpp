/*
 * Works out even or 8-aligned picture sizes that keep roughly the source's shape. Both methods
 * compare pixel areas, divide both sides by the larger ratio when the source is too big, and round
 * up last.
 */
#include "Mirror/CaptureSizeFitter.h"

#include <algorithm>

namespace {

int64_t roundUp(int64_t v, int64_t multiple)
{
    if (v <= 0)
        return 0;
    // Integer division drops the remainder: with a multiple of 8, 1081 becomes 1088 and 1080
    // stays.
    return (v + multiple - 1) / multiple * multiple;
}

} // namespace

CaptureSizeFitter::Size CaptureSizeFitter::initialSize(int64_t w, int64_t h, Rounding rounding)
{
    w = std::max<int64_t>(w, 0);
    h = std::max<int64_t>(h, 0);
    // The limit is 1920 * 1080 + 1 pixels, an area and not a side length: 3000x600 stays.
    // 2560x1600 has ratios 1.33 and 1.48 and becomes 1728x1080.
    if (w * h >= 2073601) {
        float rw, rh;
        if (w > h) {
            rw = float(w) / 1920.0f;
            rh = float(h) / 1080.0f;
        } else {
            rw = float(w) / 1080.0f;
            rh = float(h) / 1920.0f;
        }
        const float r = rw > rh ? rw : rh;
        w = int64_t(float(w) / r);
        h = int64_t(float(h) / r);
    }
    const int64_t m = rounding == Rounding::MultipleOf8 ? 8 : 2;
    return {roundUp(w, m), roundUp(h, m)};
}

CaptureSizeFitter::Size CaptureSizeFitter::hintSize(int64_t u, int64_t v, int64_t W, int64_t H)
{
    u = std::max<int64_t>(u, 0);
    v = std::max<int64_t>(v, 0);
    // At least 1, since both are divisors below.
    W = std::clamp<int64_t>(W, 1, kMaxHintSide);
    H = std::clamp<int64_t>(H, 1, kMaxHintSide);
    if (W * H < u * v) {
        float a, b;
        if (u > v) {
            a = float(u) / float(W);
            b = float(v) / float(H);
        } else {
            // For a portrait or square source the hint's sides are swapped.
            a = float(u) / float(H);
            b = float(v) / float(W);
        }
        const float r = a > b ? a : b;
        u = int64_t(float(u) / r);
        v = int64_t(float(v) / r);
    }
    return {std::max(roundUp(u, 2), kMinSide), std::max(roundUp(v, 2), kMinSide)};
}
