/*
 * Builds the settings menu and runs it at a fixed place in the caller's window. popUp calls build,
 * which ties the items to member functions of the operator and sets the check marks from the
 * stored settings, and then blocks until the menu closes. popUp owns the menu and drops it on
 * return.
 */
#include "Controls/SettingsPopUpMenu.h"

#include "Controls/SettingsMenuOperator.h"
#include "Platform/Localized.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/settings.h"

#include <QFontDatabase>
#include <QMenu>
#include <QWidget>

std::optional<QFont> SettingsPopUpMenu::menuFont()
{
    // The installed families are looked up once per run, so a font installed later is not noticed
    // until a restart.
    static const bool available = QFontDatabase::families().contains("CentraleSans");
    if (!available)
        return std::nullopt;
    QFont font("CentraleSans");
    font.setPointSize(13);
    return font;
}

std::unique_ptr<QMenu> SettingsPopUpMenu::build(SettingsMenuOperator* target)
{
    const std::optional<QFont> font = menuFont();
    auto menu = std::make_unique<QMenu>();
    menu->setTitle("setButtonMenu");
    menu->setObjectName("setButtonMenu");
    auto add = [&](QMenu* into, const char* key, void (SettingsMenuOperator::*action)()) {
        QAction* item = into->addAction(Localized::text(key));
        item->setObjectName(key);
        if (font)
            item->setFont(*font);
        // The target is captured as a plain pointer and must outlive the menu. The call through
        // the member pointer is still virtual, so a subclass's override runs. The cast-request
        // item passes null because it only opens a submenu.
        if (action)
            QObject::connect(item, &QAction::triggered, item, [target, action] { (target->*action)(); });
        return item;
    };
    add(menu.get(), "VorlixMenuItem_About", &SettingsMenuOperator::aboutMenuItemAction);
    add(menu.get(), "VorlixMenuItem_DeviceName", &SettingsMenuOperator::nameMenuItemAction);
    QAction* castRequest = add(menu.get(), "VorlixMenuItem_CastRequest", nullptr);
    // The parent owns the submenu; setMenu does not take ownership.
    auto* sub = new QMenu(menu.get());
    sub->setTitle("castRequestMenu");
    sub->setObjectName("castRequestMenu");
    castRequest->setMenu(sub);
    QAction* autoAccept =
        add(sub, "VorlixMenuSubItem_AutoAccept", &SettingsMenuOperator::castRequest_autoAcceptMenuItemAction);
    QAction* needAuth =
        add(sub, "VorlixMenuSubItem_NeedAuth", &SettingsMenuOperator::castRequest_needAuthMenuItemAction);
    QAction* aspect = add(menu.get(), "VorlixMenuItem_MaintainAspectRatio",
                          &SettingsMenuOperator::maintainAspectRatioAction);
    add(menu.get(), "VorlixMenuItem_Log", &SettingsMenuOperator::logMenuItemAction);

    autoAccept->setCheckable(true);
    needAuth->setCheckable(true);
    aspect->setCheckable(true);
    // With neither value stored, both items stay unchecked.
    const std::string mode = UserDefaults::standard().string("VorlixMacClientAutoAccept").value_or("");
    if (mode == "true") {
        autoAccept->setChecked(true);
        needAuth->setChecked(false);
    } else if (mode == "false") {
        autoAccept->setChecked(false);
        needAuth->setChecked(true);
    }
    // The mark stands for 0: a stored 1 leaves the item unchecked.
    aspect->setChecked(settings::getKeepAspectValue() == 0);
    return menu;
}

QPoint SettingsPopUpMenu::popUpPointInWindow(const QWidget* window)
{
    // kPopUpY counts up from the bottom edge, so a window 600 high gives y = 600 - 185 = 415.
    return QPoint(kPopUpX, window->height() - kPopUpY);
}

void SettingsPopUpMenu::popUp(SettingsMenuOperator* target, QWidget* view)
{
    std::unique_ptr<QMenu> menu = build(target);
    QWidget* window = view ? view->window() : nullptr;
    const QPoint at = window ? window->mapToGlobal(popUpPointInWindow(window)) : QPoint();
    ModalScope tracking; // default-mode timers wait while the menu runs
    menu->exec(at);
}
