/*
 * Registers lambda observers with the process-wide notification center, posts to them, and checks
 * who was called, in what order and on which thread. Adding an observer hands back a token, and
 * resetting that token ends delivery. The center is shared state, so the tests keep apart by using
 * notification names of their own.
 */
#include "Platform/NotificationCenter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
NotificationCenter& center()
{
    return NotificationCenter::defaultCenter();
}
} // namespace

TEST(NotificationCenter, DeliversByNameAndSenderSynchronouslyOnThePostingThread)
{
    int senderA = 0, senderB = 0;
    std::vector<std::string> seen;
    std::thread::id deliveredOn;
    QVariantMap info;

    // A null sender matches posts from either object, while &senderA below narrows the match to
    // that one address. The tokens stay in locals because dropping one would end its registration.
    auto any = center().addObserver("ncTestChanged", nullptr, [&](const Notification& n) {
        seen.push_back("any");
        deliveredOn = std::this_thread::get_id();
        info = n.userInfo;
        EXPECT_EQ(n.name, "ncTestChanged");
    });
    auto onlyA = center().addObserver("ncTestChanged", &senderA, [&](const Notification& n) {
        EXPECT_EQ(n.object, &senderA);
        seen.push_back("A");
    });
    auto other =
        center().addObserver("ncTestOther", nullptr, [&](const Notification&) { seen.push_back("other"); });

    // senderB fails the filter of onlyA, and the name differs from the one other listens to, so a
    // single entry is expected.
    center().post("ncTestChanged", &senderB, {{"k", 7}});
    EXPECT_EQ(seen, (std::vector<std::string>{"any"})); // already delivered when post returns
    EXPECT_EQ(info.value("k").toInt(), 7);

    seen.clear();
    std::thread poster([&] { center().post("ncTestChanged", &senderA); });
    // The id has to be read before join, since a joined thread object no longer has one.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, ObserverWhoseTokenIsGoneIsNeverCalled)
{
    int calls = 0;
    auto token = center().addObserver("ncTestGone", nullptr, [&](const Notification&) { ++calls; });
    center().post("ncTestGone");
    token.reset();
    center().post("ncTestGone");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemovalDuringAPostTakesEffectAtOnce)
{
    std::vector<std::string> calls;
    // Declared ahead of the registrations so that the first handler can capture tokens that are
    // assigned later.
    NotificationCenter::Token first, second, third;
    first = center().addObserver("ncTestDuring", nullptr, [&](const Notification&) {
        calls.push_back("first");
        second.reset(); // another observer of the same post
        first.reset();  // and itself, from inside its own handler
    });
    second = center().addObserver("ncTestDuring", nullptr,
                                  [&](const Notification&) { calls.push_back("second"); });
    third = center().addObserver("ncTestDuring", nullptr, [&](const Notification&) {
        calls.push_back("third");
        center().post("ncTestNested"); // posting from a handler is fine
    });
    center().post("ncTestDuring");
    center().post("ncTestDuring");
    // In the first post, first drops second and itself, then third runs. In the second post only
    // third is left.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
}

TEST(NotificationCenter, NoCallAfterTheTokenWentOnAnotherThread)
{
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};
    std::thread poster([&] {
        while (!stop)
            center().post("ncTestRace");
    });
    for (int round = 0; round < 300; ++round) {
        // Shared with the handler, so the flag lives as long as any copy of the handler does.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto token = center().addObserver("ncTestRace", nullptr, [gone, &lateCalls](const Notification&) {
            if (*gone)
                ++lateCalls;
        });
        std::this_thread::yield();
        // The flag is set only once reset has returned. The count can stay zero only if reset also
        // waits for a call already running on the poster thread.
        token.reset();
        *gone = true;
    }
    stop = true;
    poster.join();
    EXPECT_EQ(lateCalls, 0);
}
