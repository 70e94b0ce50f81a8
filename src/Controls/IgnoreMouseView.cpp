/*
 * Accepts presses, releases and double clicks, which stops Qt from passing them to the parent
 * widget, and paints itself clear.
 */
#include "Controls/IgnoreMouseView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

IgnoreMouseView::IgnoreMouseView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IgnoreMouseView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    // Source mode overwrites the pixels; with the default blending, a transparent fill would
    // change nothing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(event->rect(), Qt::transparent);
}

void IgnoreMouseView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void IgnoreMouseView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void IgnoreMouseView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
