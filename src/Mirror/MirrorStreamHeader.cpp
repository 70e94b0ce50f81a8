/*
 * Builds and reads the fixed 128-byte message header, whose fields lie little-endian in the first
 * 16 bytes whatever the byte order of the machine.
 */
#include "Mirror/MirrorStreamHeader.h"

namespace {

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

MirrorStreamHeader MirrorStreamHeader::make(uint32_t payloadLength, uint16_t type, int64_t uptimeMs)
{
    MirrorStreamHeader h;
    h.payloadLength = payloadLength;
    h.type = type;
    const uint64_t ms = uptimeMs < 0 ? 0 : uint64_t(uptimeMs);
    // An uptime of 1500 ms gives 500 * 1000 = 500000, which becomes 0x80000000, half of 2^32, with
    // timeSeconds 1. The largest value before the division, 999000 << 32, still fits 64 bits.
    h.timeFraction = uint32_t((((ms % 1000) * 1000) << 32) / 1000000);
    h.timeSeconds = uint32_t(ms / 1000);
    return h;
}

std::array<uint8_t, MirrorStreamHeader::kSize> MirrorStreamHeader::bytes() const
{
    // Zero-filled, so bytes 6, 7 and 16 to 127 go out as 0.
    std::array<uint8_t, kSize> out{};
    putLe32(out.data(), payloadLength);
    out[4] = uint8_t(type);
    out[5] = uint8_t(type >> 8);
    putLe32(out.data() + 8, timeFraction);
    putLe32(out.data() + 12, timeSeconds);
    return out;
}

std::optional<MirrorStreamHeader> MirrorStreamHeader::parse(std::span<const uint8_t> data)
{
    if (data.size() < kSize)
        return std::nullopt;
    MirrorStreamHeader h;
    h.payloadLength = getLe32(data.data());
    h.type = uint16_t(data[4] | data[5] << 8);
    h.timeFraction = getLe32(data.data() + 8);
    h.timeSeconds = getLe32(data.data() + 12);
    return h;
}
