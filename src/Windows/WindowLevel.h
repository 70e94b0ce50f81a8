#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Window levels: the floating level (3) keeps prompts and tips above the main window.
class WindowLevel
{
public:
    static constexpr int kNormal = 0;
    static constexpr int kFloating = 3;

    // Sets the level; a shown window stays shown.
    static void setLevel(QWidget* window, int level);
    static int level(const QWidget* window);

    // Where a small window opens: centred over the main window while it is on screen, else
    // centred on the screen, and kept inside the screen's free area.
    static QPoint centredTopLeft(QSize window, QRect over, QRect screen);
    static void placeOverMainWindow(QWidget* window);
};
