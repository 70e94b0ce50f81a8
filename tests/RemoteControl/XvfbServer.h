/*
 * Runs a virtual X server as a child process for as long as one object lives. The constructor
 * walks a range of display numbers, forks a server for one that looks free and blocks until the
 * child holds that display or is given up; the destructor stops and reaps it. Failure shows only
 * in ready(), so callers check that before they use display().
 */
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A private Xvfb on a free display number, stopped by its pid.
class XvfbServer
{
public:
    explicit XvfbServer(std::vector<std::string> extraArgs = {}, std::string screen = "1440x900x24")
    {
        for (int n = 140; n < 240; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            struct stat st
            {
            };
            if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0)
                continue;
            display_ = ":" + std::to_string(n);
            std::vector<std::string> args = {"/usr/bin/Xvfb", display_,   "-screen",   "0",
                                             screen,          "-noreset", "-nolisten", "tcp"};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            pid_ = fork();
            if (pid_ == 0) {
                std::vector<char*> argv;
                for (auto& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                freopen("/dev/null", "w", stderr);
                execv(argv[0], argv.data());
                // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
                // copied from the parent, and the parent's poll sees the child end.
                _exit(127);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (std::chrono::steady_clock::now() < deadline) {
                // Ours only when the lock names our pid: another test may start a server on the same
                // number at the same moment, and one of the two then gives up.
                if (stat(sock.c_str(), &st) == 0 && lockOwner(lock) == pid_) {
                    ready_ = true;
                    break;
                }
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    // The child is reaped here, so its pid is forgotten: the kill below and the
                    // destructor must not signal a number the system may reuse.
                    pid_ = -1;
                    break; // lost a race for the number: try the next one
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (ready_)
                return;
            // The child still runs after 15 seconds without owning the display; it is stopped and
            // reaped before the next number is tried.
            if (pid_ > 0) {
                kill(pid_, SIGTERM);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }
    ~XvfbServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }

private:
    // Returns -1 while the lock is missing or holds no number yet, which matches no running child,
    // so the constructor polls again after 20 ms.
    static pid_t lockOwner(const std::string& lock)
    {
        FILE* f = std::fopen(lock.c_str(), "r");
        if (f == nullptr)
            return -1;
        long pid = -1;
        if (std::fscanf(f, "%ld", &pid) != 1)
            pid = -1;
        std::fclose(f);
        return static_cast<pid_t>(pid);
    }

    std::string display_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
