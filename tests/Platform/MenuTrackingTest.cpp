#include "Platform/MenuTracking.h"

#include "Platform/Timer.h"
#include "support/MainLoop.h"

#include <QMenu>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

// A default-mode timer waits while a menu (and its sub-menu) is open and fires once after.
TEST(MenuTracking, DefaultModeTimersWaitWhileAMenuIsOpen)
{
    MenuTracking::install();
    int defaultFired = 0;
    int commonFired = 0;
    auto held = Timer::scheduled(
        0.02, true, [&] { ++defaultFired; }, Timer::Mode::Default);
    auto free = Timer::scheduled(
        0.02, true, [&] { ++commonFired; }, Timer::Mode::Common);

    QMenu menu;
    menu.addAction("item");
    QMenu* sub = menu.addMenu("sub");
    sub->addAction("inner");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return menu.isVisible(); }, 2s));
    EXPECT_TRUE(MenuTracking::menuOpen());
    sub->popup(QPoint(40, 40));
    testsupport::runMainLoopFor(30ms);
    const int before = defaultFired;
    testsupport::runMainLoopFor(200ms);
    EXPECT_EQ(defaultFired, before);
    EXPECT_GT(commonFired, 3);

    sub->hide();
    EXPECT_TRUE(MenuTracking::menuOpen()); // the outer menu is still open
    menu.hide();
    EXPECT_FALSE(MenuTracking::menuOpen());
    // The held-back firing comes from the loop right after, then the schedule goes on.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return defaultFired > before; }, 1s));
    testsupport::runMainLoopFor(100ms);
    EXPECT_GT(defaultFired, before + 1);
}
