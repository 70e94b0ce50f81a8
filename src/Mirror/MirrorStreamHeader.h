#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The 128-byte header in front of every message on the mirror stream (TCP 51030).
class MirrorStreamHeader
{
public:
    static constexpr size_t kSize = 128;
    static constexpr uint16_t kTypeCodecConfig = 0x0100;
    static constexpr uint16_t kTypeFrame = 0x0101;
    static constexpr uint16_t kTypeSafeModeFrame = 0x0103;

    uint32_t payloadLength = 0;
    uint16_t type = 0;
    uint32_t timeFraction = 0; // millisecond part as a binary fraction of a second
    uint32_t timeSeconds = 0;

    // Time fields from an uptime in milliseconds (kept in 64 bits so they stay right past 24.8 days).
    static MirrorStreamHeader make(uint32_t payloadLength, uint16_t type, int64_t uptimeMs);
    std::array<uint8_t, kSize> bytes() const;
    // Reads the fields back; nothing when fewer than 128 bytes are given.
    static std::optional<MirrorStreamHeader> parse(std::span<const uint8_t> data);
};
