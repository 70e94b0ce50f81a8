#pragma once

#include <optional>
#include <string>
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
    bool timedOut = false; // killed because timeoutMs ran out
};

struct Options
{
    std::string workingDirectory; // empty: the current one
    std::optional<std::string> standardInput;
    bool mergeStderr = true; // false: stderr is discarded
    int timeoutMs = -1;      // kills the process after this long; -1 waits forever
};

// Runs argv[0] (an absolute path) with the arguments, no shell involved. Descriptors above 2 are not
// inherited.
Result run(const std::vector<std::string>& argv, const Options& options = {});

} // namespace Shell
