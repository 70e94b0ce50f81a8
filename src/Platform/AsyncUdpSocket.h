#pragma once

#include "Platform/SocketError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AsyncUdpSocket;
class DispatchQueue;

class AsyncUdpSocketDelegate
{
public:
    virtual ~AsyncUdpSocketDelegate() = default;
    virtual void udpDidReceive(AsyncUdpSocket& /*sock*/, const std::vector<uint8_t>& /*data*/,
                               const std::string& /*fromHost*/, uint16_t /*fromPort*/)
    {
    }
    virtual void udpDidSend(AsyncUdpSocket& /*sock*/, long /*tag*/) {}
    virtual void udpDidNotSend(AsyncUdpSocket& /*sock*/, long /*tag*/, const SocketError& /*error*/) {}
    virtual void udpDidClose(AsyncUdpSocket& /*sock*/, const SocketError& /*error*/) {}
};

// A UDP socket on the shared I/O thread. No address sharing: binding a port that is
// already bound fails. Callbacks arrive on the queue given at creation (main when nullptr).
class AsyncUdpSocket : public std::enable_shared_from_this<AsyncUdpSocket>
{
public:
    static std::shared_ptr<AsyncUdpSocket> create(AsyncUdpSocketDelegate* delegate, DispatchQueue* queue = nullptr);
    virtual ~AsyncUdpSocket() = default;

    virtual void setDelegate(AsyncUdpSocketDelegate* delegate) = 0;
    // port 0 binds an ephemeral port; host empty binds every address.
    virtual bool bind(uint16_t port, SocketError* error = nullptr, const std::string& host = {}) = 0;
    virtual bool enableBroadcast(bool enable, SocketError* error = nullptr) = 0;
    // Binds an ephemeral port first when not yet bound. Dotted IPv4 only.
    virtual void sendTo(std::vector<uint8_t> data, const std::string& host, uint16_t port, double timeout, long tag) = 0;
    // Keeps receiving until close().
    virtual bool beginReceiving(SocketError* error = nullptr) = 0;
    virtual void pauseReceiving() = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    virtual uint16_t localPort() const = 0;
};
