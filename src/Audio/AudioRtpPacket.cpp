/*
 * Puts a fixed 12-byte RTP header in front of one encoded audio frame and supplies the millisecond
 * clock for its timestamp, keeping no state, so the caller has to advance the sequence number
 * itself.
 */
#include "Audio/AudioRtpPacket.h"

#include <algorithm>
#include <ctime>

std::optional<std::vector<uint8_t>> AudioRtpPacket::build(uint16_t sequence, uint32_t timestamp,
                                                          const uint8_t* accessUnit, size_t length)
{
    if (accessUnit == nullptr || length == 0 || length > kMaxAccessUnit)
        return std::nullopt;
    std::vector<uint8_t> packet(kHeaderSize + length);
    packet[0] = 0x80; // version 2, no padding, extension or CSRC
    packet[1] = 0x60; // marker 0, payload type 96
    // Fields wider than a byte go out high byte first, as RTP requires: sequence 0x1234 is stored
    // as 0x12, 0x34.
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    packet[4] = static_cast<uint8_t>(timestamp >> 24);
    packet[5] = static_cast<uint8_t>(timestamp >> 16);
    packet[6] = static_cast<uint8_t>(timestamp >> 8);
    packet[7] = static_cast<uint8_t>(timestamp);
    packet[8] = static_cast<uint8_t>(kSsrc >> 24);
    packet[9] = static_cast<uint8_t>(kSsrc >> 16);
    packet[10] = static_cast<uint8_t>(kSsrc >> 8);
    packet[11] = static_cast<uint8_t>(kSsrc);
    std::copy(accessUnit, accessUnit + length, packet.begin() + kHeaderSize);
    return packet;
}

uint32_t AudioRtpPacket::uptimeMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cut to 32 bits makes the value wrap to 0 every 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}
