#pragma once

#include <functional>
#include <memory>

// A timer on the main thread (QTimer underneath).
// Default-mode timers hold back while a menu or modal dialog runs (ModalScope) and
// fire once afterwards; common-mode timers keep firing.
class Timer
{
public:
    enum class Mode
    {
        Default,
        Common
    };
    using Callback = std::function<void()>;

    virtual ~Timer() = default;

    // interval and tolerance in seconds. Must be called on the main thread.
    static std::unique_ptr<Timer> scheduled(double interval, bool repeats, Callback callback,
                                            Mode mode = Mode::Default, double tolerance = 0.0);

    // Stops the timer for good; safe to call from its own callback.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    // Fires now (the schedule of a repeating timer is unchanged).
    virtual void fire() = 0;
    virtual double interval() const = 0;
};

// While one of these lives on the main thread, a menu or modal run is in progress.
class ModalScope
{
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
    static bool active();
};
