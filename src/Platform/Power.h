#pragma once

#include <functional>
#include <memory>
#include <string>

// Keeping the machine awake, and hearing about sleep and wake.
// Built on logind and the freedesktop screen saver over D-Bus; where a service is
// missing the request is logged and skipped (the returned object then holds nothing).
namespace Power {

// Held for as long as the object lives; released on destruction.
class Assertion
{
public:
    virtual ~Assertion() = default;
    // Whether the system granted it (false when the service was absent).
    virtual bool isHeld() const = 0;
};

// Prevents idle system sleep (logind inhibitor "idle", mode "block"); display sleep stays allowed.
std::unique_ptr<Assertion> beginIdleSleepActivity(const std::string& reason);

// Keeps the display awake (org.freedesktop.ScreenSaver Inhibit).
std::unique_ptr<Assertion> preventDisplaySleep(const std::string& reason);

// Called on the main thread: true just before the system sleeps, false after it woke.
using SleepHandler = std::function<void(bool goingToSleep)>;
using SleepToken = std::shared_ptr<void>;
// The handler is called while the token lives.
[[nodiscard]] SleepToken observeSleep(SleepHandler handler);

} // namespace Power
