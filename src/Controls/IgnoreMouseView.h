#pragma once

#include <QWidget>

// An invisible view that takes every click, laid over the main window while a file chooser
// is open so that nothing beneath it reacts.
class IgnoreMouseView : public QWidget
{
    Q_OBJECT
public:
    explicit IgnoreMouseView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
