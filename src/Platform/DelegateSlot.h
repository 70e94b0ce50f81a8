#pragma once

#include "Platform/DispatchQueue.h"
#include "Platform/SocketError.h"

#include <arpa/inet.h>
#include <asio/error.hpp>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Where a socket's completions go: the delegate queue, the current delegate and a
// generation that changes with every delegate change. A completion carries the
// generation of the moment it was posted and is dropped at delivery when the
// delegate has changed since, or when the owning socket is gone.
template <class Socket, class Delegate>
class DelegateSlot : public std::enable_shared_from_this<DelegateSlot<Socket, Delegate>>
{
public:
    DelegateSlot(Delegate* delegate, DispatchQueue* queue)
        : queue_(queue ? queue : &DispatchQueue::main()), delegate_(delegate)
    {}

    void setOwner(const std::shared_ptr<Socket>& owner) { owner_ = owner; }

    // Delegate queue only (or before any I/O).
    void setDelegate(Delegate* delegate)
    {
        if (delegate_.load() == delegate)
            return;
        generation_.fetch_add(1);
        delegate_.store(delegate);
    }
    Delegate* delegate() const { return delegate_.load(); }

    // The owner is going away: nothing more is posted or delivered.
    void retire()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alive_ = false;
        generation_.fetch_add(1);
        delegate_.store(nullptr);
    }

    // Any thread (the I/O thread in practice).
    template <class Call> void deliver(Call call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!alive_)
            return;
        const uint64_t generation = generation_.load();
        auto self = this->shared_from_this();
        queue_->async([self, generation, call = std::move(call)]() mutable {
            auto owner = self->owner_.lock();
            if (!owner || self->generation_.load() != generation)
                return;
            Delegate* delegate = self->delegate_.load();
            if (!delegate)
                return;
            call(*delegate, *owner);
        });
    }

private:
    std::mutex mutex_;
    bool alive_ = true;
    DispatchQueue* queue_;
    std::atomic<Delegate*> delegate_;
    std::atomic<uint64_t> generation_{0};
    std::weak_ptr<Socket> owner_;
};

// Dotted IPv4 text only ("a.b.c.d", no leading zeros, no names).
inline std::optional<uint32_t> parseDottedIPv4(const std::string& text)
{
    in_addr address{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

inline SocketError socketErrorFromAsio(const asio::error_code& ec)
{
    if (!ec)
        return {};
    if (ec == asio::error::eof) {
        SocketError error;
        error.kind = SocketErrorKind::ClosedByPeer;
        error.message = "closed by peer";
        return error;
    }
    if (ec.category() == asio::system_category())
        return socketErrorFromSystem(ec.value(), ec.message());
    SocketError error;
    error.kind = SocketErrorKind::Other;
    error.message = ec.message();
    return error;
}

// A new IPv4 socket that child processes (shell commands, helpers) never inherit: a bound
// port or an open connection must not outlive our own close in somebody else's process.
template <class Protocol, class Socket>
void openCloseOnExec(Socket& socket, const Protocol& protocol, asio::error_code& ec)
{
    const int fd = ::socket(AF_INET, protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec = asio::error_code(errno, asio::system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
}

inline SocketError makeSocketError(SocketErrorKind kind, const char* message)
{
    SocketError error;
    error.kind = kind;
    error.message = message;
    return error;
}
