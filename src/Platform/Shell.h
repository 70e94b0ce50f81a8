#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Shell {

// Runs a fixed command text through "/bin/sh" "-c" with the home folder as working
// directory, stdout and stderr joined. The output, or nothing when the exit status is not 0.
// Never pass text built from outside data: use run() instead.
std::optional<std::string> runScript(const std::string& fixedCommand);

// Runs the command through popen and reads only its standard output; "" when the pipe fails.
std::string executeCommand(const std::string& fixedCommand);

struct Result
{
    int exitStatus = -1; // -1 when the program could not be started; 128 + signal when killed
    std::string output;  // stdout (and stderr when mergeStderr)
    bool started = false;
    int startError = 0;    // errno when it could not be started
    bool timedOut = false; // killed because timeoutMs ran out
};

struct Options
{
    std::string workingDirectory; // empty: the current one
    // Written while the output is read, so a program that talks before it reads cannot stall
    // either side; a program that never reads it is fine.
    std::optional<std::string> standardInput;
    bool mergeStderr = true;         // false: stderr is discarded
    int timeoutMs = -1;              // kills the process after this long; -1 waits forever
    std::function<void()> onStarted; // called right after the program was launched
};

// Runs argv[0] (an absolute path) with the arguments, no shell involved, and waits for it.
// Descriptors above 2 are not inherited; the child has default signal handling and an empty mask.
Result run(const std::vector<std::string>& argv, const Options& options = {});

struct SpawnOptions
{
    // Standard input a pipe whose write end goes to the caller (Child::standardInput); else
    // /dev/null. Standard output and error are ours.
    bool pipeStandardInput = false;
    // A session of its own, reaped in the background: the caller never waits for it.
    bool detached = false;
};

struct Child
{
    pid_t pid = -1;         // -1 when it could not be started
    int standardInput = -1; // the write end, close-on-exec, owned by the caller
    int startError = 0;     // errno when it could not be started
};

// Starts argv[0] (an absolute path) without waiting for it, with the same hygiene as run().
// Unless detached, the caller waits for the pid.
Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

} // namespace Shell
