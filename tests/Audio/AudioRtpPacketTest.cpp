/*
 * Checks the packet builder byte by byte and at its size limits, and its millisecond stamp against
 * the system's monotonic clock.
 */
#include "Audio/AudioRtpPacket.h"

#include <ctime>
#include <gtest/gtest.h>

TEST(AudioRtpPacket, HeaderLayout)
{
    struct Case
    {
        uint16_t seq;
        uint32_t ts;
        std::vector<uint8_t> header;
    };
    // Sequence and timestamp are big-endian: 0x1234 gives 12 34 at bytes 2 and 3, and 0xA0B0C0D0
    // fills bytes 4 to 7. The other six bytes are the same in each row.
    const Case cases[] = {
        {0, 0, {0x80, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {1, 0x01020304, {0x80, 0x60, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00}},
        {0xFFFF, 0xFFFFFFFF, {0x80, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
        {0x1234, 0xA0B0C0D0, {0x80, 0x60, 0x12, 0x34, 0xA0, 0xB0, 0xC0, 0xD0, 0x01, 0x00, 0x00, 0x00}},
    };
    const std::vector<uint8_t> au = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
    for (const Case& c : cases) {
        auto packet = AudioRtpPacket::build(c.seq, c.ts, au.data(), au.size());
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->size(), 12 + au.size());
        EXPECT_EQ(std::vector<uint8_t>(packet->begin(), packet->begin() + 12), c.header);
        EXPECT_EQ(std::vector<uint8_t>(packet->begin() + 12, packet->end()), au);
    }
}

TEST(AudioRtpPacket, AccessUnitSizeLimit)
{
    // One byte longer than the largest accepted unit, so one buffer serves both sides of the
    // limit.
    const std::vector<uint8_t> au(2037, 0x55);
    EXPECT_TRUE(AudioRtpPacket::build(0, 0, au.data(), 2036));
    EXPECT_FALSE(AudioRtpPacket::build(0, 0, au.data(), 2037));
    EXPECT_FALSE(AudioRtpPacket::build(0, 0, au.data(), 0));
}

TEST(AudioRtpPacket, TimestampIsMonotonicMilliseconds)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto before = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    const uint32_t stamp = AudioRtpPacket::uptimeMilliseconds();
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto after = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    // Unsigned differences survive a wrap of the 32-bit count: with before at 0xFFFFFFFE and stamp
    // at 1, the difference is 3.
    EXPECT_LE(static_cast<uint32_t>(stamp - before), static_cast<uint32_t>(after - before));
}
