#pragma once

#include "Platform/SocketError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AsyncSocket;
class DispatchQueue;

// Callbacks of a TCP connection, delivered on the queue given at creation.
class AsyncSocketDelegate
{
public:
    virtual ~AsyncSocketDelegate() = default;
    virtual void socketDidConnect(AsyncSocket& /*sock*/, const std::string& /*host*/, uint16_t /*port*/) {}
    virtual void socketDidRead(AsyncSocket& /*sock*/, const std::vector<uint8_t>& /*data*/, long /*tag*/) {}
    virtual void socketDidWrite(AsyncSocket& /*sock*/, long /*tag*/) {}
    // Called once per connection (also when a connect fails).
    virtual void socketDidDisconnect(AsyncSocket& /*sock*/, const SocketError& /*error*/) {}
};

// A TCP client connection on the shared I/O thread (standalone Asio).
// A read completes with whatever bytes have arrived; bytes arriving while no read is
// pending wait for the next read. A write completes when its bytes are handed to the kernel.
// Time-outs are in seconds; a negative time-out means none.
class AsyncSocket : public std::enable_shared_from_this<AsyncSocket>
{
public:
    // queue == nullptr delivers on the main queue. The delegate is not owned; the queue
    // must outlive the socket. Dropping the socket closes it without further callbacks.
    static std::shared_ptr<AsyncSocket> create(AsyncSocketDelegate* delegate, DispatchQueue* queue = nullptr);

    virtual ~AsyncSocket() = default;

    // Replacing or clearing the delegate guarantees that no completion still in flight reaches the old one.
    // Call it from the delegate queue (or before any I/O). From another thread, completions not
    // yet started are still dropped, but one that is running at that moment runs to its end.
    virtual void setDelegate(AsyncSocketDelegate* delegate) = 0;
    virtual AsyncSocketDelegate* delegate() const = 0;

    // Dotted IPv4 only: anything else fails at once (returns false, fills error), no name look-up.
    virtual bool connect(const std::string& host, uint16_t port, double timeout,
                         SocketError* error = nullptr) = 0;
    virtual void readData(double timeout, long tag) = 0;
    virtual void writeData(std::vector<uint8_t> data, double timeout, long tag) = 0;
    void writeData(const std::string& text, double timeout, long tag)
    {
        writeData(std::vector<uint8_t>(text.begin(), text.end()), timeout, tag);
    }
    // Closes at once; pending reads and writes are dropped. The delegate hears
    // socketDidDisconnect with kind None.
    virtual void disconnect() = 0;
    // Closes once the queued writes have been sent.
    virtual void disconnectAfterWriting() = 0;

    virtual bool isConnected() const = 0;
    virtual bool isDisconnected() const = 0;
    virtual std::string connectedHost() const = 0; // plain dotted IPv4
    virtual uint16_t connectedPort() const = 0;
    virtual uint16_t localPort() const = 0;
    // Whether TCP no-delay is on for the connection; false once switching it on failed (the
    // connection goes on without it).
    virtual bool isNoDelay() const = 0;
    // Makes switching no-delay on fail for the connections made from now on (for tests of the
    // callers' handling).
    static void setNoDelayFailsForTesting(bool fails);

    // An integer the program sets and reads (the close mark).
    virtual void setUserData(int64_t value) = 0;
    virtual int64_t userData() const = 0;
    // The number of writes waiting behind the one in progress; readable from any thread.
    virtual int queuedWriteCount() const = 0;
};
