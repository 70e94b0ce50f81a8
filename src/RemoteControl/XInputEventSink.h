#pragma once

#include "RemoteControl/RemoteEventSink.h"
#include "RemoteControl/ScrollAccumulator.h"

#include <functional>
#include <memory>

class InputInjector;
class KeyboardLayout;

// Carries reverse-control actions to the X session: XTest input, the current keyboard layout,
// RandR monitors. The main display is the primary monitor.
class XInputEventSink : public RemoteEventSink
{
public:
    // A record worth more wheel clicks than this is dropped whole: a hostile amount must not
    // keep the main thread clicking.
    static constexpr int64_t kMaxClicksPerEvent = 100;

    // virtualDisplayId: the id of the running cast's virtual display (0 when none).
    XInputEventSink(std::unique_ptr<InputInjector> injector, std::unique_ptr<KeyboardLayout> layout,
                    std::function<uint32_t()> virtualDisplayId);
    ~XInputEventSink() override;

    // Opens both on the user's display; either may be missing (then that part does nothing).
    static std::unique_ptr<XInputEventSink> openDefault(std::function<uint32_t()> virtualDisplayId);

    RemotePoint pointerPosition() override;
    RemoteRect mainDisplayBounds() override;
    std::vector<RemoteRect> displayBounds() override;
    std::optional<RemoteRect> virtualDisplayBounds() override;
    std::optional<RemoteKeyStroke> keyForCharacter(char16_t c) override;

    void postKey(uint32_t keyCode, bool down) override;
    void postCharacterKey(uint32_t keyCode, uint32_t flags, bool down) override;
    void postMouse(EventType type, RemotePoint at, int button, int64_t clickState) override;
    void postScroll(int64_t wheel1, int64_t wheel2) override;
    void beep() override;
    void toggleKeyboardViewer() override;

private:
    void clicks(int64_t count, int positiveButton, int negativeButton);

    std::unique_ptr<InputInjector> injector_;
    std::unique_ptr<KeyboardLayout> layout_;
    std::function<uint32_t()> virtualDisplayId_;
    ScrollAccumulator vertical_;
    ScrollAccumulator horizontal_;
};
