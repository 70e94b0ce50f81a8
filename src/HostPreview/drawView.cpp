/*
 * Collects pen strokes in widget coordinates and paints them, while the delegate gets the same
 * points mapped by HostPreviewMapping. A press opens a stroke, moves and the release extend it,
 * and the release also schedules the clearing of all strokes. The stroke being drawn is shared
 * between m_nowLine and m_lines, so a point added through the first shows up in the next paint.
 */
#include "HostPreview/drawView.h"

#include "HostPreview/HostPreviewMapping.h"
#include "HostPreview/PreviewScheduler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

drawView::drawView(QWidget* parent) : QWidget(parent)
{
    // The overlay lies above the picture, so nothing may fill its background; only the strokes are
    // opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

double drawView::lineWidth() const
{
    const QWidget* w = window();
    const bool fullScreen = w && w->isFullScreen();
    // With the default size of 3 the stroke is 1.6 wide in a normal window and 2.6 in full screen.
    // The delegate gets the plain size, not this one.
    return m_receiveLineSize + (fullScreen ? -0.4 : -1.4);
}

void drawView::removeLocalAnnotation()
{
    m_lines.clear();
    update();
}

void drawView::paintEvent(QPaintEvent*)
{
    m_color = m_localPenColor;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(m_color);
    pen.setWidthF(lineWidth());
    painter.setPen(pen);
    for (const auto& stroke : m_lines) {
        // The first point is read without a further check below, so an empty stroke has to be left
        // out here.
        if (stroke->empty())
            continue;
        QPainterPath path((*stroke)[0]);
        for (size_t i = 1; i < stroke->size(); ++i)
            path.lineTo((*stroke)[i]);
        painter.drawPath(path);
    }
}

void drawView::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    m_nowLine = std::make_shared<Stroke>(Stroke{p});
    m_lines.push_back(m_nowLine);
    const auto mapped = HostPreviewMapping::penPoint(p.x(), p.y(), width(), height());
    if (m_delegate)
        m_delegate->mouseDidTouchDown(event, mapped.x, mapped.y, m_receiveColor, m_receiveLineSize);
    event->accept();
}

void drawView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    const auto mapped = HostPreviewMapping::penPoint(p.x(), p.y(), width(), height());
    // Without an earlier press there is no stroke to extend, so one is opened here.
    if (!m_nowLine) {
        m_nowLine = std::make_shared<Stroke>();
        m_lines.push_back(m_nowLine);
    }
    m_nowLine->push_back(p);
    update();
    if (m_delegate)
        m_delegate->mouseDidMoved(event, mapped.x, mapped.y);
    event->accept();
}

void drawView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    const auto mapped = HostPreviewMapping::penPoint(p.x(), p.y(), width(), height());
    if (!m_nowLine) {
        m_nowLine = std::make_shared<Stroke>();
        m_lines.push_back(m_nowLine);
    }
    m_nowLine->push_back(p);
    // Every pen-up clears everything 3 s later; none of these timers is cancelled.
    QPointer<drawView> self(this);
    // The view may be destroyed within the 3 s, which the QPointer detects. After pen-ups at 0 s
    // and 2 s, the clear at 3 s removes both strokes, the second after only one second.
    PreviewScheduler::detached(3.0, [self] {
        if (self)
            self->removeLocalAnnotation();
    });
    if (m_delegate)
        m_delegate->mouseDidTouchUp(event, mapped.x, mapped.y);
    event->accept();
}
