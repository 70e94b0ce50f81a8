#pragma once

#include <cstdint>

// The keep-aspect setting: user default "kKeepScreenRatioKey"; 0 keeps the screen's
// aspect ratio, 1 does not.
class settings
{
public:
    settings() = delete;
    // Writes 1 when the stored value reads as 0 (also when absent). First launch only.
    static void initKeepAspectValue();
    static int64_t getKeepAspectValue(); // 0 when absent
    static void setKeepAspectValue(int64_t value);
};
