/*
 * Draws the label's text itself, so that it can be centred vertically and turn white. paintEvent
 * measures the wrapped text, and titleRectForBounds places it.
 */
#include "Controls/VerticalTextFieldCell.h"

#include <QFontMetricsF>
#include <QPainter>

VerticalTextFieldCell::VerticalTextFieldCell(QWidget* parent) : QLabel(parent) {}

void VerticalTextFieldCell::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void VerticalTextFieldCell::setBackgroundStyle(int style)
{
    m_backgroundStyle = style;
    update();
}

QRectF VerticalTextFieldCell::titleRectForBounds(const QRectF& bounds, const QRectF& base, double textHeight)
{
    QRectF rect = base;
    // In bounds 40 high starting at 0, a text 16 high gets its top at (40 - 16) / 2 = 12. A text
    // that fills the base rectangle keeps that rectangle.
    if (textHeight < rect.height()) {
        rect.moveTop(bounds.y() + (bounds.height() - textHeight) / 2);
        rect.setHeight(textHeight);
    }
    return rect;
}

void VerticalTextFieldCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF base = contentsRect();
    const QFontMetricsF metrics(font());
    const QRectF measured =
        metrics.boundingRect(base, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    const QRectF where = titleRectForBounds(QRectF(rect()), base, std::min(measured.height(), base.height()));
    p.setFont(font());
    p.setPen(drawsWhite() ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    // The text may wrap, so it is cut against four widths, not one: a rectangle 100 wide allows
    // 400.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, where.width() * 4);
    p.drawText(where, Qt::TextWordWrap | (alignment() & Qt::AlignHorizontal_Mask), shown);
}
