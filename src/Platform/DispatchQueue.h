#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A serial queue of tasks. The main queue runs on the GUI thread (through the Qt
// event loop); every other queue owns one worker thread.
class DispatchQueue
{
public:
    using Task = std::function<void()>;

    virtual ~DispatchQueue() = default;

    // The GUI thread's queue. Needs a QCoreApplication; tasks run while its loop runs.
    static DispatchQueue& main();
    // A new serial queue with its own worker thread, named after the label.
    // Destroying it runs the tasks already queued, then joins the thread.
    static std::shared_ptr<DispatchQueue> create(const std::string& label);

    virtual void async(Task task) = 0;
    // Runs the task on the queue and waits for it; runs it inline when called from the queue itself.
    virtual void sync(const Task& task) = 0;
    virtual void asyncAfter(std::chrono::milliseconds delay, Task task) = 0;
    // True when called from this queue's own thread.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};
