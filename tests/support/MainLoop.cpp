/*
 * Lets a test wait while Qt events keep running, by alternating short rounds of event processing
 * with checks of a condition and a deadline.
 */
#include "support/MainLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

namespace testsupport {

bool runMainLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // One last check catches a predicate that turned true since the loop test.
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration)
{
    // A predicate that never holds makes the deadline the only way out.
    runMainLoopUntil([] { return false; }, duration);
}

} // namespace testsupport
