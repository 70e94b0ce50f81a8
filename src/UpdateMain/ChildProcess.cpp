/*
 * Launches programs through posix_spawn in two ways: run feeds the child's optional input,
 * collects its optional output and blocks until it ends, while spawnDetached returns after the
 * launch and leaves the waiting to a background thread. Both share the signal setup, the argv
 * conversion and waitFor. In run the order matters: launch, close the child's ends, write, read to
 * the end, then wait.
 */
#include "UpdateMain/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Ties the two spawn objects to a scope, so each early return after their creation still destroys
// them.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Blocked and ignored signals both survive an exec, so the mask is emptied and these signals go
// back to their defaults. Neither setting takes effect without its flag.
void configureAttributes(posix_spawnattr_t& attr, bool newSession)
{
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
}

// The pointers borrow from argv, which must stay alive and unchanged until posix_spawn returns.
// The closing null marks the end of the list.
std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> p;
    for (const auto& a : argv)
        p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// Exit code 3 gives 3; a death by signal or a failed waitpid gives -1. An interrupted wait is
// simply repeated.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv, const Options& options)
{
    Result result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        result.startError = EINVAL;
        return result;
    }
    SpawnSetup s;
    configureAttributes(s.attr, false);
    // A socket pair for standard input: the write can use MSG_NOSIGNAL, so a helper that exits
    // without reading cannot raise SIGPIPE in us.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (options.standardInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        result.startError = errno;
        return result;
    }
    if (options.captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
        result.startError = errno;
        if (in[0] >= 0) {
            ::close(in[0]);
            ::close(in[1]);
        }
        return result;
    }
    if (in[0] >= 0)
        posix_spawn_file_actions_adddup2(&s.actions, in[0], 0);
    if (out[1] >= 0)
        posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
    // Must follow the dup2 actions, because they run in order and closing first would take away
    // their sources. The copies on 0 and 1 stay open across the exec.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&s.actions, options.workingDirectory.c_str());
    auto args = argvPointers(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
    // The parent drops the child's ends: while it held out[1] itself, the read loop below would
    // never see end of file.
    if (in[0] >= 0)
        ::close(in[0]);
    if (out[1] >= 0)
        ::close(out[1]);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) {
        result.startError = rc;
        if (in[1] >= 0)
            ::close(in[1]);
        if (out[0] >= 0)
            ::close(out[0]);
        return result;
    }
    result.started = true;
    if (options.onStarted)
        options.onStarted();
    if (in[1] >= 0) {
        const std::string& data = *options.standardInput;
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(in[1], data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the helper does not read its input; its exit status decides
            done += size_t(n);
        }
        ::close(in[1]);
    }
    if (out[0] >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.output.append(buf, size_t(n));
        }
        ::close(out[0]);
    }
    // Waits only after the output is drained, since a child blocked on a full pipe would never
    // exit.
    result.exitStatus = waitFor(pid);
    return result;
}

std::optional<pid_t> ChildProcess::spawnDetached(const std::vector<std::string>& argv, int* error)
{
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        if (error)
            *error = EINVAL;
        return std::nullopt;
    }
    SpawnSetup s;
    configureAttributes(s.attr, true);
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    auto args = argvPointers(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
    if (rc != 0) {
        if (error)
            *error = rc;
        return std::nullopt;
    }
    // Without this wait the ended child would stay a zombie for as long as this process runs.
    std::thread([pid] { waitFor(pid); }).detach();
    return pid;
}
