#pragma once

#include "Platform/Timer.h"

#include <functional>
#include <memory>

// The clock and the one-shot timers of the host preview and its session control, in one place
// so that tests can drive them by hand.
namespace PreviewScheduler {

using Factory = std::function<std::unique_ptr<Timer>(double seconds, Timer::Callback callback)>;

// A one-shot main-thread timer (default mode) through the installed factory.
std::unique_ptr<Timer> oneShot(double seconds, Timer::Callback callback);
// A one-shot timer that nobody needs to hold: kept until it has fired.
void detached(double seconds, Timer::Callback callback);
// nullptr restores the real timers.
void setFactory(Factory factory);

// Milliseconds of a monotonic clock (fractions kept); never steps with the wall clock.
double nowMilliseconds();
// nullptr restores the monotonic clock. The function is called from any thread.
void setClock(std::function<double()> clock);

} // namespace PreviewScheduler
