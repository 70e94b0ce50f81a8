#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The X server's current keyboard layout (libxkbcommon-x11): which key types a character,
// at the plain, Shift, AltGr and Shift+AltGr levels. Follows layout changes.
class KeyboardLayout
{
public:
    // Level masks, in the reverse-control records' terms (AltGr plays the option key).
    static constexpr uint32_t kPlain = 0;
    static constexpr uint32_t kShift = 0x200;
    static constexpr uint32_t kAltGr = 0x800;
    static constexpr uint32_t kShiftAltGr = 0xA00;

    struct Key
    {
        uint8_t keycode = 0;
        uint32_t levels = kPlain;
    };

    // Connects to the display ($DISPLAY when empty); nullptr when it or its XKB cannot be used.
    static std::unique_ptr<KeyboardLayout> open(const std::string& display = {});
    virtual ~KeyboardLayout() = default;

    // Rebuilds the tables when the keymap or the active layout changed since the last call.
    // false when there is no usable layout.
    virtual bool refresh() = 0;
    // The first key (lowest level, then lowest keycode) that types the UTF-16 unit.
    virtual std::optional<Key> keyFor(char16_t unit) const = 0;
    // The keys to hold for the Shift and AltGr levels.
    virtual std::optional<uint8_t> shiftKeycode() const = 0;
    virtual std::optional<uint8_t> altGrKeycode() const = 0;
    // How many times the tables were built (for diagnostics and tests).
    virtual int buildCount() const = 0;
};
