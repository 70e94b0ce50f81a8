/*
 * Serves a fixed location status. The first getInstance runs the constructor, which stores 1 and
 * announces the change, so getLocationServerStatus reads -1 if called earlier.
 */
#include "Toolbox/VXLocationServer.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

namespace {
std::atomic<long> gStatus{-1};
std::atomic<long> gReported{-1};
} // namespace

VXLocationServer& VXLocationServer::getInstance()
{
    static VXLocationServer instance;
    return instance;
}

long VXLocationServer::getLocationServerStatus()
{
    return gStatus.load();
}

VXLocationServer::VXLocationServer()
{
    // One poll is enough: the status cannot change on this system.
    const long now = 1;
    gStatus.store(now);
    // The exchange returns the previous report, here -1, and the post goes out because it differs
    // from 1.
    const long old = gReported.exchange(now);
    if (old != now) {
        VLOG_INFO("Location Server Status {} -- > {}", old, now);
        DispatchQueue::main().async(
            [] { NotificationCenter::defaultCenter().post("locationAuthorizeChanged"); });
    }
}
