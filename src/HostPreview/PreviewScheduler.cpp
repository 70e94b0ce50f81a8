/*
 * Supplies one-shot timers and a millisecond clock, each replaceable by an installed function.
 * oneShot() and nowMilliseconds() copy the hook under g_mutex and call it after releasing the
 * lock, so a hook may itself call back in here. Detached timers are owned by a map under a running
 * id until they fire.
 */
#include "HostPreview/PreviewScheduler.h"

#include <chrono>
#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
PreviewScheduler::Factory g_factory;
std::function<double()> g_clock;

// Main thread only, like the timers.
std::map<uint64_t, std::unique_ptr<Timer>>& detachedTimers()
{
    // Allocated once and never deleted, so timers still waiting at exit are not destroyed with the
    // statics.
    static auto* timers = new std::map<uint64_t, std::unique_ptr<Timer>>;
    return *timers;
}
uint64_t g_nextDetached = 1;

} // namespace

namespace PreviewScheduler {

std::unique_ptr<Timer> oneShot(double seconds, Timer::Callback callback)
{
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        factory = g_factory;
    }
    if (factory)
        return factory(seconds, std::move(callback));
    return Timer::scheduled(seconds, false, std::move(callback));
}

void detached(double seconds, Timer::Callback callback)
{
    const uint64_t id = g_nextDetached++;
    // Releasing a timer inside its own callback is safe.
    detachedTimers()[id] = oneShot(seconds, [id, callback = std::move(callback)]() {
        // The node taken out of the map owns the timer until the callback returns, and the
        // callback may call detached() again.
        auto node = detachedTimers().extract(id);
        callback();
    });
}

void setFactory(Factory factory)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_factory = std::move(factory);
}

double nowMilliseconds()
{
    std::function<double()> clock;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        clock = g_clock;
    }
    if (clock)
        return clock();
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void setClock(std::function<double()> clock)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(clock);
}

} // namespace PreviewScheduler
