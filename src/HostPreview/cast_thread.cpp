/*
 * Runs a derived class's run() on one worker thread and makes start and stop wait for it. Two
 * atomic flags carry the handshake: doWork raises and drops the running flag, while stop raises
 * the quit flag and doWork clears it. The mutex keeps start and stop from overlapping.
 */
#include "HostPreview/cast_thread.h"

#include <chrono>

cast_thread::~cast_thread()
{
    // A derived class stops its worker in its own destructor; this only joins.
    if (m_thread.joinable())
        m_thread.join();
}

void cast_thread::start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable()) {
        if (m_taskRuning.load() == 1)
            return;
        // A finished worker stays joinable, and assigning over a joinable std::thread would
        // terminate the program.
        m_thread.join();
    }
    m_thread = std::thread([this] { doWork(); });
    while (m_taskRuning.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void cast_thread::doWork()
{
    m_taskRuning = 1;
    run();
    // Holds the running flag at 1 long enough for the 20 ms poll in start to see it, even when run
    // returns at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_taskRuning = 0;
    m_taskQuitReq = 0;
}

void cast_thread::stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_taskRuning.load() == 1) {
        m_taskQuitReq = 1;
        while (m_taskQuitReq.load() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_thread.joinable())
        m_thread.join();
}
