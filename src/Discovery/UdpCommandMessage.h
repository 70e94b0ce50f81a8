#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The 50-byte UDP command frame sent to a receiver's port 48689: five big-endian words
// (command, 0, 0, payload length, 0) and the ASCII payload from byte 20, zero padded.
constexpr std::size_t kUdpCommandMessageSize = 50;
constexpr std::size_t kUdpCommandPayloadOffset = 20;
constexpr uint32_t kUdpCommandFindDevices = 0;
constexpr uint32_t kUdpCommandGetScreenCap = 26;

using UdpCommandMessage = std::array<uint8_t, kUdpCommandMessageSize>;

// Stores the value at the offset, most significant byte first.
void put_be32(uint8_t* buffer, std::size_t offset, uint32_t value);

// The payload is cut at 30 bytes, the room the frame has for it.
UdpCommandMessage buildUdpCommandMessage(uint32_t command, std::string_view payload);
