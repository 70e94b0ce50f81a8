#pragma once

#include <QFont>
#include <QPoint>
#include <memory>
#include <optional>

class QMenu;
class QWidget;
class SettingsMenuOperator;

// The settings pop-up of the gear buttons: About, device name, cast-request mode, keep aspect
// ratio and the log, built anew on every press with the states read at that moment.
class SettingsPopUpMenu
{
public:
    // The window point the menu opens at, origin bottom left.
    static constexpr int kPopUpX = 18;
    static constexpr int kPopUpY = 185;

    // The menu "setButtonMenu" whose items call the target. Not yet shown.
    static std::unique_ptr<QMenu> build(SettingsMenuOperator* target);
    // Builds the menu and runs it at the fixed point of the view's window; returns when it closes.
    static void popUp(SettingsMenuOperator* target, QWidget* view);
    // The fixed point in the window's own coordinates (origin top left).
    static QPoint popUpPointInWindow(const QWidget* window);

    // "CentraleSans" at 13 points where that font is installed; otherwise nothing (the
    // menus keep their standard font).
    static std::optional<QFont> menuFont();
};
