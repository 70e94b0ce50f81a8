// Cutting mirror-stream payloads into length-prefixed NAL units.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-built byte payloads to an H264DecoderBuffer and compares everything its delegate
// receives with an expected list. Each payload is glued together from start codes and tiny NAL
// units; lp() builds the form the buffer should hand out, a 4-byte big-endian length before the
// unit. Configuration and picture payloads enter through different push calls and have a table
// each. Recorder keeps the deliveries in order, so a missing, extra or reordered one fails the
// case.
struct Delivery
{
    int32_t type;
    std::vector<uint8_t> bytes;
    bool operator==(const Delivery& o) const { return type == o.type && bytes == o.bytes; }
};

struct Recorder : H264DecoderBufferDelegate
{
    std::vector<Delivery> got;
    void decoderBuffer(H264DecoderBuffer*, const uint8_t* data, size_t length, int32_t type) override
    {
        // Copies the bytes during the callback, so the comparison made after the push does not
        // depend on the buffer's own storage.
        got.push_back({type, std::vector<uint8_t>(data, data + length)});
    }
};

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const Bytes SC4 = {0, 0, 0, 1};
const Bytes SC3 = {0, 0, 1};
Bytes lp(const Bytes& unit)
{
    const uint32_t n = static_cast<uint32_t>(unit.size());
    // The five bytes of SPS come out as 00 00 00 05 67 42 c0 1e 95.
    return cat({{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)},
                unit});
}

const Bytes SPS = {0x67, 0x42, 0xc0, 0x1e, 0x95};
const Bytes PPS = {0x68, 0xce, 0x3c, 0x80};
const Bytes IDR = {0x65, 0x88, 0x84, 0x21, 0xa0};
const Bytes SLICE = {0x41, 0x9a, 0x02, 0x03};
const Bytes SEI = {0x06, 0x05, 0x11, 0x80};

} // namespace

TEST(H264DecoderBuffer, CodecConfigurationTable)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        std::vector<Delivery> expected;
    } cases[] = {
        {"4-byte start codes", cat({SC4, SPS, SC4, PPS}), {{7, lp(SPS)}, {8, lp(PPS)}}},
        {"3-byte start codes", cat({SC3, SPS, SC3, PPS}), {{7, lp(SPS)}, {8, lp(PPS)}}},
        {"one start code at 0: one unit", cat({SC4, SPS, PPS}), {{7, lp(cat({SPS, PPS}))}}},
        {"first part without start code", cat({{0x11, 0x22}, SC4, PPS, SC4, SPS}), {{7, lp(SPS)}}},
    };
    for (const auto& c : cases) {
        Recorder r;
        H264DecoderBuffer buffer;
        buffer.setDelegate(&r);
        buffer.pushFirstFrameData(c.payload.data(), c.payload.size());
        EXPECT_EQ(r.got, c.expected) << c.name;
    }
}

TEST(H264DecoderBuffer, PictureDataTable)
{
    // Slices are delivered as one group under the type of its last unit: IDR (0x65, type 5)
    // followed by SLICE (0x41, type 1) is expected as type 1, the reverse order as type 5.
    struct Case
    {
        const char* name;
        std::vector<Bytes> payloads;
        std::vector<Delivery> expected;
    } cases[] = {
        {"two slices, mixed start codes", {cat({SC4, IDR, SC3, SLICE})}, {{1, cat({lp(IDR), lp(SLICE)})}}},
        {"SEI then IDR", {cat({SC4, SEI, SC4, IDR})}, {{6, lp(SEI)}, {5, lp(IDR)}}},
        {"slice then SEI: slice waits for the next payload",
         {cat({SC4, SLICE, SC4, SEI}), cat({SC4, IDR})},
         {{6, lp(SEI)}, {5, cat({lp(SLICE), lp(IDR)})}}},
        {"four trailing zeros are cut", {cat({SC4, IDR, {0, 0, 0, 0}})}, {{5, lp(IDR)}}},
        {"two trailing zeros stay", {cat({SC4, IDR, {0, 0}})}, {{5, lp(cat({IDR, {0, 0}}))}}},
        {"empty unit stops the payload", {cat({SC4, SEI, SC4, SC4, IDR})}, {{6, lp(SEI)}}},
        {"bytes before the first start code skipped", {cat({{0x55, 0x66}, SC4, IDR})}, {{5, lp(IDR)}}},
    };
    for (const auto& c : cases) {
        Recorder r;
        H264DecoderBuffer buffer;
        buffer.setDelegate(&r);
        // All payloads of a case go into the same buffer, because a slice held back by one push is
        // delivered by a later one.
        for (const auto& p : c.payloads) {
            buffer.pushNotFirstFrameData(p.data(), p.size());
        }
        EXPECT_EQ(r.got, c.expected) << c.name;
    }
}
