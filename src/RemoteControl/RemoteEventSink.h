#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct RemotePoint
{
    double x = 0;
    double y = 0;
};

struct RemoteRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool contains(RemotePoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    RemotePoint centre() const { return {x + width / 2, y + height / 2}; }
};

// A key for one character in the current layout: the key code and the modifier mask
// (0, 0x200 shift, 0x800 option/AltGr or 0xA00 both).
struct RemoteKeyStroke
{
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;
};

// Where the records' actions go, and what they need to know of the screens.
// Coordinates are global: origin at the main display's top-left, y downwards.
class RemoteEventSink
{
public:
    // Event types (those of the reference platform's event taps).
    enum EventType : int
    {
        LeftMouseDown = 1,
        LeftMouseUp = 2,
        RightMouseDown = 3,
        RightMouseUp = 4,
        MouseMoved = 5,
        LeftMouseDragged = 6,
        RightMouseDragged = 7,
        KeyDown = 10,
        KeyUp = 11,
        ScrollWheel = 22,
        OtherMouseDown = 25,
        OtherMouseUp = 26,
        OtherMouseDragged = 27
    };
    static constexpr uint32_t kShiftFlag = 0x20000;
    static constexpr uint32_t kOptionFlag = 0x80000;

    virtual ~RemoteEventSink() = default;

    virtual RemotePoint pointerPosition() = 0;
    virtual RemoteRect mainDisplayBounds() = 0;
    virtual std::vector<RemoteRect> displayBounds() = 0;
    // The virtual extended display of the running cast, when there is one.
    virtual std::optional<RemoteRect> virtualDisplayBounds() = 0;
    // The key for a UTF-16 code unit in the current layout; nothing when there is no layout or no key.
    virtual std::optional<RemoteKeyStroke> keyForCharacter(char16_t c) = 0;

    // keyCode: a reverse-control key code (the receiver's virtual key code), no modifiers.
    virtual void postKey(uint32_t keyCode, bool down) = 0;
    // keyCode as given by keyForCharacter, flags of kShiftFlag / kOptionFlag.
    virtual void postCharacterKey(uint32_t keyCode, uint32_t flags, bool down) = 0;
    // button: 0 left, 1 right, 2 other.
    virtual void postMouse(EventType type, RemotePoint at, int button, int64_t clickState) = 0;
    // Pixel units; wheel1 vertical, wheel2 horizontal, positive up / left.
    virtual void postScroll(int64_t wheel1, int64_t wheel2) = 0;
    virtual void beep() = 0;
    // The receiver asks for the on-screen keyboard.
    virtual void toggleKeyboardViewer() = 0;
};
