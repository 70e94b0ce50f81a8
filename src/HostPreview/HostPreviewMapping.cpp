/*
 * Converts points of a view of any size into the receiver's 1280 by 720 space and thins mouse
 * moves by time; the conversions keep no state, while the thinner remembers its last accepted
 * move.
 */
#include "HostPreview/HostPreviewMapping.h"

#include <cmath>

namespace HostPreviewMapping {

TouchPoint touchPoint(double x, double yFromTop, double w, double h)
{
    if (w <= 0 || h <= 0)
        return {};
    // yFromTop is (H - y) of a bottom-left origin.
    return {static_cast<int64_t>(std::trunc(x * kReceiverWidth / w)),
            static_cast<int64_t>(std::trunc(yFromTop * kReceiverHeight / h))};
}

bool insideView(double x, double yFromTop, double w, double h)
{
    const double y = h - yFromTop;
    return !(x < 0 || y < 0 || x > w || y > h);
}

PenPoint penPoint(double x, double yFromTop, double w, double h)
{
    if (w <= 0 || h <= 0)
        return {};
    const double y = h - yFromTop;
    return {x * kReceiverWidth / w, kReceiverHeight - y * kReceiverHeight / h};
}

bool MoveThinner::accept(double nowMs)
{
    // With 100 stored, 115.0 is refused and 115.5 passes; 115 is then stored.
    if (nowMs - static_cast<double>(m_curTime) <= 15.0)
        return false;
    m_curTime = static_cast<int64_t>(std::trunc(nowMs));
    return true;
}

} // namespace HostPreviewMapping
