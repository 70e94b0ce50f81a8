/*
 * Checks worker queues and the main queue for task order, the thread a task runs on, sync, delays,
 * exceptions and the release of the last reference. Tasks record what they saw in locals captured
 * by reference, so the tests first wait for them: by sync, by releasing the queue, by polling with
 * a limit or by pumping the main loop. The test thread is also the GUI thread, so tasks posted to
 * the main queue run only while that loop is pumped.
 */
#include "Platform/DispatchQueue.h"

#include "support/MainLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Linux thread names have at most 15 characters and a terminator, so the buffer is ample. It
// starts zeroed, so a failed call gives an empty name.
std::string threadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(DispatchQueue, SerialQueueRunsTasksInOrderOnOneThreadOfItsOwn)
{
    auto queue = DispatchQueue::create("com.vorlix.test.worker");
    EXPECT_EQ(queue->label(), "com.vorlix.test.worker");
    EXPECT_FALSE(queue->isCurrent());

    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> allCurrent{true};
    std::string name;
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            if (!queue->isCurrent())
                allCurrent = false;
            std::lock_guard lock(m);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == 0)
                name = threadName();
        });
    }
    // Acts as a barrier: the queue is serial, so this empty task gets its turn only after the 500
    // before it.
    queue->sync([] {});
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(order[i], i);
    for (const auto& t : threads) {
        EXPECT_EQ(t, threads.front());
        EXPECT_NE(t, std::this_thread::get_id());
    }
    EXPECT_TRUE(allCurrent);
    // The thread carries just the last part of the label "com.vorlix.test.worker".
    EXPECT_EQ(name, "worker");
}

TEST(DispatchQueue, SyncWaitsForEarlierTasksAndRunsInlineOnItsOwnQueue)
{
    auto queue = DispatchQueue::create("com.vorlix.test.sync");
    std::vector<std::string> order;
    queue->async([&] {
        // Keeps the first task busy while sync is called; a sync that did not wait would put its
        // entry first.
        std::this_thread::sleep_for(30ms);
        order.push_back("async");
    });
    queue->sync([&] { order.push_back("sync"); });
    // Returning from sync means both have run.
    ASSERT_EQ(order, (std::vector<std::string>{"async", "sync"}));

    // A sync from the queue's own thread must not wait for itself.
    bool inner = false;
    // The outer call gets onto the queue's thread. If the inner one queued its task and waited,
    // the thread would wait for itself and the test would hang.
    queue->sync([&] { queue->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(DispatchQueue, AsyncAfterRunsWhenDueAndNotBefore)
{
    auto queue = DispatchQueue::create("com.vorlix.test.after");
    std::mutex m;
    std::vector<std::string> order;
    // Taken before the tasks are scheduled, so the measured delay can only be longer than the real
    // one, never shorter than 150 ms because of the test.
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration lateDelay{};
    // The longest delay is queued first and the immediate task last, so the expected order is the
    // reverse of the calls and shows that due time decides.
    queue->asyncAfter(150ms, [&] {
        std::lock_guard lock(m);
        lateDelay = std::chrono::steady_clock::now() - start;
        order.push_back("late");
    });
    queue->asyncAfter(40ms, [&] {
        std::lock_guard lock(m);
        order.push_back("early");
    });
    queue->async([&] {
        std::lock_guard lock(m);
        order.push_back("now");
    });
    // Waits up to about 3 s (300 times 10 ms). The lock is let go before each sleep, or the tasks
    // could not add their entries.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard lock(m);
            if (order.size() == 3)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
    EXPECT_GE(lateDelay, 150ms);
}

TEST(DispatchQueue, ReleasingTheQueueRunsWhatIsQueuedAlsoFromItsOwnTask)
{
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::create("com.vorlix.test.drain");
        // Holds the worker for 20 ms so that increments are still waiting when the block ends and
        // drops the queue.
        queue->async([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 50; ++i)
            queue->async([&] { ++ran; });
    }
    // Checked straight after the block without further waiting: dropping the last reference from
    // outside must return only once the queue has drained.
    EXPECT_EQ(ran, 50);

    // The last reference dropped by one of the queue's own tasks.
    std::atomic<bool> done{false};
    auto queue = DispatchQueue::create("com.vorlix.test.self");
    auto* raw = queue.get();
    // The move empties queue, hence the raw pointer for the call. The task then owns the only
    // reference, and reset destroys the queue on its own worker, where waiting for that thread to
    // finish would never end.
    raw->async([q = std::move(queue), &done]() mutable {
        q.reset();
        done = true;
    });
    for (int i = 0; i < 200 && !done; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done);
}

// Every thread this test starts shares one CPU, so the worker often runs between the
// caller's push and the rest of the call: where a use of the freed queue shows.
class OneCpu
{
public:
    // A new thread inherits the affinity of the one that creates it, so this object must exist
    // before the queues whose workers it should pin.
    OneCpu()
    {
        pinned_ = pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0;
        if (!pinned_)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the lowest CPU this thread may use; CPU 0 might not be in the allowed set.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        // From here pinned_ tells whether the pinning worked, no longer whether the old mask was
        // read, so the destructor restores only what was really changed.
        pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~OneCpu()
    {
        if (pinned_)
            pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

TEST(DispatchQueue, ATaskReleasingTheQueueWhileItIsBeingQueuedLeavesTheCallerUnharmed)
{
    // async and asyncAfter alike: the task just queued drops the last reference while the
    // worker is busy with the queue's lock, so it may run before the caller's call returns.
    // (The sanitizer builds see any use of the freed queue.)
    OneCpu oneCpu;
    for (const bool delayed : {false, true}) {
        for (int round = 0; round < 300; ++round) {
            auto queue = DispatchQueue::create("com.vorlix.test.release");
            DispatchQueue* raw = queue.get();
            // Shared between the test and the task, so the flag stays valid after the task has
            // destroyed the queue.
            auto released = std::make_shared<std::atomic<bool>>(false);
            // These 50 pushes come from the worker and compete for the queue's lock just as the
            // caller below queues the releasing task.
            raw->async([raw] {
                for (int i = 0; i < 50; ++i)
                    raw->async([] {});
            });
            auto release = [q = std::move(queue), released]() mutable {
                q.reset();
                *released = true;
            };
            if (delayed)
                raw->asyncAfter(0ms, std::move(release));
            else
                raw->async(std::move(release));
            // Gives each round about 2 s at least, then fails with the variant and round instead
            // of hanging.
            for (int i = 0; i < 2000 && !*released; ++i)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(*released) << (delayed ? "asyncAfter" : "async") << " round " << round;
        }
    }
}

TEST(DispatchQueue, MainQueueTasksPostedFromAWorkerReleaseTheirCapturesOnTheGuiThread)
{
    // A capture whose release is recorded: "release it later on the main queue" holds only
    // if the last reference always goes on the GUI thread, even when the GUI thread runs
    // the task before the worker's post has returned.
    struct Capture
    {
        Capture(std::thread::id g, std::atomic<int>* o, std::atomic<int>* r) : gui(g), offGui(o), released(r)
        {}
        Capture(const Capture&) = delete;
        std::thread::id gui;
        std::atomic<int>* offGui;
        std::atomic<int>* released;
        ~Capture()
        {
            // The destructor runs on whichever thread drops the last reference, so it is the place
            // to catch a release off the GUI thread.
            if (std::this_thread::get_id() != gui)
                ++*offGui;
            ++*released;
        }
    };
    DispatchQueue& main = DispatchQueue::main();
    const auto gui = std::this_thread::get_id();
    std::atomic<int> offGui{0};
    std::atomic<int> released{0};
    std::atomic<int> ran{0};
    constexpr int posts = 100000;
    std::thread worker([&] {
        for (int i = 0; i < posts; ++i) {
            // Moved on into the task, so the worker's loop keeps no reference; one left here would
            // be released on the worker and spoil the count.
            auto capture = std::make_shared<Capture>(gui, &offGui, &released);
            main.async([capture = std::move(capture), &ran] { ++ran; });
        }
    });
    // Waits for releases and not for runs, because a capture goes only after its task has run. The
    // loop is pumped while the worker is still posting, which lets both threads meet on the same
    // task.
    const bool allDone = testsupport::runMainLoopUntil([&] { return released.load() == posts; }, 60s);
    worker.join();
    // Returns quickly if all is done. After a time-out above, it lets late tasks finish while the
    // counters they refer to still exist.
    testsupport::runMainLoopUntil([&] { return released.load() == posts; }, 5s);
    EXPECT_TRUE(allDone);
    EXPECT_EQ(ran, posts);
    EXPECT_EQ(released, posts);
    EXPECT_EQ(offGui, 0) << "captures released on the posting thread";
}

TEST(DispatchQueue, ThrowingTaskNeitherKillsTheQueueNorBlocksSync)
{
    auto queue = DispatchQueue::create("com.vorlix.test.throw");
    queue->async([] { throw std::runtime_error("boom"); });
    // The exception must stay inside the queue: sync has to return normally, neither throwing here
    // nor waiting for ever.
    queue->sync([] { throw std::runtime_error("boom again"); });
    bool after = false;
    queue->sync([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(DispatchQueue, MainQueueRunsOnTheGuiThreadInOrder)
{
    DispatchQueue& main = DispatchQueue::main();
    EXPECT_TRUE(main.isCurrent());
    const auto guiThread = std::this_thread::get_id();

    std::vector<int> order;
    std::atomic<bool> allOnGui{true};
    // Tasks append on the GUI thread and the test reads on that same thread, so order needs no
    // lock.
    std::thread producer([&] {
        EXPECT_FALSE(main.isCurrent());
        for (int i = 0; i < 100; ++i) {
            main.async([&, i] {
                if (std::this_thread::get_id() != guiThread)
                    allOnGui = false;
                order.push_back(i);
            });
        }
    });
    // Joining before the loop is pumped works only because async does not wait for its task; a
    // sync in the producer would deadlock here.
    producer.join();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return order.size() == 100; }, 5s));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnGui);

    bool inlineRan = false;
    // Already on the GUI thread, so the task must run inside the call; nobody else could pump the
    // loop for it.
    main.sync([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);
}

TEST(DispatchQueue, MainQueueSyncAndAsyncAfterFromAnotherThread)
{
    DispatchQueue& main = DispatchQueue::main();
    const auto guiThread = std::this_thread::get_id();
    std::atomic<bool> syncReturned{false};
    std::atomic<bool> syncRanOnGui{false};
    std::atomic<bool> laterRan{false};
    std::atomic<bool> laterOnGui{false};
    std::chrono::steady_clock::duration laterDelay{};
    const auto start = std::chrono::steady_clock::now();

    std::thread worker([&] {
        // Blocks the worker until the GUI thread pumps its loop, so the join must come after the
        // pumping below.
        main.sync([&] { syncRanOnGui = std::this_thread::get_id() == guiThread; });
        syncReturned = true;
        main.asyncAfter(80ms, [&] {
            laterDelay = std::chrono::steady_clock::now() - start;
            laterOnGui = std::this_thread::get_id() == guiThread;
            // Set last: once the waiting loop sees it, laterDelay and laterOnGui have been
            // written.
            laterRan = true;
        });
    });
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return laterRan.load(); }, 5s));
    worker.join();
    EXPECT_TRUE(syncReturned);
    EXPECT_TRUE(syncRanOnGui);
    EXPECT_TRUE(laterOnGui);
    EXPECT_GE(laterDelay, 80ms);
}
