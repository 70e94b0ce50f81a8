// Mirror-stream packets: a 128-byte header and a payload, cut out of arbitrary reads.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_mirror_handler.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Cuts streams of mirror packets into reads of chosen sizes, passes them to the mirror handler and
// compares the frames it reports with a list. packet() and join() build the streams, and onFrame()
// turns each callback into a Packet holding the flag, the length, the first payload byte and the
// sender's address. The callback writes through g_packets, so a test must point that at its own
// vector before feeding data and clear it at the end.
struct Packet
{
    uint32_t flag;
    uint32_t length;
    uint8_t first;
    std::string peer;
    bool operator==(const Packet& o) const
    {
        return flag == o.flag && length == o.length && first == o.first && peer == o.peer;
    }
};
// Not owned; it points at a vector local to the running test.
std::vector<Packet>* g_packets = nullptr;

// Keeps one byte of the payload, which is enough to tell packets with different fill apart. An
// empty payload is recorded as 0 instead of being read.
void onFrame(const unsigned char* data, uint32_t len, uint32_t flag, void*, const char* peer)
{
    g_packets->push_back({flag, len, len ? data[0] : uint8_t(0), peer});
}

// The declared length and the bytes that follow can differ: with actualPayload left at SIZE_MAX
// they agree, and 0 gives a bare header that promises more. A negative length gets no payload by
// default. Length and type are little-endian, so 5000 (0x1388) is stored as 88 13 00 00.
std::vector<uint8_t> packet(int32_t length, uint16_t type, uint8_t fill, size_t actualPayload = SIZE_MAX)
{
    const size_t n = actualPayload == SIZE_MAX ? static_cast<size_t>(length < 0 ? 0 : length) : actualPayload;
    std::vector<uint8_t> p(128 + n, fill);
    // The vector was filled whole, so the header has to be cleared before its fields are set.
    std::memset(p.data(), 0, 128);
    const uint32_t l = static_cast<uint32_t>(length);
    p[0] = l & 0xff;
    p[1] = (l >> 8) & 0xff;
    p[2] = (l >> 16) & 0xff;
    p[3] = (l >> 24) & 0xff;
    p[4] = type & 0xff;
    p[5] = type >> 8;
    return p;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace

TEST(MirrorStreamHandler, PacketTable)
{
    // Type 0x0101 is reported with flag 1 and 0x0100 with flag 0. The largest payload in the
    // table, 2,097,024 bytes, makes 2,097,152 with its 128-byte header, which is 2 MiB exactly.
    // expected leaves out the closing packet that is sent after each row.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> stream;
        size_t readSize;
        std::vector<Packet> expected;
    } cases[] = {
        {"one packet over many reads", packet(5000, 0x0101, 0x41), 1024, {{1, 5000, 0x41, "10.0.0.5"}}},
        {"several packets in one read",
         join({packet(10, 0x0100, 0x67), packet(20, 0x0101, 0x65), packet(30, 0x0101, 0x41)}),
         100000,
         {{0, 10, 0x67, "10.0.0.5"}, {1, 20, 0x65, "10.0.0.5"}, {1, 30, 0x41, "10.0.0.5"}}},
        {"length 0 skipped",
         join({packet(0, 0x0101, 0), packet(7, 0x0101, 0x09)}),
         1024,
         {{1, 7, 0x09, "10.0.0.5"}}},
        {"0x0103 dropped",
         join({packet(50, 0x0103, 1), packet(8, 0x0101, 2)}),
         1024,
         {{1, 8, 2, "10.0.0.5"}}},
        {"codec configuration 1023 delivered, 1024 dropped",
         join({packet(1023, 0x0100, 3), packet(1024, 0x0100, 4), packet(9, 0x0101, 5)}),
         1024,
         {{0, 1023, 3, "10.0.0.5"}, {1, 9, 5, "10.0.0.5"}}},
        {"negative length empties, then resynchronises", join({packet(-5, 0x0101, 0, 0)}), 1024, {}},
        {"3,000,000 then a packet in a later read", packet(3000000, 0x0101, 0, 0), 1024, {}},
        {"about 2,097,000 bytes delivered",
         packet(2097000, 0x0101, 0x77),
         1024,
         {{1, 2097000, 0x77, "10.0.0.5"}}},
        {"the largest payload, in reads larger than the buffer's rest",
         join({packet(100, 0x0101, 1), packet(2097024, 0x0101, 2), packet(3, 0x0101, 3)}),
         1500000,
         {{1, 100, 1, "10.0.0.5"}, {1, 2097024, 2, "10.0.0.5"}, {1, 3, 3, "10.0.0.5"}}},
    };
    for (const auto& c : cases) {
        std::vector<Packet> got;
        g_packets = &got;
        int user = 0;
        airplay_mirror_handler_t* h = airplay_mirror_handler_init(&user, onFrame);
        ASSERT_NE(h, nullptr);
        // A packet of 5000 is 5128 bytes with its header, so at 1024 a read it takes five full
        // reads and one of 8 bytes.
        for (size_t pos = 0; pos < c.stream.size(); pos += c.readSize) {
            const size_t n = std::min(c.readSize, c.stream.size() - pos);
            airplay_mirror_handler_process_data(h, "10.0.0.5", c.stream.data() + pos, static_cast<int>(n));
        }
        // Whatever came before, the next packet is received normally.
        const auto after = packet(12, 0x0101, 0x5a);
        // Sent in a call of its own, because the rows with an impossible length drop what is
        // buffered and the handler starts afresh with the next read.
        airplay_mirror_handler_process_data(h, "10.0.0.5", after.data(), static_cast<int>(after.size()));
        std::vector<Packet> expected = c.expected;
        expected.push_back({1, 12, 0x5a, "10.0.0.5"});
        EXPECT_EQ(got, expected) << c.name;
        airplay_mirror_handler_destroy(h);
    }
    g_packets = nullptr;
}

TEST(MirrorStreamHandler, PeerChangeAndResetDiscardBufferedBytes)
{
    std::vector<Packet> got;
    g_packets = &got;
    int user = 0;
    airplay_mirror_handler_t* h = airplay_mirror_handler_init(&user, onFrame);
    const auto p = packet(40, 0x0101, 0x11);
    // 100 of 168 bytes, not even a whole header. If they were kept, the next sender's header would
    // be read from the wrong place.
    airplay_mirror_handler_process_data(h, "10.0.0.5", p.data(), 100);
    // Bytes from another sender: the half packet of the first one is gone.
    airplay_mirror_handler_process_data(h, "10.0.0.6", p.data(), static_cast<int>(p.size()));
    airplay_mirror_handler_process_data(h, "10.0.0.6", p.data(), 100);
    airplay_mirror_handler_reset(h);
    airplay_mirror_handler_process_data(h, "10.0.0.6", p.data(), static_cast<int>(p.size()));
    EXPECT_EQ(got, (std::vector<Packet>{{1, 40, 0x11, "10.0.0.6"}, {1, 40, 0x11, "10.0.0.6"}}));
    airplay_mirror_handler_destroy(h);
    g_packets = nullptr;
}
