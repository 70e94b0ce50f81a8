/*
 * Owns one virtual monitor and tells callers when frames may be taken from it. create() asks the
 * platform for the display and hands it a callback; when that callback reports our own display as
 * enabled, it opens a gate that isEnableGetFrame() reads. The gate is a single flag shared by all
 * instances, so constructing another object shuts it for everyone.
 */
#include "VXVirtualExtendDisplay/VXVirtualExtendDisplay.h"

#include "Platform/Log.h"
#include "Platform/VirtualDisplay.h"

#include <atomic>

namespace {
std::atomic<bool> g_enableGetFrame{false};
}

VXVirtualExtendDisplay::VXVirtualExtendDisplay()
{
    g_enableGetFrame = false;
}

VXVirtualExtendDisplay::~VXVirtualExtendDisplay()
{
    destory();
}

bool VXVirtualExtendDisplay::create(bool applySettings)
{
    if (isCreateSucceed_ || display_)
        return true;
    g_enableGetFrame = false;
    std::string error;
    // display_ is still null while this call runs, so an enabled event delivered inside it is
    // logged but does not open the gate. The callback captures this, which is why the class cannot
    // be copied.
    display_ = VirtualDisplay::create(
        {kName, kWidth, kHeight, applySettings},
        [this](uint32_t id, uint32_t flags) { VXDisplayReconfigurationCallBack(id, flags); }, &error);
    if (!display_) {
        VLOG_ERROR("--virtual display could not be made: {}", error);
        lastError_ = error.empty() ? "refused" : error;
        return false;
    }
    lastError_.clear();
    VLOG_INFO("--virtual display id = {}", display_->id());
    isCreateSucceed_ = true;
    return true;
}

void VXVirtualExtendDisplay::destory()
{
    if (!isCreateSucceed_)
        return;
    isCreateSucceed_ = false;
    display_.reset();
}

uint32_t VXVirtualExtendDisplay::getVXVirtualExtendDisplayId() const
{
    return display_ ? display_->id() : 0;
}

bool VXVirtualExtendDisplay::isEnableGetFrame()
{
    return g_enableGetFrame.load();
}

void VXVirtualExtendDisplay::VXDisplayReconfigurationCallBack(uint32_t displayId, uint32_t flags)
{
    static const struct
    {
        uint32_t flag;
        const char* text;
    } kLines[] = {
        {0x1, "~~Display kCGDisplayBeginConfigurationFlag {}"},
        {0x2, "~~Display kCGDisplayMovedFlag {}"},
        {0x4, "~~Display kCGDisplaySetMainFlag {}"},
        {0x8, "~~Display kCGDisplaySetModeFlag {}"},
        {0x10, "~~Display kCGDisplayAddFlag {}"},
        {0x20, "~~Display kCGDisplayRemoveFlag {}"},
        {0x100, "~~Display kCGDisplayEnabledFlag {}"},
        {0x200, "~~Display kCGDisplayDisabledFlag {}"},
        {0x400, "~~Display kCGDisplayMirrorFlag {}"},
        {0x800, "~~Display kCGDisplayUnMirrorFlag {}"},
        {0x1000, "~~Display kCGDisplayDesktopShapeChangedFlag {}"},
    };
    for (const auto& l : kLines) {
        // Flags combine, so one event can log several lines: 0x110 matches 0x10 and 0x100 and logs
        // the add and enabled lines.
        if (flags & l.flag)
            VLOG_INFO(fmt::runtime(l.text), displayId);
    }
    if ((flags & 0x100) && display_ && displayId == display_->id())
        g_enableGetFrame = true;
}
