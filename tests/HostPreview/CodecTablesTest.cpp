// Base64, SDP and the audio ring: the receiver's small wire tables.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/base64.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/httplog.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_buffer.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_rtp.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/sdp.h"
#include "ReceiverTestTools.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace receivertest;

namespace {

// Turns the padded reference text into what the unpadded codec should write, for example "9w=="
// into "9w". The empty check comes first because back() on an empty string is undefined.
std::string stripPadding(std::string s)
{
    while (!s.empty() && s.back() == '=') {
        s.pop_back();
    }
    return s;
}

} // namespace

TEST(ReceiverBase64, MatchesPythonForLengthsZeroToTen)
{
    // The flags (1, 0) give the codec that writes and requires "="; (0, 1) gives the one that
    // writes none, accepts text with or without it and skips white space.
    base64_t* padded = base64_init(nullptr, 1, 0);
    base64_t* bare = base64_init(nullptr, 0, 1);
    ASSERT_TRUE(padded && bare);
    // Zero to ten covers empty input and each remainder modulo 3, hence no, one and two padding
    // signs.
    for (int len = 0; len <= 10; len++) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < len; i++) {
            // The cast wraps modulo 256: i = 0 gives 247, i = 6 gives 25, and i = 7 gives -12,
            // stored as 244.
            bytes.push_back(static_cast<uint8_t>(0xf7 - 37 * i));
        }
        const std::string expected = runPython({"b64", toHex(bytes)}).output;
        char out[64];
        ASSERT_EQ(base64_encode(padded, out, sizeof(out), bytes.data(), len),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(out), expected) << "length " << len;
        // The encoder returns the text length without the terminator, while this size includes it:
        // ten bytes make 16 characters and need 17, or 14 and 15 without padding.
        EXPECT_EQ(base64_encoded_length(padded, len), static_cast<int>(expected.size()) + 1);
        ASSERT_GE(base64_encode(bare, out, sizeof(out), bytes.data(), len), 0);
        EXPECT_EQ(std::string(out), stripPadding(expected)) << "length " << len;
        EXPECT_EQ(base64_encoded_length(bare, len), static_cast<int>(stripPadding(expected).size()) + 1);

        // Decoding takes the text with and without padding alike.
        for (const std::string& text : {expected, stripPadding(expected)}) {
            // The decoder allocates the buffer and the caller must release it with free().
            unsigned char* decoded = nullptr;
            const int n = base64_decode(bare, &decoded, text.data(), static_cast<int>(text.size()));
            ASSERT_EQ(n, len) << text;
            EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + n), bytes);
            free(decoded);
        }
    }
    base64_destroy(padded);
    base64_destroy(bare);
}

TEST(ReceiverBase64, DecodeErrors)
{
    base64_t* bare = base64_init(nullptr, 0, 1);
    base64_t* strict = base64_init(nullptr, 1, 0);
    // "QUJD" is "ABC", which explains the result 3 in the last row. In "QUJDR" the extra character
    // carries just six bits, too few for a byte, while the two extra in "QUJDRA" would do if
    // padding were not required.
    struct Case
    {
        base64_t* codec;
        const char* text;
        int result;
    } cases[] = {
        {bare, "QUJDR", -2},      // 1 mod 4
        {strict, "QUJDRA", -3},   // padding required
        {bare, "QU*D", -5},       // outside the alphabet
        {strict, "Q===", -6},     // "=" in the second place
        {strict, "QQ==QUJD", -7}, // a group after "="
        {bare, " Q U J D\n", 3},  // white space skipped
    };
    for (const auto& c : cases) {
        // Starting from null makes the free() below harmless when a failed decode sets no buffer.
        unsigned char* out = nullptr;
        EXPECT_EQ(base64_decode(c.codec, &out, c.text, static_cast<int>(strlen(c.text))), c.result) << c.text;
        free(out);
    }
    base64_destroy(bare);
    base64_destroy(strict);
}

TEST(ReceiverSdp, LineTable)
{
    // Repeated attributes show which one wins. The line "x" has no "=" and must not stop the
    // parser, since the aesiv value that counts comes after it. The final line has no line end on
    // purpose.
    const std::string lf = "v=0\n"
                           "o=iTunes 1 0 IN IP4 10.0.0.2\n"
                           "c=IN IP4 10.0.0.2\n"
                           "a=rtpmap\n"
                           "a=rtpmap:96 AppleLossless\n"
                           "a=rtpmap:97 other\n"
                           "a=fmtp:96 352 0 16\n"
                           "a=fmtp:97 second\n"
                           "a=aesiv:first\n"
                           "a=rsaaeskey:KEY\n"
                           "x\n"
                           "a=aesiv:last\n"
                           "a=fpaeskey:unterminated";
    // The same text with CR LF line ends must give identical strings, so a carriage return left at
    // the end of a value would fail the comparison.
    std::string crlf;
    for (char ch : lf) {
        if (ch == '\n') {
            crlf += "\r\n";
        } else {
            crlf += ch;
        }
    }
    for (const std::string& text : {lf, crlf}) {
        sdp_t* sdp = sdp_init(text.data(), static_cast<int>(text.size()));
        ASSERT_NE(sdp, nullptr);
        EXPECT_STREQ(sdp_get_connection(sdp), "IN IP4 10.0.0.2");
        EXPECT_STREQ(sdp_get_rtpmap(sdp), "96 AppleLossless"); // line without ":" skipped, first wins
        EXPECT_STREQ(sdp_get_fmtp(sdp), "96 352 0 16");        // first wins
        EXPECT_STREQ(sdp_get_aesiv(sdp), "last");              // last wins
        EXPECT_STREQ(sdp_get_rsaaeskey(sdp), "KEY");
        EXPECT_EQ(sdp_get_fpaeskey(sdp), nullptr); // no line end: not taken
        sdp_destroy(sdp);
    }
}

namespace {

// Builds a 12-byte RTP header and a payload. The first byte says version 2 and the second is
// payload type 96. Bytes not set here, such as the timestamp, keep the fill value 0xab.
std::vector<uint8_t> rtpPacket(uint16_t seq, size_t payload = 4)
{
    std::vector<uint8_t> p(12 + payload, 0xab);
    p[0] = 0x80;
    p[1] = 0x60;
    // The sequence number is sent high byte first: 500 is 0x01f4, so 0x01 and then 0xf4.
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    return p;
}

// Queues the sequence numbers and gives the buffer lengths dequeued after each one
// (-2048 marks a zero-filled stand-in for a lost packet).
std::vector<int> ringRun(raop_buffer_t* rb, const std::vector<int>& seqs)
{
    std::vector<int> out;
    for (int s : seqs) {
        // A negative entry is a command, not a packet: -500 flushes the ring with 500 as the next
        // number.
        if (s < 0) {
            raop_buffer_flush(rb, -s);
            continue;
        }
        auto p = rtpPacket(static_cast<uint16_t>(s));
        raop_buffer_queue(rb, p.data(), static_cast<unsigned short>(p.size()), 1);
        int len = 0;
        const void* buf;
        while ((buf = raop_buffer_dequeue(rb, &len, 1)) != nullptr) {
            // Just a buffer of full slot size whose bytes are all zero gets the minus sign. The
            // small test packets come out with length 0 and are recorded as 0.
            bool zeros = len == RAOP_BUFFER_SLOT_BYTES;
            for (int i = 0; zeros && i < len; i++) {
                zeros = static_cast<const uint8_t*>(buf)[i] == 0;
            }
            out.push_back(zeros ? -len : len);
        }
    }
    return out;
}

} // namespace

TEST(ReceiverAudioRing, SequenceTable)
{
    struct Case
    {
        const char* name;
        std::vector<int> seqs;
        std::vector<int> expected;
    } cases[] = {
        {"gap becomes a zero buffer", {10, 11, 13}, {0, 0, -2048, 0}},
        {"wrap-around is consecutive", {65535, 0, 1}, {0, 0, 0}},
        {"late and duplicate not stored", {20, 21, 20, 19, 22}, {0, 0, 0}},
        {"jump of 40 resets", {100, 140, 141}, {0, 0, 0}},
        {"flush restarts at the number", {5, 6, -500, 499, 500}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Each case gets a new ring, because the expected next number would otherwise carry over
        // from the case before.
        raop_buffer_t* rb = raop_buffer_init(2);
        ASSERT_NE(rb, nullptr);
        EXPECT_EQ(ringRun(rb, c.seqs), c.expected) << c.name;
        raop_buffer_destroy(rb);
    }
    raop_buffer_t* rb = raop_buffer_init(2);
    auto shortPacket = rtpPacket(1, 0);
    // Eleven bytes is one short of the RTP header, so the packet is refused before its fields can
    // be used.
    EXPECT_EQ(raop_buffer_queue(rb, shortPacket.data(), 11, 1), -1);
    raop_buffer_destroy(rb);
}

namespace {

// Collects what the audio callbacks report. They may run on another thread, so the lists and the
// flush count are used under the mutex, while `destroyed` is atomic and is read without it.
struct AudioRecord
{
    std::mutex mutex;
    std::vector<int> processed;
    int flushes = 0;
    std::vector<float> volumes;
    std::atomic<int> destroyed{0};
};
// The callbacks find their record here and ignore the pointers they are given. It must be set
// before the session starts and stay valid until the session is destroyed.
AudioRecord* g_audio = nullptr;

void* rec_init(void*, int, int, int)
{
    return nullptr;
}
void rec_process(void*, void*, const void*, int len)
{
    std::lock_guard<std::mutex> l(g_audio->mutex);
    g_audio->processed.push_back(len);
}
void rec_destroy(void*, void*)
{
    g_audio->destroyed++;
}
void rec_flush(void*, void*)
{
    std::lock_guard<std::mutex> l(g_audio->mutex);
    g_audio->flushes++;
}
void rec_volume(void*, void*, float v)
{
    std::lock_guard<std::mutex> l(g_audio->mutex);
    g_audio->volumes.push_back(v);
}

// Polls for about two seconds, 200 rounds of 10 ms, with one last try at the end. The condition is
// called without a lock, so it must take the record's mutex itself.
template <typename F> bool waitFor(F f)
{
    for (int i = 0; i < 200; i++) {
        if (f()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

} // namespace

TEST(ReceiverAudioSession, FlushVolumeAndPacketsOverUdp)
{
    AudioRecord record;
    g_audio = &record;
    raop_callbacks_t cbs{};
    cbs.audio_init = rec_init;
    cbs.audio_process = rec_process;
    cbs.audio_destroy = rec_destroy;
    cbs.audio_flush = rec_flush;
    cbs.audio_set_volume = rec_volume;
    logger_t* logger = logger_init();
    raop_rtp_t* rtp = raop_rtp_init(logger, &cbs, 2);
    ASSERT_NE(rtp, nullptr);
    unsigned short cport = 0, tport = 0, dport = 0;
    // Fills in the ports that the session listens on; the data port is where the test sends its
    // packets.
    raop_rtp_start(rtp, 1, 0, 0, &cport, &tport, &dport);
    ASSERT_NE(dport, 0);
    ASSERT_NE(cport, 0);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(dport);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sendSeq = [&](uint16_t seq, size_t payload = 4) {
        auto p = rtpPacket(seq, payload);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    };
    sendSeq(10);
    sendSeq(11);
    // Both packets must be through before the flush, or it could discard one and the later count
    // of three would never be reached.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(record.mutex);
        return record.processed.size() == 2;
    }));
    // An 11-byte packet is ignored.
    auto tiny = rtpPacket(12, 0);
    sendto(fd, tiny.data(), 11, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));

    raop_rtp_flush(rtp, 500);
    raop_rtp_set_volume(rtp, 3.5f);
    // Lies below the lowest volume passed on, so it must reach the callback as -144.
    raop_rtp_set_volume(rtp, -200.0f);
    // Waits for the flush to take effect before sending more: packets come over UDP and the flush
    // by a direct call, so nothing else fixes their order.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(record.mutex);
        return record.flushes == 1 && !record.volumes.empty();
    }));
    sendSeq(499); // before the flushed start: dropped
    sendSeq(500);
    // The three are 10, 11 and 500.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(record.mutex);
        return record.processed.size() == 3;
    }));
    {
        // The block releases the lock before the session is destroyed, since a callback that is
        // still running may need it.
        std::lock_guard<std::mutex> l(record.mutex);
        EXPECT_EQ(record.flushes, 1);
        // Looks at the last volume alone, so it does not matter whether 3.5 was reported
        // separately before it.
        EXPECT_EQ(record.volumes.back(), -144.0f);
    }
    close(fd);
    // The session goes first because it was given the logger and its callbacks use g_audio. The
    // count is read without waiting, so the destroy callback must have run by the time this
    // returns.
    raop_rtp_destroy(rtp);
    EXPECT_EQ(record.destroyed.load(), 1);
    logger_destroy(logger);
    g_audio = nullptr;
}

namespace {

std::vector<std::pair<int, std::string>> g_lines;
void collect(void*, int level, const char* msg)
{
    g_lines.emplace_back(level, msg);
}

} // namespace

// "progress: " is read as three numbers; a text with fewer sets those it has and 0 for the rest.
TEST(ReceiverProgress, ReadAsTheFormReadsIt)
{
    // Reading stops at the first part that is not a number: "x/1/2" gives three zeros although
    // numbers follow. The last row starts with the largest 32-bit unsigned value, which must not
    // be cut or turned negative.
    struct Case
    {
        const char* text;
        unsigned int start, curr, end;
    } cases[] = {
        {"1/2/3", 1, 2, 3},
        {"1000/1500/9000\r\n", 1000, 1500, 9000},
        {"5/10", 5, 10, 0},
        {"7", 7, 0, 0},
        {"", 0, 0, 0},
        {"x/1/2", 0, 0, 0},
        {"4294967295/0/1", 4294967295u, 0, 1},
    };
    for (const auto& c : cases) {
        // Starting at 9 shows that a missing number is really written as 0 and not just left
        // alone.
        unsigned int s = 9, m = 9, e = 9;
        raop_read_progress(c.text, &s, &m, &e);
        EXPECT_EQ(s, c.start) << c.text;
        EXPECT_EQ(m, c.curr) << c.text;
        EXPECT_EQ(e, c.end) << c.text;
    }
}

TEST(ReceiverLogger, LevelFilterAndCut)
{
    logger_t* logger = logger_init();
    logger_set_callback(logger, collect, nullptr);
    g_lines.clear();
    // No level has been set yet, so this checks the default; debug messages have level 7 and pass
    // once the level is 8.
    logger_log(logger, LOGGER_DEBUG, "dropped at level 4");
    logger_set_level(logger, 8);
    logger_log(logger, LOGGER_DEBUG, "kept %d", 7);
    const std::string longText(5000, 'x');
    logger_log(logger, LOGGER_ERR, "%s", longText.c_str());
    // Two lines out of three calls show that the first was dropped. The check is fatal because the
    // next ones index the list.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], std::make_pair(7, std::string("kept 7")));
    // The 5000 characters are cut to 4094, and the message still arrives instead of being lost.
    EXPECT_EQ(g_lines[1].second.size(), 4094u);
    logger_destroy(logger);
}
