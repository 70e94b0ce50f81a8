#pragma once

#include <cstdint>
#include <optional>

// The receiver names keys by macOS virtual key codes (a key's position on an Apple keyboard);
// this maps them to X keycodes of the evdev keymap (Linux input code + 8).
class MacKeyCodeTable
{
public:
    static std::optional<uint8_t> xKeycode(uint32_t macVirtualKey);
};
