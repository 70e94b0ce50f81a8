#pragma once

#include "HostPreview/MouseDelegate.h"

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <memory>
#include <vector>

// The annotation overlay of a preview window: draws the pen's strokes locally, clears them 3 s
// after a pen-up, and hands every pen-down, move and pen-up to its delegate in the receiver's
// 1280 by 720 space.
class drawView : public QWidget
{
    Q_OBJECT
public:
    using Stroke = std::vector<QPointF>;

    explicit drawView(QWidget* parent = nullptr);

    void setMDelegate(MouseDelegate* delegate) { m_delegate = delegate; }
    MouseDelegate* mDelegate() const { return m_delegate; }

    int32_t receiveColor() const { return m_receiveColor; }
    int32_t receiveLineSize() const { return m_receiveLineSize; }
    // The stroke width for the window's state.
    double lineWidth() const;
    const std::vector<std::shared_ptr<Stroke>>& lines() const { return m_lines; }

    void removeLocalAnnotation();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<std::shared_ptr<Stroke>> m_lines;
    std::shared_ptr<Stroke> m_nowLine;
    QColor m_color = Qt::red;
    QColor m_localPenColor = Qt::red;
    int32_t m_receiveColor = -65536; // opaque red, ARGB
    int32_t m_receiveLineSize = 3;
    MouseDelegate* m_delegate = nullptr;
};

// The portrait window's annotation view: the same view.
using verticalDrawView = drawView;
