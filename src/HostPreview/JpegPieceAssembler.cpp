/*
 * Joins numbered pieces into a JPEG and gives it out when its last piece, or the next picture's
 * first, arrives. m_num holds the index seen last; m_canDecode turns false at a gap or an
 * oversized buffer and true again at a picture boundary. Pieces are not reordered, so a lost or
 * late one costs the picture.
 */
#include "HostPreview/JpegPieceAssembler.h"

namespace {

int32_t be32(const uint8_t* p)
{
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                                uint32_t(p[3]));
}

} // namespace

bool JpegPieceAssembler::isWholeJpeg(const std::vector<uint8_t>& b)
{
    return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF &&
           b[b.size() - 1] == 0xD9;
}

void JpegPieceAssembler::append(const uint8_t* piece, size_t length, int64_t total)
{
    // Before the first picture's end there is no buffer: the piece goes nowhere.
    if (!m_buffer)
        return;
    m_buffer->insert(m_buffer->end(), piece, piece + length);
    const size_t size = m_buffer->size();
    if (size > kMaxBuffer || static_cast<int64_t>(size) > 2 * total) {
        // A peer that never ends its picture must not grow us without bound.
        m_buffer->clear();
        m_buffer->shrink_to_fit();
        m_canDecode = false;
    }
}

std::optional<std::vector<uint8_t>> JpegPieceAssembler::offer()
{
    // The move leaves m_buffer hollow; both callers replace it at once with emplace().
    if (m_buffer && isWholeJpeg(*m_buffer))
        return std::move(*m_buffer);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> JpegPieceAssembler::unpack(const uint8_t* data, size_t length)
{
    if (!data || length < kHeaderSize)
        return std::nullopt;
    const int32_t pieceLength = be32(data + 36);
    // The sign is tested first, since a negative length cast to size_t would be huge and could
    // wrap the sum.
    if (pieceLength < 0 || length < kHeaderSize + static_cast<size_t>(pieceLength))
        return std::nullopt;
    if (be32(data) != 1)
        return std::nullopt;
    const int64_t total = be32(data + 16);
    const int64_t index = be32(data + 20);
    const int64_t lastIndex = be32(data + 24);
    const uint8_t* piece = data + kHeaderSize;
    const size_t size = static_cast<size_t>(pieceLength);
    const int64_t last = m_num;
    std::optional<std::vector<uint8_t>> picture;

    if (last > 0 && last < lastIndex && index == lastIndex) {
        m_num = 0;
        append(piece, size, total);
        // After indexes 1 and 3 of 3 the size falls short of the declared total, so a missing
        // piece 2 is caught here.
        if (m_canDecode && m_buffer && static_cast<int64_t>(m_buffer->size()) == total)
            picture = offer();
        m_canDecode = true;
        m_buffer.emplace();
    } else if (index != 0) {
        m_num = index;
        if (index > 0 && index == last + 1) {
            append(piece, size, total);
        } else {
            m_canDecode = false;
        }
    } else if (last == 0) {
        append(piece, size, total);
    } else if (last < 0) {
        m_num = 0;
        m_canDecode = false;
    } else {
        m_num = 0;
        if (m_canDecode && m_buffer) {
            // A two-piece picture ends here: its index 1 came with m_num at 0 and missed the first
            // branch, so the next index 0 releases it. With 10000 bytes declared, 12000 gathered
            // is 2000 over and withheld, while exactly 10000 goes on to the marker test.
            const int64_t over = static_cast<int64_t>(m_buffer->size()) - m_jpgLength;
            if (over < 1 || over > 2500)
                picture = offer();
        }
        m_canDecode = true;
        m_buffer.emplace();
        append(piece, size, total);
    }
    m_jpgLength = total;
    return picture;
}
