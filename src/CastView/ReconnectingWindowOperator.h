#pragma once

// The reconnecting window reports its Cancel press through this.
class ReconnectingWindowOperator
{
public:
    virtual ~ReconnectingWindowOperator() = default;
    virtual void reconnecting_cancelButtonClick() {}
};
