#pragma once

#include <string>

// The item actions of the settings pop-up menu. The defaults are what the device-list and
// search screens do; the session screen and the cast panel override the log and keep-aspect
// actions.
class SettingsMenuOperator
{
public:
    virtual ~SettingsMenuOperator() = default;

    // The shared About window.
    virtual void aboutMenuItemAction();
    // The shared device-name window with the stored name, its field focused.
    virtual void nameMenuItemAction();
    // "VorlixMacClientAutoAccept" = "true", then "castRequestSetChange".
    virtual void castRequest_autoAcceptMenuItemAction();
    // "VorlixMacClientAutoAccept" = "false", then "castRequestSetChange".
    virtual void castRequest_needAuthMenuItemAction();
    // The keep-aspect value flips between 0 and 1, then "maintainAspectRatioSetChange".
    virtual void maintainAspectRatioAction();
    // Reveals the folder of the rolling log files.
    virtual void logMenuItemAction();

    // The default keep-aspect step on its own (the cast panel adds to it); returns the new value.
    static long toggleKeepAspectValue();
    // The folder the log item reveals.
    static std::string logFolder();
};
