#pragma once

#include <atomic>

// Location authorisation. Linux has no such permission: the status is authorised (1) as soon
// as the instance exists, reported once with "locationAuthorizeChanged" on the main queue.
class VXLocationServer
{
public:
    // The single instance; making it reports the status.
    static VXLocationServer& getInstance();
    // -1 not determined (before getInstance), 0 denied, 1 authorised.
    static long getLocationServerStatus();

private:
    VXLocationServer();
};
