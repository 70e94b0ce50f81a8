/*
 * Keeps at most one child process: toggle() finds the program, spawns it and stores its pid, and a
 * toggle() while it lives ends it through stop(). pid_ ties the methods together, holding the
 * child until it is reaped and -1 otherwise. isRunning() is more than a query, since it also reaps
 * a child that ended by itself and clears pid_; processId(), toggle() and stop() go through it
 * before they use the pid.
 */
#include "Platform/OnScreenKeyboard.h"

#include "Platform/Log.h"
#include "Platform/Shell.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>

namespace {

// Waits up to the time for the child to end; true once it has been reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is tested, so a limit of 0 still polls once; a child that
    // is still alive then costs one 10 ms sleep.
    do {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended instead of
        // being polled until the deadline.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

OnScreenKeyboard& OnScreenKeyboard::shared()
{
    static OnScreenKeyboard keyboard(QStringLiteral("onboard"));
    return keyboard;
}

OnScreenKeyboard::OnScreenKeyboard(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments))
{}

OnScreenKeyboard::~OnScreenKeyboard()
{
    stop();
}

bool OnScreenKeyboard::isRunning()
{
    if (pid_ <= 0)
        return false;
    // The user may have closed it meanwhile.
    if (reapWithin(pid_, std::chrono::milliseconds(0))) {
        pid_ = -1;
        return false;
    }
    return true;
}

qint64 OnScreenKeyboard::processId()
{
    return isRunning() ? qint64(pid_) : 0;
}

OnScreenKeyboard::Result OnScreenKeyboard::toggle()
{
    if (isRunning()) {
        stop();
        return Result::Stopped;
    }
    const QString path =
        QFileInfo(program_).isAbsolute() ? program_ : QStandardPaths::findExecutable(program_);
    if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
        // Asked for again and again by the receiver: say it once.
        if (!reportedMissing_)
            VLOG_WARN("no on-screen keyboard: {} is not installed", program_.toStdString());
        reportedMissing_ = true;
        return Result::NotInstalled;
    }
    std::vector<std::string> argv{path.toStdString()};
    for (const QString& argument : arguments_)
        argv.push_back(argument.toStdString());
    const Shell::Child child = Shell::spawn(argv);
    if (child.pid <= 0) {
        VLOG_ERROR("on-screen keyboard {} did not start: {}", argv[0], std::strerror(child.startError));
        return Result::FailedToStart;
    }
    pid_ = child.pid;
    VLOG_INFO("on-screen keyboard started, pid {}", pid_);
    return Result::Started;
}

void OnScreenKeyboard::stop()
{
    if (!isRunning())
        return;
    // Only the pid we started and have not reaped yet: it cannot be anybody else's.
    VLOG_INFO("on-screen keyboard stopped, pid {}", pid_);
    ::kill(pid_, SIGTERM);
    // The program gets 2 s to end on SIGTERM before SIGKILL, with up to 1 s more to reap it, so
    // the caller can be blocked for about 3 s.
    if (!reapWithin(pid_, std::chrono::milliseconds(2000))) {
        ::kill(pid_, SIGKILL);
        reapWithin(pid_, std::chrono::milliseconds(1000));
    }
    pid_ = -1;
}
