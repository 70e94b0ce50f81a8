/*
 * Cuts the received bytes into fixed-size records and turns them into sink calls. Moves need two
 * records, the x half and then the y half directly after it, so the previous record is kept in
 * prevevent_ and the order of records matters. The button flags set by presses and cleared by
 * releases decide whether a move is posted as a drag. With castExtendDisplay set, the pointer
 * works from truePoint_, the last absolute position on the virtual display; otherwise it works
 * from the real pointer and the main display.
 */
#include "RemoteControl/RemoteEventProcessor.h"

#include "Platform/Log.h"

#include <algorithm>
#include <chrono>

RemoteEventProcessor::RemoteEventProcessor(RemoteEventSink& sink, Options options)
    : sink_(sink), options_(std::move(options))
{
    // Wall-clock time since the epoch is far above the initial curTime_ of 0, so the first
    // keyboard request passes the throttle.
    if (!options_.nowMilliseconds) {
        options_.nowMilliseconds = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

void RemoteEventProcessor::receive(const uint8_t* data, size_t length)
{
    if (data != nullptr && length > 0)
        mReceiveData_.insert(mReceiveData_.end(), data, data + length);
    // Whole records are consumed by moving offset, and the buffer is erased once at the end
    // instead of being shifted for each record. With 20 bytes buffered, one record is handled and
    // 4 bytes stay; 12 more complete the next.
    size_t offset = 0;
    while (mReceiveData_.size() - offset >= RemoteInputEvent::kSize) {
        process(RemoteInputEvent::parse(mReceiveData_.data() + offset));
        offset += RemoteInputEvent::kSize;
    }
    mReceiveData_.erase(mReceiveData_.begin(), mReceiveData_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void RemoteEventProcessor::process(const RemoteInputEvent& record)
{
    if (options_.isPaused && options_.isPaused()) {
        // The record is remembered with type 0, which matches no pair. An x half that comes during
        // a pause can therefore not combine with a y half that comes after it.
        prevevent_ = record;
        prevevent_.type = 0;
        return;
    }
    const RemoteInputEvent prev = prevevent_;
    switch (record.type) {
    case 1:
        if (record.value == kKeyboardViewerKey)
            keyboardViewerRequest();
        else
            keyUp(record);
        break;
    case 2:
        keyDown(record);
        break;
    case 4:
        mouseUp(record);
        break;
    case 5:
        mouseDown(record);
        break;
    // The y half counts only straight after its x half: type 6 with 5, then type 7 with -3, moves
    // by (5, -3). A type 7 after anything else does nothing.
    case 7:
        if (prev.type == 6)
            mouseMove(prev, record);
        break;
    // Type 8 is the x half of an absolute move and is remembered for the type 9 that follows.
    // Straight after a key press it also releases the key whose code it carries.
    case 8:
        if (prev.type == 2)
            keyUp(record);
        break;
    case 9:
        if (prev.type == 8)
            mouseMovePercent(prev, record);
        break;
    case 10:
        scrollWheel(prev, record);
        break;
    case 13:
        simulateKeyWithUnichar(record);
        break;
    default: // 6 and 14 are only remembered; unknown types are ignored
        break;
    }
    prevevent_ = record;
}

void RemoteEventProcessor::keyDown(const RemoteInputEvent& e)
{
    // Only the low 16 bits are the key code; higher bits are dropped.
    sink_.postKey(static_cast<uint32_t>(e.value) & 0xFFFF, true);
}

void RemoteEventProcessor::keyUp(const RemoteInputEvent& e)
{
    sink_.postKey(static_cast<uint32_t>(e.value) & 0xFFFF, false);
}

void RemoteEventProcessor::keyboardViewerRequest()
{
    VLOG_INFO("Receive notification to toggle KeyboardViewer");
    const int64_t now = options_.nowMilliseconds();
    // curTime_ advances only when a request is accepted, so ignored requests do not lengthen the
    // wait. After one accepted at 1000, a request at 1350 is ignored and one at 1351 passes.
    if (now - curTime_ > kKeyboardRequestInterval) {
        curTime_ = now;
        sink_.toggleKeyboardViewer();
    }
}

RemotePoint RemoteEventProcessor::castPoint()
{
    // Before any absolute move the remembered point is the virtual display's centre, so a
    // click lands on the cast screen and not at the corner of another one.
    if (!hasTruePoint_) {
        if (std::optional<RemoteRect> bounds = sink_.virtualDisplayBounds()) {
            truePoint_ = bounds->centre();
            hasTruePoint_ = true;
        } else {
            // hasTruePoint_ stays false here, so the next call looks for the virtual display
            // again. Once its centre has been found, it is kept until an absolute move replaces
            // it.
            return sink_.pointerPosition();
        }
    }
    return truePoint_;
}

void RemoteEventProcessor::mouseDown(const RemoteInputEvent& e)
{
    const RemotePoint at = options_.castExtendDisplay ? castPoint() : getMousePointWithDelta(0, 0);
    // The low byte is the button and the bits above it are the click state: 0x201 is button 1 with
    // click state 2. Button values above 1 are all posted as button 2.
    const int button = e.value & 0xFF;
    RemoteEventSink::EventType type;
    int which;
    if (button == 0) {
        type = RemoteEventSink::LeftMouseDown;
        which = 0;
        mouse1Clicked_ = true;
    } else if (button == 1) {
        type = RemoteEventSink::RightMouseDown;
        which = 1;
        mouse2Clicked_ = true;
    } else {
        type = RemoteEventSink::OtherMouseDown;
        which = 2;
        mouse3Clicked_ = true;
    }
    sink_.postMouse(type, at, which, e.value >> 8);
}

// Mirrors mouseDown; clearing the flag makes later moves plain ones again, unless another button
// is still held.
void RemoteEventProcessor::mouseUp(const RemoteInputEvent& e)
{
    const RemotePoint at = options_.castExtendDisplay ? castPoint() : getMousePointWithDelta(0, 0);
    const int button = e.value & 0xFF;
    RemoteEventSink::EventType type;
    int which;
    if (button == 0) {
        type = RemoteEventSink::LeftMouseUp;
        which = 0;
        mouse1Clicked_ = false;
    } else if (button == 1) {
        type = RemoteEventSink::RightMouseUp;
        which = 1;
        mouse2Clicked_ = false;
    } else {
        type = RemoteEventSink::OtherMouseUp;
        which = 2;
        mouse3Clicked_ = false;
    }
    sink_.postMouse(type, at, which, e.value >> 8);
}

// One move gives one event even when several buttons are held: left goes before right, and right
// before other.
void RemoteEventProcessor::postMove(RemotePoint at)
{
    if (mouse1Clicked_)
        sink_.postMouse(RemoteEventSink::LeftMouseDragged, at, 0, 0);
    else if (mouse2Clicked_)
        sink_.postMouse(RemoteEventSink::RightMouseDragged, at, 1, 0);
    else if (mouse3Clicked_)
        sink_.postMouse(RemoteEventSink::OtherMouseDragged, at, 2, 0);
    else
        sink_.postMouse(RemoteEventSink::MouseMoved, at, 0, 0);
}

void RemoteEventProcessor::mouseMove(const RemoteInputEvent& x, const RemoteInputEvent& y)
{
    // On the virtual display the deltas are not used; the pointer is put at the remembered point.
    if (options_.castExtendDisplay)
        postMove(castPoint());
    else
        postMove(getMousePointWithDelta(x.value, y.value));
}

void RemoteEventProcessor::mouseMovePercent(const RemoteInputEvent& x, const RemoteInputEvent& y)
{
    if (options_.castExtendDisplay) {
        // The point is stored before posting, because later clicks on the virtual display are
        // placed there by castPoint.
        truePoint_ = getVirtualMousePointWithPercent(x.value, y.value);
        hasTruePoint_ = true;
        postMove(truePoint_);
    } else {
        postMove(getMousePointWithPercent(x.value, y.value));
    }
}

// The target is accepted if it lies on any display, so the pointer can cross between screens.
// Otherwise it is held inside the display it is on now, or the main one if it is on none. On a
// single 1920x1080 display at the origin, x 1910 plus 50 becomes 1919.
RemotePoint RemoteEventProcessor::getMousePointWithDelta(int32_t dx, int32_t dy)
{
    const RemotePoint pos = sink_.pointerPosition();
    if (dx == 0 && dy == 0)
        return pos;
    const RemotePoint target{pos.x + dx, pos.y + dy};
    const std::vector<RemoteRect> displays = sink_.displayBounds();
    for (const RemoteRect& d : displays) {
        if (d.contains(target))
            return target;
    }
    RemoteRect bounds = sink_.mainDisplayBounds();
    for (const RemoteRect& d : displays) {
        if (d.contains(pos)) {
            bounds = d;
            break;
        }
    }
    // The max with 0 keeps the upper limit from falling below the lower one for an empty
    // rectangle, which std::clamp does not allow.
    return {std::clamp(target.x, bounds.x, bounds.x + std::max(0.0, bounds.width - 1)),
            std::clamp(target.y, bounds.y, bounds.y + std::max(0.0, bounds.height - 1))};
}

RemotePoint RemoteEventProcessor::getMousePointWithPercent(int32_t x, int32_t y)
{
    // A pair of zeros means the current position here, not the top-left corner;
    // getVirtualMousePointWithPercent makes no such exception.
    if (x == 0 && y == 0)
        return sink_.pointerPosition();
    const RemoteRect main = sink_.mainDisplayBounds();
    const float rx = static_cast<float>(x) / static_cast<float>(kPositionScale);
    const float ry = static_cast<float>(y) / static_cast<float>(kPositionScale);
    return {main.x + main.width * rx, main.y + main.height * ry};
}

RemotePoint RemoteEventProcessor::getVirtualMousePointWithPercent(int32_t x, int32_t y)
{
    // Without the virtual display (it could not be made) the main display is what is cast.
    const RemoteRect bounds = sink_.virtualDisplayBounds().value_or(sink_.mainDisplayBounds());
    // Positions run from 0 to 11000 across the display, and the arithmetic is done in double. For
    // a display at x 1920 with width 1280, 2750 gives 1920 + 320 = 2240.
    return {bounds.x + bounds.width * x / kPositionScale, bounds.y + bounds.height * y / kPositionScale};
}

void RemoteEventProcessor::scrollWheel(const RemoteInputEvent& prev, const RemoteInputEvent& e)
{
    // The horizontal part comes from a type 14 record directly before this one, and is 0
    // otherwise. The signs flip because the sink counts up and left as positive: 30 in type 14 and
    // then -20 in type 10 gives postScroll(20, -30).
    const int64_t w = prev.type == 14 ? prev.value : 0;
    const int64_t z = e.value;
    if (w == 0 && z == 0)
        return;
    // Negated in 64 bits: INT32_MIN has no 32-bit negation.
    sink_.postScroll(-z, -w);
}

void RemoteEventProcessor::simulateKeyWithUnichar(const RemoteInputEvent& e)
{
    // As unsigned, a negative value becomes larger than 0xFFFF, so one test turns away both
    // negative values and those beyond a single UTF-16 unit.
    const auto unit = static_cast<uint32_t>(e.value);
    if (unit > 0xFFFF) {
        sink_.beep();
        return;
    }
    const std::optional<RemoteKeyStroke> key = sink_.keyForCharacter(static_cast<char16_t>(unit));
    if (!key)
        return;
    // The shift by 8 turns the key stroke's mask into the sink's flags: 0x200 becomes kShiftFlag
    // (0x20000) and 0x800 becomes kOptionFlag (0x80000). Other bits are masked off.
    const uint32_t flags =
        (key->modifiers << 8) & (RemoteEventSink::kShiftFlag | RemoteEventSink::kOptionFlag);
    // One record types the whole character, so the press and the release are both sent here.
    sink_.postCharacterKey(key->keyCode, flags, true);
    sink_.postCharacterKey(key->keyCode, flags, false);
}
