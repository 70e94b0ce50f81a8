#pragma once

#include <cstdint>
#include <optional>

// The receiver's touch space: 1280 by 720, origin at the top left, whatever the window's size.
namespace HostPreviewMapping {

constexpr double kReceiverWidth = 1280.0;
constexpr double kReceiverHeight = 720.0;

struct TouchPoint
{
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const TouchPoint& other) const { return x == other.x && y == other.y; }
};

struct PenPoint
{
    double x = 0;
    double y = 0;
};

// A point of the content view (Qt coordinates, y down) of width w and height h, truncated
// toward zero as the receiver expects.
TouchPoint touchPoint(double x, double yFromTop, double w, double h);
// Whether a content-view point lies inside its bounds (the edges count as inside).
bool insideView(double x, double yFromTop, double w, double h);
// The annotation view's point, unrounded.
PenPoint penPoint(double x, double yFromTop, double w, double h);

// Thins mouse moves: one passes only more than 15 ms after the last accepted one, whose time
// is kept in whole milliseconds.
class MoveThinner
{
public:
    // True when a move at `nowMs` is to be handled; then its time becomes the stored one.
    bool accept(double nowMs);
    int64_t lastAccepted() const { return m_curTime; }
    void setLastAccepted(int64_t ms) { m_curTime = ms; }

private:
    int64_t m_curTime = 0;
};

} // namespace HostPreviewMapping
