/*
 * Sends ICMP echo requests at a fixed period and matches the replies to them by sequence number.
 * setUp() makes the socket, the wake pipe and the identifier, start() then launches run() on its
 * own thread, and stop() ends it. run() is one loop that sends when due, expires old requests, and
 * sleeps in poll() until the next deadline, a packet or the wake byte. The pending requests are
 * local to that loop and need no lock; stopping_ and the pipe carry the stop request across
 * threads.
 */
#include "Platform/PingMonitor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sums the data as big-endian 16-bit words and complements the result; an odd last byte counts as
// the high half of a word padded with zero.
uint16_t checksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    // Carries are folded back into the low 16 bits: the words 0x0800 and 0xFFFF sum to 0x107FF,
    // which folds to 0x0800 and is returned as 0xF7FF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

PingMonitor::PingMonitor(std::string host, double timeoutSeconds, double periodSeconds)
    : host_(std::move(host)), timeout_(timeoutSeconds), period_(periodSeconds)
{}

PingMonitor::~PingMonitor()
{
    stop();
    if (fd_ >= 0)
        ::close(fd_);
    for (int fd : wakeFd_)
        if (fd >= 0)
            ::close(fd);
}

bool PingMonitor::setUp(std::string* error)
{
    auto failWith = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    in_addr address{};
    if (::inet_pton(AF_INET, host_.c_str(), &address) != 1)
        return failWith("not an IPv4 address: " + host_);
    // An existing socket and pipe are kept, so a second call only addresses the host again and
    // renews the identifier.
    if (fd_ < 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        datagram_ = fd_ >= 0;
        if (fd_ < 0) {
            const int datagramError = errno;
            fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd_ < 0)
                return failWith(std::string("no ICMP socket (datagram: ") + strerror(datagramError) +
                                ", raw: " + strerror(errno) + ")");
        }
    }
    if (wakeFd_[0] < 0 && ::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0)
        return failWith(std::string("no wake pipe: ") + strerror(errno));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr = address;
    // Connecting lets run() use send() and recv() without addresses. It must come before
    // getsockname() below, because the kernel assigns the datagram socket's port here.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        return failWith(std::string("cannot address ") + host_ + ": " + strerror(errno));
    if (datagram_) {
        // The kernel puts the socket's port in the identifier field.
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        identifier_ = ntohs(local.sin_port);
    } else {
        identifier_ = static_cast<uint16_t>(::getpid() ^ reinterpret_cast<uintptr_t>(this));
    }
    return true;
}

void PingMonitor::start(Handler handler)
{
    if (thread_.joinable() || fd_ < 0)
        return;
    handler_ = std::move(handler);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void PingMonitor::stop()
{
    if (!thread_.joinable())
        return;
    // The flag is set before the byte is written, so a loop woken from poll() already finds it
    // set. Without the byte, run() would notice the flag only when its current wait ends.
    stopping_ = true;
    const char byte = 1;
    (void)!::write(wakeFd_[1], &byte, 1);
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

// Each early return hands back Kind::Ignore, the default of Parsed, so packets that are too short
// or not for us need no separate error path.
PingMonitor::Parsed PingMonitor::parsePacket(const uint8_t* data, size_t length, bool raw,
                                             uint16_t identifier)
{
    Parsed parsed;
    const uint8_t* icmp = data;
    if (raw) {
        if (length < sizeof(iphdr))
            return parsed;
        // The low four bits of the first byte give the IP header length in 32-bit words: 0x45
        // means 5 * 4 = 20 bytes, 0x46 means 24 with options. The result is checked against the
        // received length before the pointer moves.
        const size_t headerLength = static_cast<size_t>(data[0] & 0x0F) * 4;
        if (headerLength < sizeof(iphdr) || headerLength > length)
            return parsed;
        icmp += headerLength;
        length -= headerLength;
    }
    if (length < 8)
        return parsed;
    parsed.type = icmp[0];
    const uint16_t id = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    parsed.sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    if (parsed.type == ICMP_ECHOREPLY) {
        // A datagram socket only gets its own replies; a raw one gets everybody's.
        if (!raw || id == identifier)
            parsed.kind = Parsed::Kind::EchoReply;
        return parsed;
    }
    if (parsed.type == ICMP_ECHO)
        return parsed; // a raw socket also sees requests (our own, on loopback)
    // A raw socket also receives ICMP traffic that has nothing to do with this monitor, so only
    // these two error types are passed on from it.
    if (!raw || parsed.type == ICMP_DEST_UNREACH || parsed.type == ICMP_TIME_EXCEEDED)
        parsed.kind = Parsed::Kind::Other;
    return parsed;
}

void PingMonitor::run()
{
    auto report = [this](Report::Kind kind, uint16_t sequence, double roundTrip, std::string text) {
        if (!stopping_ && handler_)
            handler_(Report{kind, sequence, roundTrip, std::move(text)});
    };
    std::map<uint16_t, Clock::time_point> outstanding;
    // Unsigned 16-bit, like the field in the packet: after 65535 it wraps to 0.
    uint16_t nextSequence = 0;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_));
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_));
    auto nextSend = Clock::now();
    std::vector<uint8_t> buffer(2048);
    while (!stopping_) {
        auto now = Clock::now();
        if (now >= nextSend) {
            const uint16_t sequence = nextSequence++;
            uint8_t packet[64] = {};
            packet[0] = ICMP_ECHO;
            packet[4] = static_cast<uint8_t>(identifier_ >> 8);
            packet[5] = static_cast<uint8_t>(identifier_);
            packet[6] = static_cast<uint8_t>(sequence >> 8);
            packet[7] = static_cast<uint8_t>(sequence);
            for (size_t i = 8; i < sizeof packet; ++i)
                packet[i] = static_cast<uint8_t>(i);
            // The checksum covers the whole packet with its own field still zero, so it must be
            // computed after everything else is filled in.
            const uint16_t sum = checksum(packet, sizeof packet);
            packet[2] = static_cast<uint8_t>(sum >> 8);
            packet[3] = static_cast<uint8_t>(sum);
            if (::send(fd_, packet, sizeof packet, 0) < 0) {
                report(Report::Kind::SendFailed, sequence, 0, strerror(errno));
            } else {
                outstanding[sequence] = now;
                report(Report::Kind::Sent, sequence, 0, {});
            }
            // Adding to the due time rather than to now keeps the rate free of drift. After a long
            // stall the missed pings are skipped: with a period of 1 s, due at 10.0 and now 13.5,
            // the next goes out at 14.5 instead of three following at once.
            nextSend += period;
            if (nextSend < now)
                nextSend = now + period;
        }
        for (auto it = outstanding.begin(); it != outstanding.end();) {
            if (now - it->second >= timeout) {
                report(Report::Kind::Timeout, it->first, 0, "no reply within the time-out");
                it = outstanding.erase(it);
            } else {
                ++it;
            }
        }
        auto wake = nextSend;
        for (const auto& [sequence, sent] : outstanding)
            wake = std::min(wake, sent + timeout);
        // The cast drops fractions, so 1 ms is added: 4.7 ms becomes 5. With 4 the loop would wake
        // early and spin until the deadline. A deadline already past gives 0, since a negative
        // time-out would make poll() wait without limit.
        const auto waitMs = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count() + 1);
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(waitMs));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            report(Report::Kind::Failure, 0, 0, std::string("poll: ") + strerror(errno));
            return;
        }
        if (stopping_ || (fds[1].revents & POLLIN))
            return;
        // POLLERR has to lead to recv() as well, because reading the pending error clears it;
        // otherwise poll() would return at once again and again.
        if (!(fds[0].revents & (POLLIN | POLLERR)))
            continue;
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        const auto received = Clock::now();
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            // An ICMP error for our request (unreachable and the like) comes up as a socket error.
            report(Report::Kind::UnexpectedReply, 0, 0, strerror(errno));
            continue;
        }
        const Parsed parsed = parsePacket(buffer.data(), static_cast<size_t>(got), !datagram_, identifier_);
        if (parsed.kind == Parsed::Kind::Ignore)
            continue;
        const uint16_t sequence = parsed.sequence;
        if (parsed.kind == Parsed::Kind::Other) {
            report(Report::Kind::UnexpectedReply, sequence, 0, "ICMP type " + std::to_string(parsed.type));
            continue;
        }
        const auto found = outstanding.find(sequence);
        // The entry is erased on the first reply and on time-out, so a duplicate or a late reply
        // ends up here.
        if (found == outstanding.end()) {
            report(Report::Kind::UnexpectedReply, sequence, 0, "reply to no pending request");
            continue;
        }
        const double roundTrip = std::chrono::duration<double>(received - found->second).count();
        outstanding.erase(found);
        report(Report::Kind::Reply, sequence, roundTrip, {});
    }
}
