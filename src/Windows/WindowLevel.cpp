#include "Windows/WindowLevel.h"

#include "Toolbox/VorlixGlobal.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

void WindowLevel::setLevel(QWidget* window, int level)
{
    if (!window)
        return;
    const bool onTop = level >= kFloating;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (window->isVisible() && window->windowHandle()) {
        // A shown window changes level in place: setting the widget's flags would unmap, destroy
        // and map it again, and the window manager would move the focus to that second window
        // whenever it gets to it.
        window->overrideWindowFlags(flags);
        window->windowHandle()->setFlags(flags);
        return;
    }
    window->setWindowFlags(flags);
}

int WindowLevel::level(const QWidget* window)
{
    return window && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? kFloating : kNormal;
}

QPoint WindowLevel::centredTopLeft(QSize window, QRect over, QRect screen)
{
    QPoint topLeft(over.x() + (over.width() - window.width()) / 2,
                   over.y() + (over.height() - window.height()) / 2);
    if (!screen.isEmpty()) {
        topLeft.setX(std::clamp(topLeft.x(), screen.left(),
                                std::max(screen.left(), screen.right() + 1 - window.width())));
        topLeft.setY(std::clamp(topLeft.y(), screen.top(),
                                std::max(screen.top(), screen.bottom() + 1 - window.height())));
    }
    return topLeft;
}

void WindowLevel::placeOverMainWindow(QWidget* window)
{
    if (!window)
        return;
    QWidget* main = VorlixGlobal::getOnlyWindow();
    if (main == window)
        return;
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect();
    const bool mainShown = main && main->isVisible() && !main->isMinimized();
    const QRect over = mainShown ? main->frameGeometry() : free;
    if (over.isEmpty())
        return;
    // Never shrink the window to its size hint here: its texts are often set after it is placed,
    // and a window squeezed before that shows them cut (the reconnecting window lost its count).
    window->resize(window->size().expandedTo(window->minimumSizeHint()));
    QSize size = window->frameGeometry().size();
    if (!window->isVisible() || size.isEmpty())
        size = window->size();
    window->move(centredTopLeft(size, over, free));
}
