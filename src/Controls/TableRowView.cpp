/*
 * Paints the lines between table rows: each row draws a band along its bottom edge, and row 0 also
 * draws one along its top, so neighbouring rows do not double a line.
 */
#include "Controls/TableRowView.h"

#include <QPainter>

TableRowView::TableRowView(QWidget* parent) : QWidget(parent) {}

TableRowView* TableRowView::initRowIndex(int64_t rowIndex, QWidget* parent)
{
    auto* row = new TableRowView(parent);
    row->m_rowIndex = rowIndex;
    return row;
}

void TableRowView::setRowIndex(int64_t rowIndex)
{
    m_rowIndex = rowIndex;
    update();
}

QColor TableRowView::separatorColor()
{
    return QColor(235, 235, 235);
}

std::vector<QRectF> TableRowView::separatorBands(const QSizeF& size, int64_t rowIndex)
{
    constexpr double kBand = 1.5;
    // In a row 40 high, this band runs from y = 38.5 to 40.
    std::vector<QRectF> bands{QRectF(0, size.height() - kBand, size.width(), kBand)};
    if (rowIndex == 0)
        bands.emplace_back(0, 0, size.width(), kBand);
    return bands;
}

void TableRowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (const QRectF& band : separatorBands(size(), m_rowIndex))
        p.fillRect(band, separatorColor());
}
