/*
 * Packs a command and its text into one fixed-size frame, ready to send.
 */
#include "Discovery/UdpCommandMessage.h"

#include <algorithm>

// Writes four bytes without a bounds check; the caller guarantees the room. 26 becomes 00 00 00
// 1A.
void put_be32(uint8_t* buffer, std::size_t offset, uint32_t value)
{
    buffer[offset] = static_cast<uint8_t>(value >> 24);
    buffer[offset + 1] = static_cast<uint8_t>(value >> 16);
    buffer[offset + 2] = static_cast<uint8_t>(value >> 8);
    buffer[offset + 3] = static_cast<uint8_t>(value);
}

UdpCommandMessage buildUdpCommandMessage(uint32_t command, std::string_view payload)
{
    UdpCommandMessage message{};
    const std::size_t length = std::min(payload.size(), kUdpCommandMessageSize - kUdpCommandPayloadOffset);
    put_be32(message.data(), 0, command);
    put_be32(message.data(), 4, 0);
    put_be32(message.data(), 8, 0);
    // Carries the length after the cut: a 40-byte payload is announced as 30.
    put_be32(message.data(), 12, static_cast<uint32_t>(length));
    put_be32(message.data(), 16, 0);
    std::copy_n(payload.begin(), length, message.begin() + kUdpCommandPayloadOffset);
    return message;
}
