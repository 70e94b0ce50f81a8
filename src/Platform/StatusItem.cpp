/*
 * Puts the application's icon, tool tip and menu into the desktop tray through a QSystemTrayIcon.
 * Image, title and menu can be set before or after show(), since the icon exists from construction
 * on.
 */
#include "Platform/StatusItem.h"

#include "Platform/Log.h"

#include <QMenu>
#include <QSystemTrayIcon>

StatusItem::StatusItem() : m_tray(std::make_unique<QSystemTrayIcon>()) {}

StatusItem::~StatusItem()
{
    // The menu belongs to the caller, so it is detached before the icon is destroyed.
    m_tray->setContextMenu(nullptr);
}

bool StatusItem::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setImage(const QIcon& image)
{
    m_tray->setIcon(image);
}

QIcon StatusItem::image() const
{
    return m_tray->icon();
}

void StatusItem::setTitle(const QString& title)
{
    m_tray->setToolTip(title);
}

void StatusItem::setMenu(QMenu* menu)
{
    m_menu = menu;
    m_tray->setContextMenu(menu);
}

QMenu* StatusItem::menu() const
{
    return m_menu;
}

bool StatusItem::show()
{
    if (!isAvailable()) {
        // Static, so the warning appears once per process, however often show() is retried.
        static bool logged = false;
        if (!logged) {
            logged = true;
            VLOG_WARN("no system tray on this desktop; the status menu is not shown");
        }
        return false;
    }
    m_tray->show();
    return true;
}

bool StatusItem::isVisible() const
{
    return m_tray->isVisible();
}
