/*
 * Schedules timers with short real delays, runs the main loop and counts the callbacks. Scheduled
 * firings arrive while the loop runs, so the tests either run it until a condition holds or for a
 * fixed time in which nothing more may happen. The returned pointer owns the timer, and releasing
 * it ends the schedule. A ModalScope stands for a modal run, during which timers in default mode
 * are held back and those in common mode go on.
 */
#include "Platform/Timer.h"

#include "support/MainLoop.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testsupport::runMainLoopFor;
using testsupport::runMainLoopUntil;

TEST(Timer, OneShotFiresOnceOnTheMainThreadThenIsInvalid)
{
    int fired = 0;
    std::thread::id firedOn;
    auto timer = Timer::scheduled(0.03, false, [&] {
        ++fired;
        firedOn = std::this_thread::get_id();
    });
    EXPECT_TRUE(timer->isValid());
    EXPECT_DOUBLE_EQ(timer->interval(), 0.03);
    ASSERT_TRUE(runMainLoopUntil([&] { return fired > 0; }, 3s));
    // 120 ms is four more intervals, enough for a timer that wrongly repeats to show itself.
    runMainLoopFor(120ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(firedOn, std::this_thread::get_id());
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, RepeatingTimerInvalidatedInsideItsCallbackStops)
{
    int fired = 0;
    // Declared apart from its assignment because the callback needs to reach the pointer that will
    // own its own timer.
    std::unique_ptr<Timer> timer;
    timer = Timer::scheduled(0.01, true, [&] {
        if (++fired == 3)
            timer->invalidate();
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return fired >= 3; }, 3s));
    runMainLoopFor(100ms);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, TimerReleasedInsideItsCallbackIsSafe)
{
    int fired = 0;
    std::unique_ptr<Timer> timer;
    timer = Timer::scheduled(0.01, true, [&] {
        ++fired;
        // This destroys the timer while its callback is still running, so the firing code must not
        // touch the timer after the callback returns.
        timer.reset();
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return fired >= 1; }, 3s));
    runMainLoopFor(80ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer, nullptr);
}

TEST(Timer, ReleasedTimerNeverFires)
{
    int fired = 0;
    auto timer = Timer::scheduled(0.02, false, [&] { ++fired; });
    timer.reset();
    runMainLoopFor(100ms);
    EXPECT_EQ(fired, 0);
}

TEST(Timer, FireNowKeepsARepeatingTimerAndEndsAOneShot)
{
    int repeating = 0, oneShot = 0;
    // At 60 seconds neither timer comes due during the test, so the counts stem from fire alone.
    auto r = Timer::scheduled(
        60.0, true, [&] { ++repeating; }, Timer::Mode::Common, 0.3);
    auto o = Timer::scheduled(60.0, false, [&] { ++oneShot; });
    r->fire();
    o->fire();
    // The first call used up the one-shot, so this second one must do nothing and the count stays
    // at 1.
    o->fire();
    EXPECT_EQ(repeating, 1);
    EXPECT_TRUE(r->isValid());
    EXPECT_EQ(oneShot, 1);
    EXPECT_FALSE(o->isValid());
}

TEST(Timer, DefaultModeHoldsBackDuringModalAndFiresOnceAfterCommonModeKeepsFiring)
{
    int defaultFired = 0, commonFired = 0;
    auto defaultTimer = Timer::scheduled(
        0.04, true, [&] { ++defaultFired; }, Timer::Mode::Default);
    auto commonTimer = Timer::scheduled(
        0.04, true, [&] { ++commonFired; }, Timer::Mode::Common, 0.3);
    // Both timers are seen to fire first, so that later silence can be put down to the modal run.
    ASSERT_TRUE(runMainLoopUntil([&] { return defaultFired >= 1 && commonFired >= 1; }, 3s));

    int defaultBefore = 0, commonBefore = 0;
    {
        ModalScope modal;
        EXPECT_TRUE(ModalScope::active());
        // Read after the scope has begun, so earlier firings do not count against the held-back
        // timer.
        defaultBefore = defaultFired;
        commonBefore = commonFired;
        runMainLoopFor(400ms); // about ten periods
        EXPECT_EQ(defaultFired, defaultBefore);
        EXPECT_GE(commonFired, commonBefore + 3);
    }
    EXPECT_FALSE(ModalScope::active());
    ASSERT_TRUE(runMainLoopUntil([&] { return defaultFired > defaultBefore; }, 3s));
    // One catch-up firing, not one per missed period (a regular tick may follow).
    EXPECT_LE(defaultFired, defaultBefore + 2);
    EXPECT_TRUE(defaultTimer->isValid());
    // Then it keeps its schedule.
    const int afterRelease = defaultFired;
    runMainLoopFor(300ms);
    // 300 ms holds about seven periods of 40 ms; asking for two leaves room on a slow machine.
    EXPECT_GE(defaultFired, afterRelease + 2);
}

TEST(Timer, OneShotDueDuringNestedModalRunsFiresOnceAfterTheOuterEnds)
{
    int fired = 0;
    // No mode is given, yet the timer is expected to wait, so leaving it out must mean the same as
    // Mode::Default.
    auto timer = Timer::scheduled(0.02, false, [&] { ++fired; });
    // The optional lets the outer run end at a chosen line, while the inner one ends with its
    // block.
    auto outer = std::make_optional<ModalScope>();
    {
        ModalScope inner;
        runMainLoopFor(100ms);
    }
    runMainLoopFor(100ms); // the outer run still lasts
    EXPECT_EQ(fired, 0);
    outer.reset();
    ASSERT_TRUE(runMainLoopUntil([&] { return fired > 0; }, 3s));
    runMainLoopFor(60ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, InvalidatedWhileHeldBackDoesNotFireAfterTheModalRun)
{
    int fired = 0;
    auto timer = Timer::scheduled(0.02, true, [&] { ++fired; });
    {
        ModalScope modal;
        runMainLoopFor(80ms);
        // After 80 ms the 20 ms timer is overdue, so invalidating it must also cancel the firing
        // that was held back.
        timer->invalidate();
    }
    runMainLoopFor(100ms);
    EXPECT_EQ(fired, 0);
}
