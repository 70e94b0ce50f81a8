#pragma once

// Process-wide settings that several layers rely on.
namespace Process {

// Ignores SIGPIPE for the whole process, once: a write to a closed socket or pipe then fails
// with EPIPE instead of killing us. Safe to call from any thread, any number of times.
void ignoreSigpipe();

} // namespace Process
