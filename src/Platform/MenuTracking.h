#pragma once

// While a pop-up menu of the application is open, a menu is being tracked: default-mode
// timers hold back as they do under a modal run. Installs itself once per process.
namespace MenuTracking {

void install();
bool menuOpen();

} // namespace MenuTracking
