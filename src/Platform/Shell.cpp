#include "Platform/Shell.h"

#include "Platform/Log.h"
#include "Platform/Process.h"
#include "Platform/SystemInfo.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Shell {
namespace {

struct Fd
{
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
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

// Ignored signals and the mask survive exec: the child gets the defaults back, an empty mask,
// nothing of ours above descriptor 2, and (unless it gets a session of its own) its own group.
void childHygiene(SpawnSetup& setup, bool newSession)
{
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr, flags);
}

std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

Result run(const std::vector<std::string>& argv, const Options& options)
{
    Result result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        VLOG_ERROR("refusing to run a program without an absolute path: {}", argv.empty() ? "" : argv[0]);
        result.startError = EINVAL;
        return result;
    }
    // Our end of the child's stdin may hit a closed pipe.
    Process::ignoreSigpipe();

    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        VLOG_ERROR("pipe failed for {}: {}", argv[0], std::strerror(errno));
        return result;
    }
    Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
    Fd inRead, inWrite;
    if (options.standardInput) {
        int inPipe[2];
        if (pipe2(inPipe, O_CLOEXEC) != 0) {
            VLOG_ERROR("pipe failed for {}: {}", argv[0], std::strerror(errno));
            return result;
        }
        inRead.fd = inPipe[0];
        inWrite.fd = inPipe[1];
        fcntl(inWrite.fd, F_SETFL, fcntl(inWrite.fd, F_GETFL) | O_NONBLOCK);
    }

    SpawnSetup setup;
    if (inRead.fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, inRead.fd, 0);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.fd, 1);
    if (options.mergeStderr)
        posix_spawn_file_actions_adddup2(&setup.actions, outWrite.fd, 2);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
    // Nothing of ours (sockets, log files) leaks into the child.
    childHygiene(setup, false);
    auto args = argvPointers(argv);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
    outWrite.reset();
    inRead.reset();
    if (rc != 0) {
        VLOG_ERROR("cannot start {}: {}", argv[0], std::strerror(rc));
        result.startError = rc;
        return result;
    }
    result.started = true;
    if (options.onStarted)
        options.onStarted();

    const std::string input = options.standardInput.value_or(std::string());
    size_t written = 0;
    if (inWrite.fd >= 0 && input.empty())
        inWrite.reset();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, options.timeoutMs));
    char buffer[16384];
    while (outRead.fd >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        fds[count++] = {outRead.fd, POLLIN, 0};
        if (inWrite.fd >= 0)
            fds[count++] = {inWrite.fd, POLLOUT, 0};
        int wait = -1;
        if (options.timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result.timedOut = true;
                break;
            }
            wait = static_cast<int>(left);
        }
        const int n = ::poll(fds, count, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            VLOG_ERROR("poll failed while running {}: {}", argv[0], std::strerror(errno));
            break;
        }
        if (n == 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(outRead.fd, buffer, sizeof buffer);
            if (got > 0)
                result.output.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                outRead.reset();
        }
        if (count > 1 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(inWrite.fd, input.data() + written, input.size() - written);
            if (put > 0) {
                written += static_cast<size_t>(put);
                if (written == input.size())
                    inWrite.reset();
            } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                // EPIPE: the program does not read what we offer; that is its business.
                inWrite.reset();
            }
        }
    }
    inWrite.reset();
    outRead.reset();

    int status = 0;
    if (!result.timedOut && options.timeoutMs >= 0) {
        // Output closed, but the program may still be running.
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                result.exitStatus = decodeStatus(status);
                return result;
            }
            if (done < 0 && errno != EINTR)
                break;
            if (Clock::now() >= deadline) {
                result.timedOut = true;
                break;
            }
            ::usleep(2000);
        }
    }
    if (result.timedOut) {
        VLOG_WARN("{} did not end within {} ms; killed", argv[0], options.timeoutMs);
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            VLOG_ERROR("waitpid failed for {}: {}", argv[0], std::strerror(errno));
            result.exitStatus = -1;
            return result;
        }
    }
    result.exitStatus = decodeStatus(status);
    return result;
}

Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    Child child;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        VLOG_ERROR("refusing to start a program without an absolute path: {}", argv.empty() ? "" : argv[0]);
        child.startError = EINVAL;
        return child;
    }
    Fd inRead, inWrite;
    if (options.pipeStandardInput) {
        int inPipe[2];
        if (pipe2(inPipe, O_CLOEXEC) != 0) {
            child.startError = errno;
            VLOG_ERROR("pipe failed for {}: {}", argv[0], std::strerror(errno));
            return child;
        }
        inRead.fd = inPipe[0];
        inWrite.fd = inPipe[1];
    }
    SpawnSetup setup;
    if (inRead.fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, inRead.fd, 0);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    childHygiene(setup, options.detached);
    auto args = argvPointers(argv);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
    inRead.reset();
    if (rc != 0) {
        child.startError = rc;
        VLOG_ERROR("cannot start {}: {}", argv[0], std::strerror(rc));
        return child;
    }
    child.pid = pid;
    if (inWrite.fd >= 0) {
        child.standardInput = inWrite.fd;
        inWrite.fd = -1;
    }
    if (options.detached)
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    return child;
}

std::optional<std::string> runScript(const std::string& fixedCommand)
{
    Options options;
    options.workingDirectory = SystemInfo::homeFolder();
    options.mergeStderr = true;
    const Result r = run({"/bin/sh", "-c", fixedCommand}, options);
    if (!r.started || r.exitStatus != 0)
        return std::nullopt;
    return r.output;
}

std::string executeCommand(const std::string& fixedCommand)
{
    // "e": our end of the pipe is not inherited by other children.
    FILE* pipe = ::popen(fixedCommand.c_str(), "re");
    if (!pipe) {
        VLOG_ERROR("popen failed for a command: {}", std::strerror(errno));
        return {};
    }
    std::string out;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out.append(buffer);
    ::pclose(pipe);
    return out;
}

} // namespace Shell
