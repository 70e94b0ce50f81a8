#pragma once

#include "Platform/PingMonitor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The session's ping monitor of the receiver (3.0 s time-out, one request every 0.9 s). Started
// and stopped from any thread (the ping queue, the main thread); its reports reach the sink on
// the main queue. After close() nothing starts and nothing is reported any more.
class ReceiverPing : public std::enable_shared_from_this<ReceiverPing>
{
public:
    using Sink = std::function<void(const PingMonitor::Report&)>;
    static constexpr double kTimeout = 3.0;
    static constexpr double kPeriod = 0.9;

    static std::shared_ptr<ReceiverPing> create(Sink sink);
    ~ReceiverPing();

    // Starts a monitor when none exists. False when its set-up failed (it stays, idle).
    bool runWithHostName(const std::string& host);
    void stopPing();
    // Main thread: the monitor failed, pinging ends for this session.
    void dropMonitor();
    // Main thread: stop for good and forget the sink.
    void close();
    bool hasMonitor();

private:
    explicit ReceiverPing(Sink sink) : sink_(std::move(sink)) {}
    void deliver(const PingMonitor::Report& report);

    std::mutex lock_;
    std::unique_ptr<PingMonitor> ping_;
    bool closed_ = false;
    Sink sink_; // main thread only
};
