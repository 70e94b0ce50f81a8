#pragma once

#include <cstdint>

// What the receive-file window hands back to the session screen.
class ReceiveFileWinOperator
{
public:
    virtual ~ReceiveFileWinOperator() = default;
    // 0 refused, 1 accepted, 2 the offer timed out
    virtual void buttonClickEvent(int64_t value) = 0;
    // 0 the download failed, 1 it is complete
    virtual void downloadStatChanged(int64_t value) = 0;
};
