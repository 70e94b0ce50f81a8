#pragma once

#include <cstdint>
#include <vector>

// Receives the older receivers' whole JPEG pictures, on the main thread.
class NSPreviewImageDelegate
{
public:
    virtual ~NSPreviewImageDelegate() = default;
    virtual void onImageCaptured(const std::vector<uint8_t>& jpeg) = 0;
};
