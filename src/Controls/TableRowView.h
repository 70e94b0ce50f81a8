#pragma once

#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <vector>

// The row of the device and history tables, with its separator lines.
class TableRowView : public QWidget
{
    Q_OBJECT
public:
    // A row made without an index counts as row 0.
    explicit TableRowView(QWidget* parent = nullptr);
    static TableRowView* initRowIndex(int64_t rowIndex, QWidget* parent = nullptr);

    int64_t rowIndex() const { return m_rowIndex; }
    void setRowIndex(int64_t rowIndex);

    // The separator bands of a row of that size and index.
    static std::vector<QRectF> separatorBands(const QSizeF& size, int64_t rowIndex);
    static QColor separatorColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t m_rowIndex = 0;
};
