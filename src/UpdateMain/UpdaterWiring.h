#pragma once

#include "Vorlix/AppDelegate.h"

// Plugs the updater into the application delegate's hooks (the start-up check, origin 0) and the
// About window's (origin 1). Each side gets its own controller and dialog, living for the process.
class UpdateHooks;

namespace UpdaterWiring {

void install(AppDelegate::Hooks& hooks);
// The start-up check's hooks, made on first use (tests set its clock).
UpdateHooks* startupHooks();

} // namespace UpdaterWiring
