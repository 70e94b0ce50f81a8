/*
 * Line edit that derives its vertical text margins from the font on each resize and keeps its
 * caret and background colours in the palette. Both colour setters go through applyColors(), so
 * they can be called in either order.
 */
#include "Controls/CustomTextFieldCell.h"

#include <QFontMetricsF>
#include <cmath>

CustomTextFieldCell::CustomTextFieldCell(QWidget* parent) : QLineEdit(parent) {}

QRectF CustomTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame, const QFont& font)
{
    // Qt reports the descent as a positive number, hence the subtraction. With height 30, ascent
    // 12 and descent 3 the inset is floor(15 - 9) = 6.
    const QFontMetricsF metrics(font);
    // The ascender plus the (negative) descender of the font.
    const double inset = std::floor(frame.height() / 2 - (metrics.ascent() - metrics.descent()));
    return frame.adjusted(0, inset, 0, -inset);
}

void CustomTextFieldCell::setInsertionPointColor(const QColor& color)
{
    m_insertionPointColor = color;
    applyColors();
}

void CustomTextFieldCell::setViewBackgroundColor(const QColor& color)
{
    m_viewBackgroundColor = color;
    applyColors();
}

void CustomTextFieldCell::applyColors()
{
    QPalette pal = palette();
    // A colour that was never set is invalid and leaves the palette's own entry alone.
    if (m_viewBackgroundColor.isValid())
        pal.setColor(QPalette::Base, m_viewBackgroundColor);
    // Qt draws the caret in the text colour.
    if (m_insertionPointColor.isValid())
        pal.setColor(QPalette::Text, m_insertionPointColor);
    setPalette(pal);
}

void CustomTextFieldCell::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const QRectF adjusted = adjustedFrameToVerticallyCenterText(QRectF(rect()), font());
    // A field too low for its font gives a negative inset, which is cut to 0. An inset of 6 on
    // both sides sets margins of 3.
    const int top = std::max(0, int(adjusted.top()));
    const int bottom = std::max(0, int(height() - adjusted.bottom()));
    if (top + bottom < height())
        setTextMargins(0, top / 2, 0, bottom / 2);
}
