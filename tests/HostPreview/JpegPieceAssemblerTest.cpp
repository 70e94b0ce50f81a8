// Gathering the older receivers' JPEG pictures from their reply pieces.
#include "HostPreview/JpegPieceAssembler.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Feeds hand-built reply datagrams to a JpegPieceAssembler and checks which pictures come out and
// when. put() and reply() build a datagram, jpeg() makes a picture with its start and end markers,
// and Feeder cuts pictures into pieces, passes them to unpack() and keeps what it returns. The
// assembler carries state from one datagram to the next, so the order of feeding matters: the
// tests send one whole picture first to set up the buffer, and each test or table row starts with
// a new Feeder.
void put(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// A 44-byte header, then the piece. Big-endian fields hold the type at 0, the picture's total
// length at 16, the piece's index at 20, the last index at 24 and the piece's length at 36. That
// length always matches the piece here; a test that wants a mismatch alters the result afterwards.
std::vector<uint8_t> reply(uint32_t type, int32_t total, int32_t index, int32_t lastIndex,
                           const std::string& piece)
{
    std::vector<uint8_t> b(44, 0);
    put(b, 0, type);
    put(b, 16, uint32_t(total));
    put(b, 20, uint32_t(index));
    put(b, 24, uint32_t(lastIndex));
    put(b, 36, uint32_t(piece.size()));
    put(b, 40, 0);
    b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// A picture's bytes: FF D8, filler, FF D9.
std::string jpeg(size_t size, char fill = 'x')
{
    std::string s(size, fill);
    s[0] = char(0xFF);
    s[1] = char(0xD8);
    s[size - 2] = char(0xFF);
    s[size - 1] = char(0xD9);
    return s;
}

struct Feeder
{
    JpegPieceAssembler a;
    std::vector<std::string> delivered;
    // Sends a picture cut into `count` pieces, skipping and repeating pieces as listed.
    void picture(const std::string& bytes, int count, std::vector<int> order = {})
    {
        // An empty order stands for each piece once, from 0 to count - 1.
        if (order.empty())
            for (int i = 0; i < count; ++i)
                order.push_back(i);
        // Rounded up so that count pieces cover the whole picture: 400 bytes in 4 pieces give 403
        // / 4 = 100, and 300 bytes in 4 give 303 / 4 = 75. substr() shortens the last piece when
        // the division is not even.
        const size_t step = (bytes.size() + count - 1) / count;
        for (int i : order) {
            const std::string piece = bytes.substr(size_t(i) * step, step);
            feed(reply(1, int32_t(bytes.size()), i, count - 1, piece));
        }
    }
    void feed(const std::vector<uint8_t>& datagram)
    {
        // Most datagrams complete nothing and give an empty result; a finished picture is copied,
        // so it stays comparable after more pieces are fed.
        if (auto p = a.unpack(datagram.data(), datagram.size()))
            delivered.emplace_back(p->begin(), p->end());
    }
};

} // namespace

TEST(JpegPieceAssembler, PicturesOfThreeOrMorePiecesArriveAtTheirFinalPieceAfterTheFirst)
{
    Feeder f;
    const std::string first = jpeg(400, 'a');
    const std::string second = jpeg(400, 'b');
    f.picture(first, 4);
    EXPECT_TRUE(f.delivered.empty()); // the first picture only sets up the buffer
    f.picture(second, 4);
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(f.delivered[0], second);
}

TEST(JpegPieceAssembler, EdgeCasesOfLostRepeatedAndOddPictures)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::vector<int>>> pictures; // bytes, piece order (4 pieces)
        std::vector<std::string> expected;
    };
    const std::string a = jpeg(400, 'a'), b = jpeg(400, 'b'), c = jpeg(400, 'c');
    std::string noEnd = jpeg(400, 'n');
    // Replaces the D9 of the end marker but leaves the FF before it, so the length and the pieces
    // are right and only the marker is broken.
    noEnd[399] = 'z';
    // In each row the first picture sets up the buffer, the second is damaged and the third is
    // whole. Expecting just the third shows both that the damaged one is withheld and that it does
    // not spoil the next.
    const Case cases[] = {
        {"piece 1 lost", {{a, {}}, {b, {0, 2, 3}}, {c, {}}}, {c}},
        {"piece 2 repeated", {{a, {}}, {b, {0, 1, 2, 2, 3}}, {c, {}}}, {c}},
        {"pieces out of order", {{a, {}}, {b, {0, 2, 1, 3}}, {c, {}}}, {c}},
        {"no end marker", {{a, {}}, {noEnd, {}}, {c, {}}}, {c}},
    };
    for (const auto& cs : cases) {
        Feeder f;
        for (const auto& [bytes, order] : cs.pictures)
            f.picture(bytes, 4, order);
        EXPECT_EQ(f.delivered, cs.expected) << cs.name;
    }
}

TEST(JpegPieceAssembler, TwoPiecePicturesArriveWithTheNextPicturesFirstPiece)
{
    Feeder f;
    const std::string first = jpeg(300, 'a');
    const std::string two = jpeg(300, 't');
    f.picture(first, 4);
    f.picture(two, 2);
    EXPECT_TRUE(f.delivered.empty());
    // Piece 0 of a new picture, 75 of its 300 bytes, is enough to release the two-piece picture
    // gathered before it.
    f.feed(reply(1, 300, 0, 3, jpeg(300, 'c').substr(0, 75)));
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(f.delivered[0], two);
}

TEST(JpegPieceAssembler, ABufferJustPastTheDeclaredLengthIsNotOfferedAtTheNextFirstPiece)
{
    // Two-piece pictures are judged at the next piece 0 against the declared total.
    struct Case
    {
        // The bytes really sent, while declared is the total written in the headers. One byte too
        // many (300 against 299) is withheld, and so is an excess of 2500 (6000 against 3500). An
        // excess of 2501 (6000 against 3499) is delivered, and so is a buffer one byte short (300
        // against 301).
        size_t size;
        int32_t declared;
        bool delivered;
    } cases[] = {
        {300, 300, true}, {300, 299, false}, {300, 301, true}, {6000, 3500, false}, {6000, 3499, true}};
    for (const auto& c : cases) {
        Feeder f;
        f.picture(jpeg(300, 'a'), 4);
        const std::string two = jpeg(c.size, 't');
        f.feed(reply(1, c.declared, 0, 1, two.substr(0, c.size / 2)));
        f.feed(reply(1, c.declared, 1, 1, two.substr(c.size / 2)));
        f.feed(reply(1, 300, 0, 3, "next"));
        ASSERT_EQ(f.delivered.size(), c.delivered ? 1u : 0u) << c.size << " declared " << c.declared;
        if (c.delivered)
            EXPECT_EQ(f.delivered[0], two);
    }
}

TEST(JpegPieceAssembler, IgnoredDatagramsChangeNothing)
{
    Feeder f;
    f.picture(jpeg(400, 'a'), 4);
    // Leaves a picture half gathered with piece 0 as the last one taken, so that a wrongly
    // accepted datagram has state to disturb.
    f.feed(reply(1, 400, 0, 3, "abcd"));
    const int64_t declared = f.a.declaredLength();
    const size_t gathered = f.a.bufferSize();
    // The datagrams made by reply() declare 999 and carry index 1, the next in order. Taking one
    // in would show as a changed declared length or last index.
    std::vector<uint8_t> shortPiece = reply(1, 999, 1, 3, "abcd");
    shortPiece.pop_back(); // shorter than its declared piece
    std::vector<uint8_t> negative = reply(1, 999, 1, 3, "");
    // Read as a signed 32-bit number, this piece length is -1.
    put(negative, 36, 0xFFFFFFFF);
    const std::vector<std::vector<uint8_t>> ignored = {
        reply(2, 999, 1, 3, "abcd"), // type 2
        std::vector<uint8_t>(40, 0), // 40 bytes
        shortPiece,
        negative,
    };
    for (const auto& d : ignored) {
        f.feed(d);
        EXPECT_EQ(f.a.declaredLength(), declared);
        EXPECT_EQ(f.a.bufferSize(), gathered);
        EXPECT_EQ(f.a.lastIndex(), 0);
    }
}

TEST(JpegPieceAssembler, ABufferThatNeverEndsIsDroppedPastTwiceTheDeclaredLength)
{
    Feeder f;
    f.picture(jpeg(400, 'a'), 4);
    // Pieces in order that never reach the last index, each declaring 1000 bytes.
    const std::string piece(300, 'p');
    f.feed(reply(1, 1000, 0, 1000000, piece));
    // Together with piece 0 this sends 20 * 300 = 6000 bytes against a limit of 2 * 1000. Six
    // pieces make 1800 and still fit; the seventh would make 2100.
    for (int i = 1; i < 20; ++i)
        f.feed(reply(1, 1000, i, 1000000, piece));
    EXPECT_LE(f.a.bufferSize(), 2000u);
    EXPECT_FALSE(f.a.canDecode());
    // The next picture is gathered and delivered as usual.
    const std::string c = jpeg(400, 'c');
    f.picture(c, 4);
    f.picture(jpeg(400, 'd'), 4);
    ASSERT_FALSE(f.delivered.empty());
    EXPECT_EQ(f.delivered.back(), jpeg(400, 'd'));
}
