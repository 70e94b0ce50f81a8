/*
 * Checks building blocks of the mirror stream against tables of worked values: the stream header,
 * the rewriting of H.264 units, the capture size and the scrambling of a packet's first 16 bytes.
 * The parts are tested separately and share no state. Header and scrambler are also run backwards,
 * through parse and unscramble, to show that the two directions agree.
 */
#include "Mirror/CaptureSizeFitter.h"
#include "Mirror/H264Packet.h"
#include "Mirror/MirrorScrambler.h"
#include "Mirror/MirrorStreamHeader.h"

#include <gtest/gtest.h>
#include <numeric>

using Rounding = CaptureSizeFitter::Rounding;
using Size = CaptureSizeFitter::Size;

TEST(MirrorStreamHeader, FrameOf1000BytesAt12Point5Seconds)
{
    const auto bytes = MirrorStreamHeader::make(1000, MirrorStreamHeader::kTypeFrame, 12500).bytes();
    // Bytes 0 to 3 are the length in little-endian order, 0x03E8 = 1000, and byte 4 is the type.
    // The time is split in two: bytes 8 to 11 hold the fraction in units of 1/2^32 second, so 500
    // ms is 0x80000000, and bytes 12 to 15 hold the 12 whole seconds.
    const uint8_t expected[16] = {0xE8, 0x03, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0x80, 0x0C, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    for (size_t i = 16; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    auto back = MirrorStreamHeader::parse(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payloadLength, 1000u);
    EXPECT_EQ(back->type, MirrorStreamHeader::kTypeFrame);
}

TEST(MirrorStreamHeader, TypesAndLongUptime)
{
    EXPECT_EQ(MirrorStreamHeader::make(0, MirrorStreamHeader::kTypeCodecConfig, 0).bytes()[4], 0x00);
    EXPECT_EQ(MirrorStreamHeader::make(0, MirrorStreamHeader::kTypeSafeModeFrame, 0).bytes()[4], 0x03);
    // 30 days of uptime: past 2^31 ms the seconds still count on.
    const int64_t ms = 30LL * 86400 * 1000 + 250;
    auto h = MirrorStreamHeader::make(0, MirrorStreamHeader::kTypeFrame, ms);
    // The total is 2592000250 ms: 2592000 whole seconds, and 250 ms as a quarter of 2^32.
    EXPECT_EQ(h.timeSeconds, uint32_t(30 * 86400));
    EXPECT_EQ(h.timeFraction, 0x40000000u);
    EXPECT_FALSE(MirrorStreamHeader::parse(std::vector<uint8_t>(127)));
}

TEST(H264Packet, LengthPrefixedWalk)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        bool exact;
    };
    // Each four-byte big-endian length is replaced by the start code 0, 0, 0, 1. A length of zero,
    // or one larger than what remains, ends the walk: units already written stay and endedExactly
    // turns false. Empty input counts as ending exactly.
    const std::vector<Case> cases = {
        {"two units",
         {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41},
         {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41},
         true},
        {"truncated second unit", {0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41, 0x42}, {0, 0, 0, 1, 0x65}, false},
        {"exactly four bytes", {0, 0, 0, 0}, {}, false},
        {"empty", {}, {}, true},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, {}, false},
    };
    for (const auto& c : cases) {
        H264Packet p;
        auto r = p.packetizeAVC(c.in);
        EXPECT_EQ(p.data, c.out) << c.name;
        EXPECT_EQ(r.endedExactly(), c.exact) << c.name;
        EXPECT_EQ(r.totalLength, c.in.size()) << c.name;
    }
}

TEST(H264Packet, CodecConfiguration)
{
    H264Packet p;
    const std::vector<uint8_t> sps = {0x67, 0x42}, pps = {0x68, 0xCE};
    p.packetizeSPS_PPS(sps, pps);
    EXPECT_EQ(p.data, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));
    // The same packet is used again, so this also shows that a missing parameter set clears the
    // configuration left by the call before.
    p.packetizeSPS_PPS(sps, {});
    EXPECT_TRUE(p.data.empty());
}

TEST(CaptureSizeFitter, InitialSizeBothRoundings)
{
    struct Case
    {
        int64_t w, h;
        Size by8, even;
    };
    // Sources above 1920 on the longer side or 1080 on the shorter are scaled down in proportion.
    // 3024x1964 becomes about 1662.9x1080, which gives 1662 when made even and 1664 as a multiple
    // of 8. Rounding to 8 may exceed the source, as 900 to 904 shows.
    const std::vector<Case> cases = {
        {1920, 1080, {1920, 1080}, {1920, 1080}},
        {1080, 1920, {1080, 1920}, {1080, 1920}},
        {3840, 2160, {1920, 1080}, {1920, 1080}},
        {3024, 1964, {1664, 1080}, {1662, 1080}},
        {1440, 900, {1440, 904}, {1440, 900}},
        {2880, 1800, {1728, 1080}, {1728, 1080}},
        {2560, 1600, {1728, 1080}, {1728, 1080}},
        {2560, 1440, {1920, 1080}, {1920, 1080}},
        {0, 0, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureSizeFitter::initialSize(c.w, c.h, Rounding::MultipleOf8), c.by8)
            << c.w << "x" << c.h;
        EXPECT_EQ(CaptureSizeFitter::initialSize(c.w, c.h, Rounding::Even), c.even) << c.w << "x" << c.h;
    }
}

TEST(CaptureSizeFitter, HintSizeWithBounds)
{
    struct Case
    {
        int64_t u, v, W, H;
        Size out;
    };
    // The source size comes first, then the hint. In the last case the hint is turned to match the
    // portrait source; fitting 1080x1920 into 1280x720 as given would yield 405x720.
    const std::vector<Case> cases = {
        {2560, 1440, 1280, 720, {1280, 720}},
        {1920, 1080, 3840, 2160, {1920, 1080}},           // larger than the source keeps it
        {1441, 901, 4000, 4000, {1442, 902}},             // rounded to even
        {2560, 1600, 1, 1, {16, 16}},                     // never below 16x16
        {2560, 1600, -100, 720, {16, 16}},                // clamped to 1 first
        {2560, 1600, 1LL << 40, 1LL << 40, {2560, 1600}}, // no overflow
        {1080, 1920, 1280, 720, {720, 1280}},             // portrait source, hint given landscape
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureSizeFitter::hintSize(c.u, c.v, c.W, c.H), c.out) << c.W << "x" << c.H;
}

TEST(MirrorScrambler, ScrambleAndInverse)
{
    const MirrorScrambler s;
    // The 40 bytes each hold their own index, so a byte in the wrong place is visible, and 24 of
    // them lie past the scrambled part.
    std::vector<uint8_t> p(40);
    std::iota(p.begin(), p.end(), uint8_t(0));
    const auto original = p;
    ASSERT_TRUE(s.scramble(p));
    // Byte i is (original[t[i]] + vector[t[i]]) mod 256; bytes after 16 untouched.
    for (size_t i = 0; i < 16; ++i) {
        const size_t j = MirrorScrambler::defaultTable()[i];
        EXPECT_EQ(p[i], uint8_t(original[j] + MirrorScrambler::defaultVector()[j])) << i;
    }
    EXPECT_TRUE(std::equal(p.begin() + 16, p.end(), original.begin() + 16));
    ASSERT_TRUE(s.unscramble(p));
    EXPECT_EQ(p, original);

    // Fifteen bytes are too few for the 16-entry table, so the call fails and leaves them alone.
    // Exactly 16 are accepted, and 0xFF makes any non-zero addition wrap.
    std::vector<uint8_t> short15(15, 0x11);
    EXPECT_FALSE(s.scramble(short15));
    EXPECT_EQ(short15, std::vector<uint8_t>(15, 0x11));
    std::vector<uint8_t> all16(16, 0xFF);
    EXPECT_TRUE(s.scramble(all16));
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(all16[i],
                  uint8_t(0xFF + MirrorScrambler::defaultVector()[MirrorScrambler::defaultTable()[i]]));
}

TEST(MirrorScrambler, SettingsValidatedOnLoad)
{
    QVariantList ident;
    for (int i = 0; i < 16; ++i)
        ident << i;
    QVariantList zeros;
    for (int i = 0; i < 16; ++i)
        zeros << 0;
    struct Case
    {
        const char* name;
        QVariant vector, table;
        bool fallback;
    };
    // Absent settings are not reported as a fallback, unusable ones are. The table must hold each
    // of 0 to 15 once: with 0 twice and 1 missing, one byte would be lost and unscramble could not
    // restore it.
    const std::vector<Case> cases = {
        {"absent", QVariant(), QVariant(), false},
        {"valid lists", zeros, ident, false},
        {"valid text", QString("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"),
         QString("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"), false},
        {"15 entries", QVariant(zeros.mid(1)), ident, true},
        {"byte above 255", QString("256,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"), ident, true},
        {"table not a permutation", zeros, QString("0,0,2,3,4,5,6,7,8,9,10,11,12,13,14,15"), true},
        {"table out of range", zeros, QString("16,1,2,3,4,5,6,7,8,9,10,11,12,13,14,0"), true},
        {"junk", QString("hello"), QString("world"), true},
    };
    for (const auto& c : cases) {
        bool fellBack = false;
        auto s = MirrorScrambler::fromSettings(c.vector, c.table, &fellBack);
        EXPECT_EQ(fellBack, c.fallback) << c.name;
        std::vector<uint8_t> p(16, 7), q = p;
        s.scramble(p);
        s.unscramble(p);
        EXPECT_EQ(p, q) << c.name;
    }
    // Zero vector and identity table leave the bytes as they are.
    auto plain = MirrorScrambler::fromSettings(zeros, ident);
    std::vector<uint8_t> p(16);
    // The values run from 3 to 18 without repeats, so a moved byte would show as well as a changed
    // one.
    std::iota(p.begin(), p.end(), uint8_t(3));
    auto q = p;
    plain.scramble(p);
    EXPECT_EQ(p, q);
}
