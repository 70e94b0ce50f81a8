/*
 * Opens a desktop settings pane by looking up its address in the user defaults and passing it to
 * QDesktopServices.
 */
#include "Toolbox/PermissionUtils.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QDesktopServices>
#include <QUrl>

void PermissionUtils::openKeyBoardSetting()
{
    openSettingsUrl(kVirtualKeyboardUrlKey);
}

bool PermissionUtils::openSettingsUrl(const char* key)
{
    // A key without a value is treated like an empty address: it is logged and gives false.
    const std::string url = UserDefaults::standard().string(key).value_or(std::string());
    if (url.empty()) {
        VLOG_INFO("no settings pane for {} on this desktop", key);
        return false;
    }
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || !QDesktopServices::openUrl(target)) {
        VLOG_WARN("settings pane cannot be opened: {}", url);
        return false;
    }
    return true;
}
