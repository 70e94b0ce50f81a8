#pragma once

#include <string>

// Opens system-settings panes. Each pane's address is a user default whose default suits
// Linux desktops; an empty address opens nothing and is only logged.
class PermissionUtils
{
public:
    PermissionUtils() = delete;
    static constexpr const char* kAccessibilityUrlKey = "VorlixSettingsUrlAccessibility";
    static constexpr const char* kScreenCaptureUrlKey = "VorlixSettingsUrlScreenCapture";
    static constexpr const char* kVirtualKeyboardUrlKey = "VorlixSettingsUrlVirtualKeyboard";

    static void openKeyBoardSetting();
    // Opens the address stored under the key; false when it is empty or cannot be opened.
    static bool openSettingsUrl(const char* key);
};
