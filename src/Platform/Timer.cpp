#include "Platform/Timer.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Main-thread only, like the timers themselves.
int modalDepth = 0;

class TimerImpl;
std::vector<std::weak_ptr<TimerImpl>>& heldBack()
{
    static auto* list = new std::vector<std::weak_ptr<TimerImpl>>;
    return *list;
}

class TimerImpl final : public std::enable_shared_from_this<TimerImpl>
{
public:
    TimerImpl(double interval, bool repeats, Timer::Callback callback, Timer::Mode mode, double tolerance)
        : interval_(interval), repeats_(repeats), mode_(mode), callback_(std::move(callback))
    {
        // Parented to the application so that a timer still queued for deletion at exit is freed.
        QCoreApplication* app = QCoreApplication::instance();
        qtimer_ = onMainThread() ? new QTimer(app) : new QTimer;
        qtimer_->setSingleShot(!repeats);
        const double ms = std::max(0.0, interval) * 1000.0;
        int msec = static_cast<int>(std::min(ms, 2147483647.0));
        if (repeats && msec < 1)
            msec = 1; // a zero-interval repeating timer would spin the loop
        qtimer_->setInterval(msec);
        // Qt's coarse timers may be late by up to 5 % of the interval: allowed once the tolerance covers it.
        const bool coarseOk = tolerance > 0 && tolerance >= 0.05 * interval;
        qtimer_->setTimerType(coarseOk ? Qt::CoarseTimer : Qt::PreciseTimer);
    }

    ~TimerImpl()
    {
        if (qtimer_) {
            qtimer_->stop();
            // The QTimer may be in the middle of emitting the signal that led here.
            if (onMainThread())
                qtimer_->deleteLater();
            else
                QMetaObject::invokeMethod(qtimer_, &QObject::deleteLater, Qt::QueuedConnection);
        }
    }

    void start()
    {
        std::weak_ptr<TimerImpl> weak = weak_from_this();
        QObject::connect(qtimer_, &QTimer::timeout, qtimer_, [weak] {
            if (auto self = weak.lock())
                self->onTimeout();
        });
        if (onMainThread()) {
            qtimer_->start();
        } else {
            VLOG_ERROR("timer scheduled off the main thread; moved to it");
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            qtimer_->moveToThread(app->thread());
            QPointer<QTimer> timer = qtimer_;
            QMetaObject::invokeMethod(
                app,
                [timer, app] {
                    if (timer) {
                        timer->setParent(app);
                        timer->start();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    void invalidate()
    {
        valid_ = false;
        pending_ = false;
        if (qtimer_)
            qtimer_->stop();
        // The callback is kept until the timer goes: it may be the one running right now.
    }

    bool isValid() const { return valid_; }
    double interval() const { return interval_; }

    void fire()
    {
        if (!valid_)
            return;
        auto keep = shared_from_this();
        Timer::Callback callback = callback_; // survives the timer being released inside it
        if (!repeats_)
            invalidate();
        if (callback)
            callback();
    }

    void onTimeout()
    {
        if (!valid_)
            return;
        if (mode_ == Timer::Mode::Default && ModalScope::active()) {
            if (!pending_) {
                pending_ = true;
                heldBack().push_back(weak_from_this());
            }
            return;
        }
        fire();
    }

    // A held-back timer fires once after the modal run, then keeps its schedule.
    void releaseHeldBack()
    {
        if (!pending_)
            return;
        pending_ = false;
        fire();
    }

private:
    const double interval_;
    const bool repeats_;
    const Timer::Mode mode_;
    Timer::Callback callback_;
    QPointer<QTimer> qtimer_;
    bool valid_ = true;
    bool pending_ = false;
};

class TimerHandle final : public Timer
{
public:
    explicit TimerHandle(std::shared_ptr<TimerImpl> impl) : impl_(std::move(impl)) {}
    ~TimerHandle() override { impl_->invalidate(); }

    void invalidate() override { impl_->invalidate(); }
    bool isValid() const override { return impl_->isValid(); }
    void fire() override { impl_->fire(); }
    double interval() const override { return impl_->interval(); }

private:
    std::shared_ptr<TimerImpl> impl_;
};

void releaseHeldBackTimers()
{
    auto timers = std::move(heldBack());
    heldBack().clear();
    for (auto& weak : timers) {
        if (ModalScope::active()) {
            // A new modal run began from one of the callbacks: wait for that one too.
            if (auto t = weak.lock())
                heldBack().push_back(weak);
            continue;
        }
        if (auto t = weak.lock())
            t->releaseHeldBack();
    }
}

} // namespace

std::unique_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback callback, Mode mode,
                                        double tolerance)
{
    auto impl = std::make_shared<TimerImpl>(interval, repeats, std::move(callback), mode, tolerance);
    impl->start();
    return std::make_unique<TimerHandle>(std::move(impl));
}

ModalScope::ModalScope()
{
    ++modalDepth;
}

ModalScope::~ModalScope()
{
    if (--modalDepth > 0)
        return;
    // Fire from the loop, not from inside whatever code closes the modal run.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { releaseHeldBackTimers(); }, Qt::QueuedConnection);
}

bool ModalScope::active()
{
    return modalDepth > 0;
}
