/*
 * Owns at most one PingMonitor and passes its reports to a sink through the main queue. lock_
 * guards ping_ and closed_, while sink_ is left to the main thread. Monitor callbacks hold only a
 * weak reference, so a report still queued when the object dies is dropped.
 */
#include "ConnectSucceedView/ReceiverPing.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"

std::shared_ptr<ReceiverPing> ReceiverPing::create(Sink sink)
{
    return std::shared_ptr<ReceiverPing>(new ReceiverPing(std::move(sink)));
}

ReceiverPing::~ReceiverPing()
{
    stopPing();
}

bool ReceiverPing::runWithHostName(const std::string& host)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (ping_ || closed_)
        return true;
    ping_ = std::make_unique<PingMonitor>(host, kTimeout, kPeriod);
    std::string error;
    if (!ping_->setUp(&error)) {
        VLOG_ERROR("failed to start ping: {}", error);
        return false;
    }
    // A strong reference here would form a cycle through ping_ and keep the object alive.
    // weak_from_this() relies on create() having put the object in a shared_ptr.
    std::weak_ptr<ReceiverPing> weak = weak_from_this();
    ping_->start([weak](const PingMonitor::Report& report) {
        DispatchQueue::main().async([weak, report] {
            if (auto self = weak.lock())
                self->deliver(report);
        });
    });
    return true;
}

void ReceiverPing::stopPing()
{
    std::unique_ptr<PingMonitor> stopping;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The monitor is taken out under the lock but stopped outside it, so other callers are not
        // held up; of two concurrent calls only one gets it.
        stopping = std::move(ping_);
    }
    if (stopping)
        stopping->stop();
}

void ReceiverPing::dropMonitor()
{
    stopPing();
}

void ReceiverPing::close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set before stopping: a concurrent start either installed its monitor earlier and is
        // stopped below, or sees the flag and does nothing.
        closed_ = true;
    }
    stopPing();
    sink_ = nullptr;
}

bool ReceiverPing::hasMonitor()
{
    std::lock_guard<std::mutex> guard(lock_);
    return ping_ != nullptr;
}

void ReceiverPing::deliver(const PingMonitor::Report& report)
{
    if (sink_)
        sink_(report);
}
