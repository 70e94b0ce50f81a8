#include "Platform/DispatchQueue.h"

#include "support/MainLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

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
    EXPECT_EQ(name, "worker");
}

TEST(DispatchQueue, SyncWaitsForEarlierTasksAndRunsInlineOnItsOwnQueue)
{
    auto queue = DispatchQueue::create("com.vorlix.test.sync");
    std::vector<std::string> order;
    queue->async([&] {
        std::this_thread::sleep_for(30ms);
        order.push_back("async");
    });
    queue->sync([&] { order.push_back("sync"); });
    // Returning from sync means both have run.
    ASSERT_EQ(order, (std::vector<std::string>{"async", "sync"}));

    // A sync from the queue's own thread must not wait for itself.
    bool inner = false;
    queue->sync([&] { queue->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(DispatchQueue, AsyncAfterRunsWhenDueAndNotBefore)
{
    auto queue = DispatchQueue::create("com.vorlix.test.after");
    std::mutex m;
    std::vector<std::string> order;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration lateDelay{};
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
        queue->async([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 50; ++i)
            queue->async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);

    // The last reference dropped by one of the queue's own tasks.
    std::atomic<bool> done{false};
    auto queue = DispatchQueue::create("com.vorlix.test.self");
    auto* raw = queue.get();
    raw->async([q = std::move(queue), &done]() mutable {
        q.reset();
        done = true;
    });
    for (int i = 0; i < 200 && !done; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done);
}

TEST(DispatchQueue, ThrowingTaskNeitherKillsTheQueueNorBlocksSync)
{
    auto queue = DispatchQueue::create("com.vorlix.test.throw");
    queue->async([] { throw std::runtime_error("boom"); });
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
    producer.join();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return order.size() == 100; }, 5s));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnGui);

    bool inlineRan = false;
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
        main.sync([&] { syncRanOnGui = std::this_thread::get_id() == guiThread; });
        syncReturned = true;
        main.asyncAfter(80ms, [&] {
            laterDelay = std::chrono::steady_clock::now() - start;
            laterOnGui = std::this_thread::get_id() == guiThread;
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
