/*
 * Carries out the processor's actions on the X session through an input injector and a keyboard
 * layout, either of which may be null. Queries then give empty results and actions do nothing.
 * Monitors are asked for anew on each query, so screen changes during a cast are picked up. Keys
 * arrive in two ways: postKey translates a receiver code through MacKeyCodeTable, while
 * postCharacterKey takes the X keycode that keyForCharacter returned. Scrolling keeps leftover
 * pixels between calls.
 */
#include "RemoteControl/XInputEventSink.h"

#include "Platform/InputInjector.h"
#include "Platform/KeyboardLayout.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "RemoteControl/MacKeyCodeTable.h"

#include <algorithm>

namespace {

RemoteRect toRect(const InputInjector::Monitor& m)
{
    return {m.x, m.y, m.width, m.height};
}

// The key that stands in for a line feed when no key of the layout types one.
constexpr uint32_t kLineFeedMacKey = 52;

} // namespace

XInputEventSink::XInputEventSink(std::unique_ptr<InputInjector> injector,
                                 std::unique_ptr<KeyboardLayout> layout,
                                 std::function<uint32_t()> virtualDisplayId)
    : injector_(std::move(injector)), layout_(std::move(layout)),
      virtualDisplayId_(std::move(virtualDisplayId))
{}

// Defined here because the header only forward-declares InputInjector and KeyboardLayout, and
// unique_ptr needs the complete types to delete them.
XInputEventSink::~XInputEventSink() = default;

std::unique_ptr<XInputEventSink> XInputEventSink::openDefault(std::function<uint32_t()> virtualDisplayId)
{
    return std::make_unique<XInputEventSink>(InputInjector::open(), KeyboardLayout::open(),
                                             std::move(virtualDisplayId));
}

RemotePoint XInputEventSink::pointerPosition()
{
    RemotePoint p;
    if (injector_)
        injector_->pointerPosition(p.x, p.y);
    return p;
}

RemoteRect XInputEventSink::mainDisplayBounds()
{
    if (!injector_)
        return {};
    const std::vector<InputInjector::Monitor> monitors = injector_->monitors();
    // Relies on the injector listing the primary monitor first. Without monitors the rectangle is
    // empty, and callers have to cope with zero width and height.
    return monitors.empty() ? RemoteRect{} : toRect(monitors.front());
}

std::vector<RemoteRect> XInputEventSink::displayBounds()
{
    std::vector<RemoteRect> out;
    if (injector_) {
        for (const InputInjector::Monitor& m : injector_->monitors())
            out.push_back(toRect(m));
    }
    return out;
}

std::optional<RemoteRect> XInputEventSink::virtualDisplayBounds()
{
    // An id of 0, or no callback at all, means there is no virtual display. The id is asked for on
    // each call, so a display that appears later is found.
    const uint32_t id = virtualDisplayId_ ? virtualDisplayId_() : 0;
    if (id == 0 || !injector_)
        return std::nullopt;
    for (const InputInjector::Monitor& m : injector_->monitors()) {
        if (m.id == id)
            return toRect(m);
    }
    return std::nullopt;
}

std::optional<RemoteKeyStroke> XInputEventSink::keyForCharacter(char16_t c)
{
    // The layout is refreshed before each lookup, so that the key fits the layout in use now; if
    // that fails, no character is typed.
    if (!layout_ || !layout_->refresh())
        return std::nullopt;
    // X layouts give the line feed to the Linefeed key, which applications do not take as a new
    // line and no keyboard has: a line feed types Return.
    if (c == u'\n') {
        if (std::optional<uint8_t> x = MacKeyCodeTable::xKeycode(kLineFeedMacKey))
            return RemoteKeyStroke{*x, 0};
    }
    // The levels are passed on as the modifier mask, so they have to use the 0x200 and 0x800 bits
    // that RemoteKeyStroke describes.
    if (std::optional<KeyboardLayout::Key> key = layout_->keyFor(c))
        return RemoteKeyStroke{key->keycode, key->levels};
    return std::nullopt;
}

void XInputEventSink::postKey(uint32_t keyCode, bool down)
{
    if (!injector_)
        return;
    const std::optional<uint8_t> x = MacKeyCodeTable::xKeycode(keyCode);
    if (!x) {
        VLOG_DEBUG("reverse control: no key for code {}", keyCode);
        return;
    }
    injector_->key(*x, down);
}

void XInputEventSink::postCharacterKey(uint32_t keyCode, uint32_t flags, bool down)
{
    // X keycodes fit in 8 bits. Without this test the cast below would wrap, and 256 would become
    // 0.
    if (!injector_ || keyCode > 255)
        return;
    // 0 stands for a modifier key the layout does not have; the character key is then sent without
    // that modifier.
    const uint8_t shift = layout_ ? layout_->shiftKeycode().value_or(0) : 0;
    const uint8_t altGr = layout_ ? layout_->altGrKeycode().value_or(0) : 0;
    const bool withShift = (flags & kShiftFlag) != 0 && shift != 0;
    const bool withAltGr = (flags & kOptionFlag) != 0 && altGr != 0;
    // Modifiers go down before the key and come up after it, in reverse order, so that the key is
    // read at the right level. With both flags the press sends Shift, AltGr, key and the release
    // sends key, AltGr, Shift.
    if (down) {
        if (withShift)
            injector_->key(shift, true);
        if (withAltGr)
            injector_->key(altGr, true);
        injector_->key(static_cast<uint8_t>(keyCode), true);
    } else {
        injector_->key(static_cast<uint8_t>(keyCode), false);
        if (withAltGr)
            injector_->key(altGr, false);
        if (withShift)
            injector_->key(shift, false);
    }
}

void XInputEventSink::postMouse(EventType type, RemotePoint at, int button, int64_t /*clickState*/)
{
    if (!injector_)
        return;
    // X counts multiple clicks itself from their timing; the click state has no place here.
    injector_->moveTo(at.x, at.y);
    const InputInjector::Button which =
        button == 0 ? InputInjector::Left : (button == 1 ? InputInjector::Right : InputInjector::Middle);
    switch (type) {
    case LeftMouseDown:
    case RightMouseDown:
    case OtherMouseDown:
        injector_->button(which, true);
        break;
    case LeftMouseUp:
    case RightMouseUp:
    case OtherMouseUp:
        injector_->button(which, false);
        break;
    // Moves and drags are complete after moveTo: the button of a drag is already held down by its
    // earlier press.
    default:
        break;
    }
}

// Has no null check of its own, so callers must have checked injector_. A count of 0 sends
// nothing. Negating count cannot overflow, because ScrollAccumulator has already divided it by 10.
void XInputEventSink::clicks(int64_t count, int positiveButton, int negativeButton)
{
    const int button = count > 0 ? positiveButton : negativeButton;
    const int64_t n = count > 0 ? count : -count;
    // The limit applies to one axis of one event: 1000 pixels with no remainder give 100 clicks
    // and pass, while 1010 give 101 and none is sent.
    if (n > kMaxClicksPerEvent) {
        VLOG_WARN("a scroll of {} wheel clicks is dropped", n);
        return;
    }
    // In X a wheel step is a press and release of a button, so each click needs both.
    for (int64_t i = 0; i < n; ++i) {
        injector_->button(static_cast<InputInjector::Button>(button), true);
        injector_->button(static_cast<InputInjector::Button>(button), false);
    }
}

void XInputEventSink::postScroll(int64_t wheel1, int64_t wheel2)
{
    if (!injector_)
        return;
    // Each axis has its own accumulator, so a remainder in one does not leak into the other. Three
    // vertical scrolls of 4 pixels give 0, 0 and 1 clicks, with 2 pixels left over.
    clicks(vertical_.add(wheel1), InputInjector::WheelUp, InputInjector::WheelDown);
    clicks(horizontal_.add(wheel2), InputInjector::WheelLeft, InputInjector::WheelRight);
}

void XInputEventSink::beep()
{
    if (injector_)
        injector_->bell();
}

void XInputEventSink::toggleKeyboardViewer()
{
    // Goes out as a notification and not through the injector, so it works without one.
    NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
}
