/*
 * Sets SIGPIPE to SIG_IGN under call_once, so concurrent callers return only after the setting is
 * in place.
 */
#include "Platform/Process.h"

#include <csignal>
#include <mutex>

namespace Process {

void ignoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    });
}

} // namespace Process
