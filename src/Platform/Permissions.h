#pragma once

#include <string>

// What the display server enforces of the reference platform's privacy permissions.
namespace Permissions {

// Posting synthetic input (the Accessibility permission): the X display opens and has XTest.
// Each call probes the server anew (a connection of its own).
bool isAccessibilityTrusted(const std::string& display = {});
// Reading the screen (the Screen Recording permission): the display opens and its root can be read.
bool canCaptureScreen(const std::string& display = {});

} // namespace Permissions
