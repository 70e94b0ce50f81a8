/*
 * Turns SIGTERM and SIGINT into an ordinary event of the Qt loop: the handler writes the signal
 * number into one end of a socket pair, and a notifier on the other end reads it and requests
 * termination outside signal context.
 */
#include "Vorlix/TerminateSignals.h"

#include "Platform/Log.h"
#include "Windows/TerminateRequest.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};

void onSignal(int signal)
{
    // Only async-signal-safe work here: the main loop picks the byte up.
    const int saved = errno;
    const char byte = char(signal);
    // The socket is non-blocking, so a full buffer drops the byte instead of hanging the handler.
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}
} // namespace

void TerminateSignals::install()
{
    // A repeated call finds the pair open and keeps the handlers and notifier already there.
    if (g_fds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        VLOG_ERROR("terminate signals not handled: {}", std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Takes up to 16 waiting bytes at once, so signals that arrive close together can end in a
        // single request.
        const ssize_t n = ::read(g_fds[1], bytes, sizeof bytes);
        if (n <= 0)
            return;
        VLOG_INFO("signal {} received; quitting", int(bytes[0]));
        TerminateRequest::request();
    });
    // The handlers go in last: onSignal writes to g_fds, which must be open by then.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT})
        if (::sigaction(signal, &action, nullptr) != 0)
            VLOG_ERROR("signal {} not handled: {}", signal, std::strerror(errno));
}
