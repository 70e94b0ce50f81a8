#pragma once

#include <cstdint>

class QMouseEvent;

// What the annotation view tells its preview window; points are in the receiver's space.
class MouseDelegate
{
public:
    virtual ~MouseDelegate() = default;
    virtual void mouseDidTouchDown(QMouseEvent* event, double x, double y, int32_t color, int32_t size) = 0;
    virtual void mouseDidMoved(QMouseEvent* event, double x, double y) = 0;
    virtual void mouseDidTouchUp(QMouseEvent* event, double x, double y) = 0;
};

// The portrait window's twin of MouseDelegate.
using VerticalMouseDelegate = MouseDelegate;
