#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Programs the updater starts (the mount helper, the relaunch tool): argv form with an absolute
// path, no shell, no descriptor above 2 inherited, default signal handling in the child.
class ChildProcess
{
public:
    struct Result
    {
        bool started = false;
        int startError = 0;  // errno when the program could not be started
        int exitStatus = -1; // the exit status; -1 when it ended by a signal
        std::string output;  // standard output, when captured
    };

    struct Options
    {
        std::string workingDirectory;
        std::optional<std::string> standardInput; // written, then closed; a reader that never reads is fine
        bool captureOutput = false;               // standard output into Result::output
        std::function<void()> onStarted;          // called right after the program was launched
    };

    // Runs the program and waits for it to end.
    static Result run(const std::vector<std::string>& argv, const Options& options);
    // Starts the program in a session of its own and does not wait for it; its exit is reaped
    // in the background. The process id, or nothing with errno in *error.
    static std::optional<pid_t> spawnDetached(const std::vector<std::string>& argv, int* error);
};
