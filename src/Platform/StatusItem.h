#pragma once

#include <QIcon>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// The menu-bar status item: a tray icon with a menu. Where the desktop offers no tray
// the item stays hidden (logged once) and callers keep their menu reachable elsewhere.
class StatusItem
{
public:
    StatusItem();
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Whether the desktop shows tray icons at all.
    static bool isAvailable();

    void setImage(const QIcon& image);
    QIcon image() const;
    void setTitle(const QString& title); // the tool tip
    // The menu is not owned; it must outlive the item or be cleared first.
    void setMenu(QMenu* menu);
    QMenu* menu() const;
    // Shows the icon when a tray exists; returns whether it is shown.
    bool show();
    bool isVisible() const;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QMenu* m_menu = nullptr;
};
