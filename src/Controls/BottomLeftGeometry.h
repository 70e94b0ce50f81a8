#pragma once

#include <QPointF>
#include <QRect>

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

} // namespace BottomLeftGeometry
