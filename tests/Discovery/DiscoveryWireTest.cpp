/*
 * Pins down the discovery messages byte by byte: the probe frame that is sent out, and the
 * colon-separated reply that parseDiscoveryReply turns into a Device. The tests feed fixed input
 * straight to the functions and open no socket. The hexadecimal helper has its own table, and the
 * same 32-bit sign shows up again in the feature values of the replies.
 */
#include "Discovery/DiscoveryReply.h"
#include "Discovery/UdpCommandMessage.h"
#include "Toolbox/Device.h"

#include <gtest/gtest.h>

namespace {

// Takes a view, so a std::string with embedded zero bytes keeps its full length, as the probe case
// in the reply table needs.
std::vector<uint8_t> bytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

} // namespace

// The payload starts at byte 20 and byte 15 holds its length, 14 for this text; the rest,
// including the tail up to byte 49, must be zero. In the second frame byte 3 is 26 and the 12
// characters end at byte 31.
TEST(UdpCommandMessage, ProbeIsTheFiftyByteFrame)
{
    const auto probe = buildUdpCommandMessage(kUdpCommandFindDevices, "FindQuarnelix:");
    std::vector<uint8_t> expected(50, 0);
    expected[15] = 0x0e;
    const std::string payload = "FindQuarnelix:";
    std::copy(payload.begin(), payload.end(), expected.begin() + 20);
    EXPECT_EQ(std::vector<uint8_t>(probe.begin(), probe.end()), expected);

    const auto capture = buildUdpCommandMessage(kUdpCommandGetScreenCap, "getScreenCap");
    EXPECT_EQ(capture[3], 26);
    EXPECT_EQ(capture[15], 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&capture[20]), 12), "getScreenCap");
    EXPECT_EQ(capture[32], 0);
}

TEST(UdpCommandMessage, PutBe32WritesMostSignificantFirst)
{
    uint8_t buf[8] = {};
    // Offset 2 means bytes 2 to 5 are written; the zeros at 1 and 6 show that the neighbours stay
    // untouched.
    put_be32(buf, 2, 0x01020304u);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 1);
    EXPECT_EQ(buf[5], 4);
    EXPECT_EQ(buf[6], 0);
}

TEST(HexToInt, EveryByteCountsAsADigit)
{
    // The result wraps at 32 bits and is read as signed, so "100000000" gives 0 and "ffffffff"
    // gives -1. A character that is no hex digit still takes up a place: "1g" is 16 + 1.
    const struct
    {
        const char* text;
        int32_t value;
    } cases[] = {{"1g", 17},
                 {"g1", 1},
                 {"", 0},
                 {"ffffffff", -1},
                 {"1A0140", 0x1A0140},
                 {"1e", 30},
                 {"100000000", 0},
                 {"80000000", INT32_MIN},
                 {"7fffffff", INT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(hex_to_int(c.text), c.value) << c.text;
}

TEST(DiscoveryReply, ReplyTable)
{
    struct Case
    {
        const char* name;
        std::string datagram;
        std::string from;
        bool accepted;
        std::string deviceName;
        int64_t port;
        int64_t features;
        int64_t fps;
    };
    // Counting from 0, field 1 is the name, 2 the decimal port, 5 the hexadecimal features and 6
    // the hexadecimal frame rate. A colon in the name moves the rest along by one, so the port is
    // read from "A" as 0 and the features from "b".
    const Case cases[] = {
        {"seven fields", "x:Room 1:8121:a:b:1A0140:1e", "192.168.1.20", true, "Room 1", 8121, 0x1A0140, 30},
        {"three fields", "x:Hall:8121", "10.0.0.5", true, "Hall", 8121, 0, 0},
        {"two fields dropped", "x:Hall", "10.0.0.5", false, "", 0, 0, 0},
        {"invalid utf-8 dropped", "x:Ro\xC3\x28m:8121", "10.0.0.5", false, "", 0, 0, 0},
        {"overlong utf-8 dropped", "x:\xC0\xAF:8121", "10.0.0.5", false, "", 0, 0, 0},
        {"utf-8 name kept", "x:Salle \xC3\xA9t\xC3\xA9:8121", "10.0.0.5", true, "Salle \xC3\xA9t\xC3\xA9",
         8121, 0, 0},
        {"colon in name shifts fields", "x:Room:A:8121:a:b:1A0140:1e", "10.0.0.5", true, "Room", 0, 0xb,
         0x1A0140},
        {"non-numeric port", "x:Room:abc:a:b:40:1e", "10.0.0.5", true, "Room", 0, 0x40, 30},
        {"bit 31 is negative", "x:Room:8121:a:b:80000140:1e", "10.0.0.5", true, "Room", 8121,
         static_cast<int64_t>(INT32_MIN) + 0x140, 30},
        {"non-ascii feature field", "x:Room:8121:a:b:1\xC3\xA9:1e", "10.0.0.5", false, "", 0, 0, 0},
        {"sender not ipv4", "x:Room:8121", "::1", false, "", 0, 0, 0},
        {"our own probe dropped", std::string("\0\0\0\0", 4) + "FindQuarnelix:", "10.0.0.5", false, "", 0, 0,
         0},
    };
    for (const auto& c : cases) {
        const auto device = parseDiscoveryReply(bytes(c.datagram), c.from);
        ASSERT_EQ(device != nullptr, c.accepted) << c.name;
        if (!device)
            continue;
        EXPECT_EQ(device->mDevicename(), c.deviceName) << c.name;
        EXPECT_EQ(device->mHostIp(), c.from) << c.name;
        EXPECT_EQ(device->mPort(), c.port) << c.name;
        EXPECT_EQ(device->mServer_features(), c.features) << c.name;
        EXPECT_EQ(device->mFps(), c.fps) << c.name;
    }
}

TEST(DiscoveryReply, NegativeFeatureWordKeepsLowBits)
{
    // 0x80300100 has bit 31 set, so the stored value is negative. Sign extension fills only the
    // bits above that, and masks such as 0x100 and 0x100000 still work.
    const auto device = parseDiscoveryReply(bytes("x:R:1:a:b:80300100:1e"), "10.0.0.5");
    ASSERT_TRUE(device);
    EXPECT_LT(device->mServer_features(), 0);
    EXPECT_TRUE(device->mServer_features() & 0x100);
    EXPECT_TRUE(device->mServer_features() & 0x100000);
    EXPECT_FALSE(device->mServer_features() & 0x40);
}
