#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VirtualDisplay;

// The virtual extended display of a cast of source 1: a 2560x1600 monitor named
// "Vorlix Virtual Display" that lives from create() to destory(). Main thread only.
class VXVirtualExtendDisplay
{
public:
    static constexpr int kWidth = 2560;
    static constexpr int kHeight = 1600;
    static constexpr const char* kName = "Vorlix Virtual Display";

    VXVirtualExtendDisplay(); // clears the class-wide enable flag
    ~VXVirtualExtendDisplay();
    VXVirtualExtendDisplay(const VXVirtualExtendDisplay&) = delete;
    VXVirtualExtendDisplay& operator=(const VXVirtualExtendDisplay&) = delete;

    // applySettings NO makes the display object without showing a monitor. Answers NO
    // (with an error line) when the platform refused; YES at once when it already exists.
    bool create(bool applySettings);
    void destory();
    // 0 when the display does not exist.
    uint32_t getVXVirtualExtendDisplayId() const;
    bool isCreateSucceed() const { return isCreateSucceed_; }
    // Why the last create() failed; "" after a success.
    const std::string& lastError() const { return lastError_; }

    // A virtual display of ours reported itself enabled since the last construction or create().
    static bool isEnableGetFrame();

    // The reconfiguration callback: logs each flag; the enabled flag opens the gate only for our own display.
    void VXDisplayReconfigurationCallBack(uint32_t displayId, uint32_t flags);

private:
    bool isCreateSucceed_ = false;
    std::string lastError_;
    std::unique_ptr<VirtualDisplay> display_;
};
