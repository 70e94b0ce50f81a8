/*
 * Filters events at the application object and turns close events of visible top-level widgets
 * into notifications, posted before the widget itself handles the event.
 */
#include "Windows/WindowCloseWatcher.h"

#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

void WindowCloseWatcher::install()
{
    static WindowCloseWatcher* watcher = [] {
        auto* made = new WindowCloseWatcher();
        made->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    (void)watcher;
}

bool WindowCloseWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isVisible())
            NotificationCenter::defaultCenter().post(kWindowWillClose, widget);
    }
    // False lets the event travel on to its window, which may still refuse to close.
    return false;
}
