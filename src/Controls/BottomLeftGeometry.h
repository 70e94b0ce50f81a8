#pragma once

#include <QLabel>
#include <QPointF>
#include <QRect>
#include <QWidget>
#include <algorithm>

// The layouts give frames and points with the origin at the bottom left of the parent, as the
// original drawing system does; Qt puts it at the top left. These convert between the two.
namespace BottomLeftGeometry {

// A frame (x, y from the parent's bottom edge, width, height) as a Qt rectangle.
inline QRect toTopLeft(int x, int y, int width, int height, int parentHeight)
{
    return QRect(x, parentHeight - y - height, width, height);
}

// A point of a Qt widget (y down from the top) in bottom-left coordinates, and back: the same flip.
inline QPointF flipped(const QPointF& point, double height)
{
    return QPointF(point.x(), height - point.y());
}

// Keeps a top-left frame inside a parent of the given width. The layouts were drawn for a
// wider window than ours: a text field that starts well inside is narrowed (its text is cut),
// so side-by-side fields stay side by side; anything else keeps its size and moves in.
inline QRect clampedToWidth(QRect frame, int parentWidth, bool narrowable)
{
    constexpr int kMinNarrowed = 40;
    if (parentWidth <= 0 || frame.x() + frame.width() <= parentWidth)
        return frame;
    if (narrowable && frame.x() >= 0 && parentWidth - frame.x() >= kMinNarrowed) {
        frame.setWidth(parentWidth - frame.x());
        return frame;
    }
    const int width = std::min(frame.width(), parentWidth);
    frame.setWidth(width);
    frame.moveLeft(std::max(0, parentWidth - width));
    return frame;
}

// Places a child widget by a bottom-left frame: flipped once, then kept inside the parent's
// width. The frame is given in a band at the top of the parent, bandHeight tall (the whole
// parent when 0). Every layout frame of the screens goes through here.
inline void place(QWidget* widget, int x, int y, int width, int height, int bandHeight = 0)
{
    if (!widget)
        return;
    const QWidget* parent = widget->parentWidget();
    const int parentHeight = bandHeight > 0 ? bandHeight : parent ? parent->height() : height + y;
    const int parentWidth = parent ? parent->width() : 0;
    const bool narrowable = qobject_cast<QLabel*>(widget) != nullptr;
    widget->setGeometry(
        clampedToWidth(toTopLeft(x, y, width, height, parentHeight), parentWidth, narrowable));
}

} // namespace BottomLeftGeometry
