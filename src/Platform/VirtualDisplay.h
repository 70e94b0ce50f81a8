#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// An extra monitor over spare framebuffer (a RandR 1.5 monitor without outputs), placed
// right of the current layout. It goes when the object goes, and also when the process
// dies: a small watcher removes it once our end of its pipe closes.
class VirtualDisplay
{
public:
    // Change flags, as the callers log them.
    enum Flag : uint32_t
    {
        BeginConfiguration = 0x1,
        Moved = 0x2,
        SetMain = 0x4,
        SetMode = 0x8,
        Add = 0x10,
        Remove = 0x20,
        Enabled = 0x100,
        Disabled = 0x200,
        Mirror = 0x400,
        UnMirror = 0x800,
        DesktopShapeChanged = 0x1000
    };
    // Runs on the main thread; displayId is a monitor's name atom or an output or CRTC id.
    using ChangeCallback = std::function<void(uint32_t displayId, uint32_t flags)>;

    struct Description
    {
        std::string name;
        int width = 0;
        int height = 0;
        bool applyModes = true; // false: the display object exists but shows nothing
    };

    // Main thread only. Nothing (with the reason) when the server refuses or lacks RandR 1.5.
    static std::unique_ptr<VirtualDisplay> create(const Description& description, ChangeCallback onChange,
                                                  std::string* error = nullptr);
    virtual ~VirtualDisplay() = default;

    virtual uint32_t id() const = 0; // the monitor's name atom
    virtual QRect geometry() const = 0;
};
