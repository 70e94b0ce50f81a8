#include "Platform/DispatchQueue.h"

#include "Platform/Log.h"
#include "Platform/Process.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

// A task must never take the queue's thread down with it.
void runGuarded(const DispatchQueue::Task& task, const std::string& label)
{
    try {
        task();
    } catch (const std::exception& e) {
        VLOG_ERROR("task on queue {} threw: {}", label, e.what());
    } catch (...) {
        VLOG_ERROR("task on queue {} threw", label);
    }
}

// sync on either queue: at once on its own thread, else queued there and waited for.
void runAndWait(DispatchQueue& queue, const DispatchQueue::Task& task)
{
    if (queue.isCurrent()) {
        runGuarded(task, queue.label());
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    queue.async([&queue, task, done] {
        runGuarded(task, queue.label());
        done->set_value();
    });
    finished.wait();
}

class MainQueue final : public DispatchQueue
{
public:
    void async(Task task) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            VLOG_CONSOLE("main queue used without an application object; task dropped");
            return;
        }
        // Held across the post and taken by the task before it reads anything of its own:
        // the GUI thread cannot finish the task while invokeMethod still holds its reference
        // to the functor, so the functor and its captures are always freed on the GUI thread
        // (else Qt frees them here when the GUI thread was quicker), and race checkers see
        // the hand-off, which Qt's own atomics hide from them.
        std::lock_guard lock(postMutex());
        QMetaObject::invokeMethod(
            app,
            [this, task = std::move(task)] {
                {
                    std::lock_guard posted(postMutex());
                }
                runGuarded(task, label_);
            },
            Qt::QueuedConnection);
    }

    void sync(const Task& task) override { runAndWait(*this, task); }

    void asyncAfter(std::chrono::milliseconds delay, Task task) override
    {
        const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
        // The timer has to be made on the GUI thread, whatever thread asks.
        async([this, ms, task = std::move(task)]() mutable {
            QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(),
                               [this, task = std::move(task)] { runGuarded(task, label_); });
        });
    }

    bool isCurrent() const override
    {
        QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

    const std::string& label() const override { return label_; }

private:
    static std::mutex& postMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    const std::string label_ = "main";
};

// Everything the worker thread touches lives here, so a queue released from its own
// task can detach the thread without pulling the state from under it.
struct SerialState
{
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DispatchQueue::Task> ready;
    std::multimap<std::chrono::steady_clock::time_point, DispatchQueue::Task> delayed;
    bool stopping = false;
    std::thread::id threadId;
};

void workerLoop(const std::shared_ptr<SerialState>& state)
{
    {
        // Thread names are limited to 15 bytes: keep the most telling end of the label.
        std::string name = state->label;
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot + 1 < name.size())
            name = name.substr(dot + 1);
        if (name.size() > 15)
            name.resize(15);
        pthread_setname_np(pthread_self(), name.c_str());
    }
    std::unique_lock lock(state->mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        while (!state->delayed.empty() && state->delayed.begin()->first <= now) {
            state->ready.push_back(std::move(state->delayed.begin()->second));
            state->delayed.erase(state->delayed.begin());
        }
        if (!state->ready.empty()) {
            DispatchQueue::Task task = std::move(state->ready.front());
            state->ready.pop_front();
            lock.unlock();
            runGuarded(task, state->label);
            task = nullptr; // captures are released on the queue, outside the lock
            lock.lock();
            continue;
        }
        if (state->stopping)
            break;
        if (state->delayed.empty())
            state->wake.wait(lock);
        else
            state->wake.wait_until(lock, state->delayed.begin()->first);
    }
    // Delayed tasks not yet due are dropped with the queue.
    auto dropped = std::move(state->delayed);
    lock.unlock();
}

class SerialQueue final : public DispatchQueue
{
public:
    explicit SerialQueue(const std::string& label) : state_(std::make_shared<SerialState>())
    {
        state_->label = label;
        std::unique_lock lock(state_->mutex);
        thread_ = std::thread([state = state_] { workerLoop(state); });
        state_->threadId = thread_.get_id();
    }

    ~SerialQueue() override
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach(); // released by one of its own tasks: the loop ends by itself
        else
            thread_.join();
    }

    // The task just queued may release the queue's last reference (and so this object)
    // before the wake-up below: only the local copy of the state is touched after the push.
    void async(Task task) override
    {
        const std::shared_ptr<SerialState> state = state_;
        {
            std::lock_guard lock(state->mutex);
            state->ready.push_back(std::move(task));
        }
        state->wake.notify_one();
    }

    void sync(const Task& task) override { runAndWait(*this, task); }

    void asyncAfter(std::chrono::milliseconds delay, Task task) override
    {
        const auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
        const std::shared_ptr<SerialState> state = state_;
        {
            std::lock_guard lock(state->mutex);
            state->delayed.emplace(due, std::move(task));
        }
        state->wake.notify_one();
    }

    bool isCurrent() const override { return std::this_thread::get_id() == state_->threadId; }
    const std::string& label() const override { return state_->label; }

private:
    std::shared_ptr<SerialState> state_;
    std::thread thread_;
};

} // namespace

DispatchQueue& DispatchQueue::main()
{
    static MainQueue* queue = [] {
        Process::ignoreSigpipe(); // a closed peer must never kill the application
        return new MainQueue;     // lives for the process, also past static destruction
    }();
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(const std::string& label)
{
    // Every serial queue may end up writing to sockets; a closed peer must never kill us.
    Process::ignoreSigpipe();
    return std::make_shared<SerialQueue>(label);
}
