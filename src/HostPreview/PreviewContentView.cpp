/*
 * Routes Qt's mouse, hover and resize events to one handler, and ignores them while none is set.
 */
#include "HostPreview/PreviewContentView.h"

#include <QMouseEvent>

PreviewContentView::PreviewContentView(QWidget* parent) : QWidget(parent) {}

void PreviewContentView::enterEvent(QEnterEvent*)
{
    if (m_handler)
        m_handler->mouseEntered();
}

void PreviewContentView::leaveEvent(QEvent*)
{
    if (m_handler)
        m_handler->mouseExited();
}

void PreviewContentView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_handler)
        return;
    // In a move event button() is Qt::NoButton, so the held set in buttons() tells a drag from a
    // hover. Qt sends moves with no button held only while mouse tracking is on.
    if (event->buttons() & Qt::LeftButton)
        m_handler->mouseDragged(event);
    else
        m_handler->mouseMoved(event);
}

void PreviewContentView::mousePressEvent(QMouseEvent* event)
{
    // The right button's press sends nothing; only its release is a long press.
    if (m_handler && event->button() == Qt::LeftButton)
        m_handler->mouseDown(event);
}

void PreviewContentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_handler)
        return;
    if (event->button() == Qt::LeftButton)
        m_handler->mouseUp(event);
    else if (event->button() == Qt::RightButton)
        m_handler->rightMouseUp(event);
}

void PreviewContentView::resizeEvent(QResizeEvent*)
{
    if (m_handler)
        m_handler->contentResized();
}
