/*
 * Runs a throwaway pulseaudio daemon for the lifetime of one object, so audio code can be tested
 * against a sound server of its own. The constructor makes a temporary folder, forks and executes
 * the daemon, then polls until its socket file exists and only then sets PULSE_SERVER for this
 * process. Failure is reported through ready() alone, so callers check it first. The destructor
 * stops the daemon before it deletes the folder.
 */
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A private PulseAudio with its own HOME and runtime folder, optionally with the null sink
// "VorlixAudio". Clients of this process reach it through PULSE_SERVER. Stopped by its pid.
class PulseServer
{
public:
    explicit PulseServer(bool withVorlixSink)
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vorlix-pulse-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir_ = tmpl;
        const std::string home = dir_ + "/home";
        const std::string runtime = dir_ + "/run";
        mkdir(home.c_str(), 0700);
        mkdir(runtime.c_str(), 0700);
        socket_ = runtime + "/native";
        std::vector<std::string> args = {"/usr/bin/pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--use-pid-file=no",
                                         "--log-target=stderr",
                                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                             socket_,
                                         "--load=module-null-sink sink_name=Speakers"};
        if (withVorlixSink)
            args.push_back("--load=module-null-sink sink_name=VorlixAudio rate=44100 channels=2");
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            // A value inherited from the parent would name another server.
            unsetenv("PULSE_SERVER");
            std::vector<char*> argv;
            // The pointers refer to the strings in args, which stay alive until execv replaces the
            // process image.
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen((dir_ + "/pulse.log").c_str(), "w", stderr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that
            // fork copied from the parent.
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat st
            {
            };
            if (stat(socket_.c_str(), &st) == 0) {
                ready_ = true;
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child has exited and been reaped, so its pid may be reused; -1 keeps the
                // destructor from signalling it.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ready_)
            setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    }
    ~PulseServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the daemon to end, so that it no longer writes into the folder removed
            // below.
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("PULSE_SERVER");
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + socket_; }
    const std::string& folder() const { return dir_; }

private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
