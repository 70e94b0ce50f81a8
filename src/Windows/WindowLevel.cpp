#include "Windows/WindowLevel.h"

#include <QWidget>

void WindowLevel::setLevel(QWidget* window, int level)
{
    if (!window)
        return;
    const bool onTop = level >= kFloating;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    const bool visible = window->isVisible();
    // Changing a window flag hides the window; show it again where it was.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        window->show();
}

int WindowLevel::level(const QWidget* window)
{
    return window && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? kFloating : kNormal;
}
