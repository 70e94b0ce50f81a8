#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One RTP datagram carrying one raw AAC-ELD access unit (payload type 96).
class AudioRtpPacket
{
public:
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kMaxAccessUnit = 2036;
    static constexpr uint32_t kSsrc = 0x01000000;

    // The datagram, or nothing when the access unit is empty or longer than kMaxAccessUnit.
    static std::optional<std::vector<uint8_t>> build(uint16_t sequence, uint32_t timestamp,
                                                     const uint8_t* accessUnit, size_t length);

    // Milliseconds of the monotonic clock (which does not count suspend), low 32 bits.
    static uint32_t uptimeMilliseconds();
};
