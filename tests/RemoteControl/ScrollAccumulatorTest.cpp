#include "RemoteControl/ScrollAccumulator.h"

#include "RemoteControl/MacKeyCodeTable.h"

#include <gtest/gtest.h>

TEST(ScrollAccumulator, PixelsBecomeClicks)
{
    struct Case
    {
        std::vector<int64_t> pixels;
        std::vector<int64_t> clicks;
    };
    const Case cases[] = {
        {{3, 3, 3, 3}, {0, 0, 0, 1}},    // slow scrolls add up
        {{25, 5}, {2, 1}},               // the remainder carries over
        {{-3, -8}, {0, -1}},             // both directions
        {{7, -7, -3}, {0, 0, -1}},       // a turn drops what was left of the other direction
        {{-2147483648LL}, {-214748364}}, // the lowest 32-bit value, negated upstream, stays exact
    };
    for (const Case& c : cases) {
        ScrollAccumulator acc;
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(acc.add(c.pixels[i]), c.clicks[i]) << i;
    }
}

TEST(MacKeyCodeTable, KnownKeys)
{
    struct Case
    {
        uint32_t mac;
        int x; // X keycode of the evdev keymap, 0 = none
    };
    const Case cases[] = {{0, 38},    {1, 39},    {6, 52},   {16, 29},  {36, 36},   {48, 23},   {49, 65},
                          {51, 22},   {53, 9},    {56, 50},  {59, 37},  {117, 119}, {123, 113}, {124, 114},
                          {125, 116}, {126, 111}, {122, 67}, {111, 96}, {63, 0},    {128, 0},   {0xFFC4, 0}};
    for (const Case& c : cases) {
        const std::optional<uint8_t> x = MacKeyCodeTable::xKeycode(c.mac);
        if (c.x == 0)
            EXPECT_FALSE(x) << c.mac;
        else
            EXPECT_EQ(x, std::optional<uint8_t>(c.x)) << c.mac;
    }
}
