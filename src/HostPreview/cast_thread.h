#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// Holds one worker thread: start returns once it runs, stop once it has ended.
class cast_thread
{
public:
    cast_thread() = default;
    virtual ~cast_thread();
    cast_thread(const cast_thread&) = delete;
    cast_thread& operator=(const cast_thread&) = delete;

    void start();
    // Blocks until the worker has finished its run.
    void stop();
    bool isRunning() const { return m_taskRuning.load() == 1 && m_taskQuitReq.load() == 0; }

protected:
    // The worker's body; returns when isRunning() turns false.
    virtual void run() {}

private:
    void doWork();

    std::thread m_thread;
    std::mutex m_lock;
    std::atomic<int32_t> m_taskRuning{0};
    std::atomic<int32_t> m_taskQuitReq{0};
};
