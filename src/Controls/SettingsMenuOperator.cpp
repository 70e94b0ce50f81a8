/*
 * Carries out the choices of the settings menu: two open shared windows, one opens the log folder,
 * and the others write a setting and then post a notification. Nothing is kept in the object; the
 * values live in UserDefaults and settings, and each is stored before its notification goes out,
 * so a listener that reads it finds the new value.
 */
#include "Controls/SettingsMenuOperator.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "Toolbox/settings.h"
#include "Windows/AboutWindowController.h"
#include "Windows/ModifyDeviceNameWindowController.h"

#include <QDesktopServices>
#include <QUrl>

void SettingsMenuOperator::aboutMenuItemAction()
{
    AboutWindowController::sharedInteractionTipWindow()->showWindow();
}

void SettingsMenuOperator::nameMenuItemAction()
{
    ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showForEditing();
}

void SettingsMenuOperator::castRequest_autoAcceptMenuItemAction()
{
    UserDefaults::standard().setString("VorlixMacClientAutoAccept", "true");
    NotificationCenter::defaultCenter().post("castRequestSetChange");
}

void SettingsMenuOperator::castRequest_needAuthMenuItemAction()
{
    UserDefaults::standard().setString("VorlixMacClientAutoAccept", "false");
    NotificationCenter::defaultCenter().post("castRequestSetChange");
}

long SettingsMenuOperator::toggleKeepAspectValue()
{
    // Any value other than 0 goes to 0, so 1 becomes 0 and 0 becomes 1.
    const long value = settings::getKeepAspectValue() == 0 ? 1 : 0;
    VLOG_DEBUG("ratio after edit= {}", value);
    settings::setKeepAspectValue(value);
    return value;
}

void SettingsMenuOperator::maintainAspectRatioAction()
{
    toggleKeepAspectValue();
    NotificationCenter::defaultCenter().post("maintainAspectRatioSetChange");
}

std::string SettingsMenuOperator::logFolder()
{
    return VorlixGlobal::appCachePath();
}

void SettingsMenuOperator::logMenuItemAction()
{
    const std::string folder = logFolder();
    // An empty path is caught before a URL is made of it; a failure is logged and not shown.
    if (folder.empty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
        VLOG_WARN("cannot reveal the log folder {}", folder);
}
