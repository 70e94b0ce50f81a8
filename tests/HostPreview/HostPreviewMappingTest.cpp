// The receiver's touch space and the thinning of mouse moves.
#include "HostPreview/HostPreviewMapping.h"

#include <gtest/gtest.h>

using namespace HostPreviewMapping;

TEST(HostPreviewMapping, ContentPointsMapIntoTheReceiversSpaceTruncated)
{
    struct Case
    {
        double x, y, w, h;
        TouchPoint expected;
    } cases[] = {
        {0, 0, 960, 540, {0, 0}},           // top-left corner
        {960, 540, 960, 540, {1280, 720}},  // bottom-right corner
        {479.94, 0, 960, 540, {639, 0}},    // 639.92 after scaling: truncated, not rounded
        {480, 270, 960, 540, {640, 360}},   // centre
        {405, 720, 405, 720, {1280, 720}},  // a portrait view maps into the same space
        {100, 719.9, 405, 720, {316, 719}}, // y from the top, truncated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(touchPoint(c.x, c.y, c.w, c.h), c.expected) << c.x << "," << c.y;
    }
}

TEST(HostPreviewMapping, PointsOutsideTheViewAreNotInside)
{
    EXPECT_TRUE(insideView(0, 0, 960, 540));
    EXPECT_TRUE(insideView(960, 540, 960, 540));
    EXPECT_FALSE(insideView(-0.5, 10, 960, 540));
    EXPECT_FALSE(insideView(960.5, 10, 960, 540));
    EXPECT_FALSE(insideView(10, -1, 960, 540));  // above the top
    EXPECT_FALSE(insideView(10, 541, 960, 540)); // below the bottom
}

TEST(HostPreviewMapping, PenPointsKeepTheirFractions)
{
    const PenPoint centre = penPoint(480, 270, 960, 540);
    EXPECT_DOUBLE_EQ(centre.x, 640.0);
    EXPECT_DOUBLE_EQ(centre.y, 360.0);
    const PenPoint corner = penPoint(0, 0, 960, 540);
    EXPECT_DOUBLE_EQ(corner.x, 0.0);
    EXPECT_DOUBLE_EQ(corner.y, 0.0);
    const PenPoint fraction = penPoint(1, 1, 960, 540);
    EXPECT_DOUBLE_EQ(fraction.x, 1280.0 / 960.0);
    EXPECT_NEAR(fraction.y, 720.0 / 540.0, 1e-9);
}

TEST(HostPreviewMapping, MovesPassOnlyMoreThanFifteenMillisecondsAfterTheLastAccepted)
{
    struct Step
    {
        double now;
        bool accepted;
        int64_t stored;
    } steps[] = {
        {1015.0, false, 1000}, // exactly 15 ms: dropped
        {1015.5, true, 1015},  // the stored time is truncated, the current one is not
        {1030.9, true, 1030},  {1045.0, false, 1030}, {1046.0, true, 1046},
    };
    MoveThinner thinner;
    thinner.setLastAccepted(1000);
    for (const auto& s : steps) {
        EXPECT_EQ(thinner.accept(s.now), s.accepted) << s.now;
        EXPECT_EQ(thinner.lastAccepted(), s.stored) << s.now;
    }
}
