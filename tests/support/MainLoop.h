#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Runs the Qt event loop (the main queue) until the predicate holds or the time runs out.
// Returns the predicate's last value.
bool runMainLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
// Runs the Qt event loop for the given time.
void runMainLoopFor(std::chrono::milliseconds duration);

} // namespace testsupport
