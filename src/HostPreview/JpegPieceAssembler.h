#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Puts the older receivers' JPEG pictures together from the pieces of their "getScreenCap"
// replies: a 44-byte header of big-endian words (type at 0, whole length at 16, piece index at
// 20, last index at 24, piece length at 36), then the piece. No I/O.
class JpegPieceAssembler
{
public:
    static constexpr size_t kHeaderSize = 44;
    // A gathering buffer past this, or past twice the declared length, is dropped.
    static constexpr size_t kMaxBuffer = 16u * 1024u * 1024u;

    // Handles one reply; gives the picture it completes, when that is a whole JPEG by its markers.
    std::optional<std::vector<uint8_t>> unpack(const uint8_t* data, size_t length);

    // A whole JPEG by its markers: at least 4 bytes, FF D8 first and FF D9 last.
    static bool isWholeJpeg(const std::vector<uint8_t>& bytes);

    bool canDecode() const { return m_canDecode; }
    int64_t lastIndex() const { return m_num; }
    int64_t declaredLength() const { return m_jpgLength; }
    bool hasBuffer() const { return m_buffer.has_value(); }
    size_t bufferSize() const { return m_buffer ? m_buffer->size() : 0; }

private:
    void append(const uint8_t* piece, size_t length, int64_t total);
    std::optional<std::vector<uint8_t>> offer();

    bool m_canDecode = false;
    int64_t m_num = 0;
    int64_t m_jpgLength = 0;
    std::optional<std::vector<uint8_t>> m_buffer;
};
