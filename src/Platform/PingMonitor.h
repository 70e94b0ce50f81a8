#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// ICMP echo to one IPv4 host at a fixed period, with a report per ping. Uses an ICMP datagram
// socket (allowed to users in net.ipv4.ping_group_range), else a raw socket (root or
// CAP_NET_RAW). Reports arrive on the monitor's own thread.
class PingMonitor
{
public:
    struct Report
    {
        enum class Kind
        {
            Failure,    // the monitor stopped for good (text says why)
            SendFailed, // one request could not be sent
            Sent,
            Timeout,
            Reply,
            UnexpectedReply
        };
        Kind kind = Kind::Sent;
        uint16_t sequence = 0;
        double roundTrip = 0; // seconds, for Reply
        std::string text;
    };
    using Handler = std::function<void(const Report&)>;

    PingMonitor(std::string host, double timeoutSeconds, double periodSeconds);
    ~PingMonitor();
    PingMonitor(const PingMonitor&) = delete;
    PingMonitor& operator=(const PingMonitor&) = delete;

    // Makes the socket; false with the reason when neither kind can be made or the host is no
    // IPv4 address.
    bool setUp(std::string* error = nullptr);
    // Starts pinging (after a successful setUp); the handler is called on the monitor's thread.
    void start(Handler handler);
    // Stops and joins the thread; no report follows. Not from inside the handler.
    void stop();
    bool usesDatagramSocket() const { return datagram_; }

    // One received packet: with `raw` it starts with the IP header. Echo requests and other
    // programs' replies (raw sockets see them all) are Ignore.
    struct Parsed
    {
        enum class Kind
        {
            Ignore,
            EchoReply,
            Other // an ICMP error or another type meant for us
        };
        Kind kind = Kind::Ignore;
        uint8_t type = 0;
        uint16_t sequence = 0;
    };
    static Parsed parsePacket(const uint8_t* data, size_t length, bool raw, uint16_t identifier);

private:
    void run();

    std::string host_;
    double timeout_;
    double period_;
    int fd_ = -1;
    int wakeFd_[2] = {-1, -1};
    bool datagram_ = false;
    uint16_t identifier_ = 0;
    Handler handler_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};
