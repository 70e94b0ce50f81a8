#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Device;

// Every byte counts as a hexadecimal digit: a byte that is not one repeats the previous
// digit (0 at the start). Wraps in 32 bits; the result is the signed value of those bits.
int32_t hex_to_int(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// A receiver's discovery reply from the datagram's sender address: ":"-separated fields,
// 1 the name, 2 the port in decimal, 5 the feature word and 6 the frame rate in hex.
// nullptr when the datagram is to be ignored.
std::shared_ptr<Device> parseDiscoveryReply(const std::vector<uint8_t>& datagram,
                                            const std::string& fromHost);
