// The receiver's reverse-control stream, read by read into the record processor, acting on a
// sink that stands for two screens, a virtual extended display and a keyboard layout.
#include "RemoteControl/RemoteEventProcessor.h"
#include "support/FuzzInput.h"

#include <cmath>
#include <cstdint>

namespace {

class Screens final : public RemoteEventSink
{
public:
    RemotePoint pointerPosition() override { return pointer_; }
    RemoteRect mainDisplayBounds() override { return {0, 0, 1920, 1080}; }
    std::vector<RemoteRect> displayBounds() override { return {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}; }
    std::optional<RemoteRect> virtualDisplayBounds() override { return RemoteRect{1920, 0, 1280, 720}; }
    std::optional<RemoteKeyStroke> keyForCharacter(char16_t c) override
    {
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
        return RemoteKeyStroke{uint32_t(c % 50), c >= 'A' && c <= 'Z' ? 0x200u : 0u};
    }
    void postKey(uint32_t, bool) override {}
    void postCharacterKey(uint32_t, uint32_t, bool) override {}
    void postMouse(EventType, RemotePoint at, int button, int64_t) override
    {
        if (!std::isfinite(at.x) || !std::isfinite(at.y) || button < 0 || button > 2)
            __builtin_trap();
        pointer_ = at;
    }
    void postScroll(int64_t, int64_t) override {}
    void beep() override {}
    void toggleKeyboardViewer() override {}

private:
    RemotePoint pointer_{960, 540};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Screens screens;
    int64_t now = 0;
    // The first byte's low bit: the cast shows the virtual extended display.
    const bool extended = size > 0 && (data[0] & 1);
    RemoteEventProcessor processor(screens, {extended, [] { return false; }, [&now] { return now += 100; }});
    ReadCutter reads(data, size);
    for (auto piece = reads.next(); !piece.empty(); piece = reads.next()) {
        processor.receive(piece.data(), piece.size());
        if (processor.bufferedBytes() >= RemoteInputEvent::kSize)
            __builtin_trap();
    }
    return 0;
}
