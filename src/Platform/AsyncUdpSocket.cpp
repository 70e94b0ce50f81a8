/*
 * Sends and receives IPv4 datagrams on the I/O thread and reports results to the delegate through
 * a slot. Calls that return a result run in the core while the caller waits; sending, pausing and
 * closing are posted. Sends leave one at a time from a queue, while receiving alternates between
 * waiting for readability and draining the kernel. Either binds the socket if that has not been
 * done, so a particular port must be bound first. Closing is final: closed refuses new work, and a
 * new epoch silences handlers still on their way.
 */
#include "Platform/AsyncUdpSocket.h"

#include "Platform/DelegateSlot.h"
#include "Platform/IoService.h"
#include "Platform/Log.h"

#include <algorithm>
#include <array>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>

namespace {

using Udp = asio::ip::udp;
using Slot = DelegateSlot<AsyncUdpSocket, AsyncUdpSocketDelegate>;

// The datagram socket itself; touched only on the I/O thread.
class UdpCore : public std::enable_shared_from_this<UdpCore>
{
public:
    UdpCore(std::shared_ptr<IoService> io, std::shared_ptr<Slot> slot)
        : io_(std::move(io)), slot_(std::move(slot)), socket_(io_->context()), sendTimer_(io_->context()),
          receiveBackoff_(io_->context())
    {}

    std::atomic<bool> closed{false};
    std::atomic<uint16_t> boundPort{0};

    bool bind(uint16_t port, const std::string& host, SocketError* error)
    {
        if (closed.load())
            return fail(error, makeSocketError(SocketErrorKind::NotConnected, "socket closed"));
        if (bound_)
            return fail(error, makeSocketError(SocketErrorKind::Other, "already bound"));
        asio::ip::address_v4 address = asio::ip::address_v4::any();
        if (!host.empty()) {
            const auto parsed = parseDottedIPv4(host);
            if (!parsed)
                return fail(error,
                            makeSocketError(SocketErrorKind::InvalidAddress, "not a dotted IPv4 address"));
            address = asio::ip::address_v4(*parsed);
        }
        if (!open(error))
            return false;
        // No SO_REUSEADDR: a port that is taken must stay taken.
        asio::error_code ec;
        socket_.bind(Udp::endpoint(address, port), ec);
        // After a failure the socket stays open but unbound, so bind() can be tried again with
        // another port.
        if (ec)
            return fail(error, socketErrorFromAsio(ec));
        bound_ = true;
        // The port is asked of the socket because port 0 lets the system choose one; boundPort
        // then holds the chosen number.
        const auto local = socket_.local_endpoint(ec);
        boundPort = ec ? 0 : local.port();
        return true;
    }

    bool enableBroadcast(bool enable, SocketError* error)
    {
        if (closed.load())
            return fail(error, makeSocketError(SocketErrorKind::NotConnected, "socket closed"));
        // This may come before bind(), which goes on with the same open socket and so keeps the
        // option.
        if (!open(error))
            return false;
        asio::error_code ec;
        socket_.set_option(asio::socket_base::broadcast(enable), ec);
        if (ec)
            return fail(error, socketErrorFromAsio(ec));
        return true;
    }

    void enqueueSend(std::vector<uint8_t> data, uint32_t address, uint16_t port, double timeout, long tag)
    {
        if (closed.load()) {
            // sendTo() returns nothing, so a refusal reaches the caller as udpDidNotSend with the
            // tag.
            notSent(tag, makeSocketError(SocketErrorKind::NotConnected, "socket closed"));
            return;
        }
        if (!bound_) {
            SocketError error;
            // A send without an earlier bind() takes a port chosen by the system. If that fails,
            // only this send is lost, and the next one tries to bind again.
            if (!bind(0, {}, &error)) {
                notSent(tag, error);
                return;
            }
        }
        sends_.push_back({std::move(data), Udp::endpoint(asio::ip::address_v4(address), port), timeout, tag});
        pumpSends();
    }

    bool beginReceiving(SocketError* error)
    {
        if (closed.load())
            return fail(error, makeSocketError(SocketErrorKind::NotConnected, "socket closed"));
        if (!bound_ && !bind(0, {}, error))
            return false;
        receiving_ = true;
        // While a wait is pending this does nothing more, so repeated calls do not stack up waits.
        // After a short pause the old wait may simply serve again.
        armReceive();
        return true;
    }

    // The pending wait is not cancelled. When it fires, receiveReady() skips its loop and
    // armReceive() does not wait again.
    void pauseReceiving() { receiving_ = false; }

    void close(bool notify, const SocketError& why = {})
    {
        // closed cannot serve as this check: the public close() sets it before this runs, and the
        // clean-up below would then be skipped.
        if (closeDone_)
            return;
        closeDone_ = true;
        closed = true;
        ++epoch_;
        asio::error_code ignored;
        sendTimer_.cancel();
        socket_.close(ignored);
        receiving_ = false;
        waiting_ = false;
        sending_ = false;
        boundPort = 0;
        // A send in progress is still at the front of the queue, so it is reported here too, while
        // its own handler sees an old epoch and stays silent. These reports go to the slot ahead
        // of udpDidClose.
        for (const auto& send : sends_)
            notSent(send.tag, makeSocketError(SocketErrorKind::NotConnected, "socket closed"));
        sends_.clear();
        receiveBackoff_.cancel();
        if (notify)
            slot_->deliver([why](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpDidClose(s, why); });
    }

private:
    struct SendRequest
    {
        std::vector<uint8_t> data;
        Udp::endpoint target;
        double timeout;
        long tag;
    };

    static bool fail(SocketError* error, const SocketError& value)
    {
        // The caller may pass null if it has no use for the reason; the result is false either
        // way, so a failing method can return this call directly.
        if (error)
            *error = value;
        return false;
    }

    bool open(SocketError* error)
    {
        // bind() and enableBroadcast() may come in either order; the first one opens the socket
        // and the other finds it open.
        if (socket_.is_open())
            return true;
        asio::error_code ec;
        openCloseOnExec(socket_, Udp::v4(), ec);
        // receiveReady() reads until the socket would block. On a blocking socket its last
        // receive_from() would hold up the whole I/O thread.
        if (!ec)
            socket_.non_blocking(true, ec);
        if (ec)
            return fail(error, socketErrorFromAsio(ec));
        return true;
    }

    void notSent(long tag, const SocketError& error)
    {
        slot_->deliver(
            [tag, error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpDidNotSend(s, tag, error); });
    }

    void pumpSends()
    {
        if (sending_ || sends_.empty() || closed.load())
            return;
        sending_ = true;
        const uint64_t epoch = epoch_;
        auto self = shared_from_this();
        // The request stays in the deque while it is being sent, and appending further sends does
        // not move it, so the buffer given to asio stays valid.
        SendRequest& request = sends_.front();
        if (request.timeout >= 0) {
            sendTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(request.timeout)));
            sendTimer_.async_wait([self, epoch](const asio::error_code& error) {
                if (error || epoch != self->epoch_ || !self->sending_)
                    return;
                // Cancelling the send makes its handler report the time-out.
                self->sendTimedOut_ = true;
                asio::error_code ignored;
                self->socket_.cancel(ignored);
            });
        }
        socket_.async_send_to(asio::buffer(request.data), request.target,
                              [self, epoch](const asio::error_code& error, size_t) {
                                  if (epoch != self->epoch_)
                                      return;
                                  self->onSent(error);
                              });
    }

    void onSent(const asio::error_code& error)
    {
        sending_ = false;
        sendTimer_.cancel();
        const long tag = sends_.front().tag;
        sends_.pop_front();
        // A send cancelled by the timer comes back as an abort error; the flag turns that into a
        // time-out for the delegate.
        if (sendTimedOut_) {
            sendTimedOut_ = false;
            notSent(tag, makeSocketError(SocketErrorKind::WriteTimeout, "send time-out"));
        } else if (error) {
            notSent(tag, socketErrorFromAsio(error));
        } else {
            slot_->deliver([tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpDidSend(s, tag); });
        }
        pumpSends();
    }

    // Waits for readability rather than reading, so a paused socket leaves its
    // datagrams in the kernel.
    void armReceive()
    {
        if (waiting_ || !receiving_ || closed.load())
            return;
        waiting_ = true;
        const uint64_t epoch = epoch_;
        auto self = shared_from_this();
        socket_.async_wait(Udp::socket::wait_read, [self, epoch](const asio::error_code& error) {
            if (epoch != self->epoch_)
                return;
            self->waiting_ = false;
            // A send time-out cancels everything pending on the socket, this wait included. An
            // abort with the current epoch therefore means waiting again, not a failure.
            if (error == asio::error::operation_aborted) {
                self->armReceive();
                return;
            }
            if (error) {
                VLOG_WARN("udp receive wait failed: {}", error.message());
                self->close(true);
                return;
            }
            self->receiveReady();
        });
    }

    void receiveReady()
    {
        // One wake-up can stand for several datagrams, so the loop reads until none is left.
        // closed is checked each time round because close() may set it from another thread
        // meanwhile.
        while (receiving_ && !closed.load()) {
            Udp::endpoint sender;
            asio::error_code ec;
            const size_t n = socket_.receive_from(asio::buffer(buffer_), sender, 0, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // Finding nothing more to read proves that the socket works, so the run of errors
                // ends here.
                errorRun_ = 0;
                break;
            }
            if (ec) {
                // A stray ICMP error lands here once and the socket stays usable; an error that
                // comes back every time would spin this thread: wait a little longer each time,
                // and give up after a bounded run.
                ++errorRun_;
                if (errorRun_ >= kMaxReceiveErrors) {
                    VLOG_ERROR("udp receive failed {} times in a row ({}); the socket is closed", errorRun_,
                               ec.message());
                    close(true, socketErrorFromAsio(ec));
                    return;
                }
                if (errorRun_ == 1)
                    VLOG_DEBUG("udp receive: {}", ec.message());
                else
                    VLOG_WARN("udp receive failed again ({} in a row): {}", errorRun_, ec.message());
                // A first error is followed by another read straight away, without a pause.
                if (errorRun_ == 1)
                    continue;
                const uint64_t epoch = epoch_;
                auto self = shared_from_this();
                // The pause doubles with the run: errors 2, 3 and 4 give 20, 40 and 80 ms. From
                // the eighth on, 5 << 8 = 1280 is cut to 1000, and the sixteenth error closes the
                // socket above.
                receiveBackoff_.expires_after(
                    std::chrono::milliseconds(std::min(1000, 5 << std::min(errorRun_, 8))));
                receiveBackoff_.async_wait([self, epoch](const asio::error_code& error) {
                    if (!error && epoch == self->epoch_)
                        self->armReceive();
                });
                // Leaves without reaching the armReceive() below, since a wait started now could
                // fire at once and undo the pause.
                return;
            }
            errorRun_ = 0;
            // buffer_ is overwritten by the next receive, so each datagram gets its own copy. One
            // without content is delivered as an empty vector.
            std::vector<uint8_t> data(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
            const std::string host = sender.address().is_v4() ? sender.address().to_string() : std::string();
            const uint16_t port = sender.port();
            slot_->deliver(
                [data = std::move(data), host, port](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
                    d.udpDidReceive(s, data, host, port);
                });
        }
        armReceive();
    }

    // Declared before the socket and timers, which are built from its context and have to be gone
    // before it is released.
    std::shared_ptr<IoService> io_;
    std::shared_ptr<Slot> slot_;
    Udp::socket socket_;
    asio::steady_timer sendTimer_;
    asio::steady_timer receiveBackoff_;
    uint64_t epoch_ = 0;
    bool bound_ = false;
    bool closeDone_ = false;
    bool receiving_ = false;
    bool waiting_ = false;
    bool sending_ = false;
    int errorRun_ = 0; // receive errors in a row
    static constexpr int kMaxReceiveErrors = 16;
    bool sendTimedOut_ = false;
    std::deque<SendRequest> sends_;
    // Larger than the 65507 bytes a UDP datagram can carry over IPv4, so none is cut short.
    std::array<uint8_t, 65536> buffer_{};
};

class AsyncUdpSocketImpl final : public AsyncUdpSocket
{
public:
    AsyncUdpSocketImpl(AsyncUdpSocketDelegate* delegate, DispatchQueue* queue)
        : io_(IoService::shared()), slot_(std::make_shared<Slot>(delegate, queue)),
          core_(std::make_shared<UdpCore>(io_, slot_))
    {}

    ~AsyncUdpSocketImpl() override
    {
        // close(false) still hands the unsent datagrams to the slot; retiring it first keeps those
        // reports from an object being destroyed.
        slot_->retire();
        asio::post(io_->context(), [core = std::move(core_)] { core->close(false); });
    }

    void attach(const std::shared_ptr<AsyncUdpSocket>& self) { slot_->setOwner(self); }

    void setDelegate(AsyncUdpSocketDelegate* delegate) override { slot_->setDelegate(delegate); }

    bool bind(uint16_t port, SocketError* error, const std::string& host) override
    {
        bool ok = false;
        SocketError result;
        // The lambda fills locals by reference, so this relies on runSync() returning only after
        // the lambda has run.
        io_->runSync([&] { ok = core_->bind(port, host, &result); });
        if (!ok && error)
            *error = result;
        return ok;
    }

    bool enableBroadcast(bool enable, SocketError* error) override
    {
        bool ok = false;
        SocketError result;
        io_->runSync([&] { ok = core_->enableBroadcast(enable, &result); });
        if (!ok && error)
            *error = result;
        return ok;
    }

    void sendTo(std::vector<uint8_t> data, const std::string& host, uint16_t port, double timeout,
                long tag) override
    {
        const auto address = parseDottedIPv4(host);
        if (!address) {
            const SocketError error =
                makeSocketError(SocketErrorKind::InvalidAddress, "not a dotted IPv4 address");
            // A bad address never enters the send queue, so this report can overtake those of
            // sends made earlier.
            slot_->deliver([tag, error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
                d.udpDidNotSend(s, tag, error);
            });
            return;
        }
        asio::post(io_->context(),
                   [core = core_, data = std::move(data), a = *address, port, timeout, tag]() mutable {
                       core->enqueueSend(std::move(data), a, port, timeout, tag);
                   });
    }

    bool beginReceiving(SocketError* error) override
    {
        bool ok = false;
        SocketError result;
        io_->runSync([&] { ok = core_->beginReceiving(&result); });
        if (!ok && error)
            *error = result;
        return ok;
    }

    void pauseReceiving() override
    {
        asio::post(io_->context(), [core = core_] { core->pauseReceiving(); });
    }

    void close() override
    {
        // Set before the post, so isClosed() is true at once and sends that are posted but have
        // not run yet are refused. A second close() is stopped by closeDone_ in the core.
        core_->closed = true;
        asio::post(io_->context(), [core = core_] { core->close(true); });
    }

    bool isClosed() const override { return core_->closed.load(); }
    uint16_t localPort() const override { return core_->boundPort.load(); }

private:
    std::shared_ptr<IoService> io_;
    std::shared_ptr<Slot> slot_;
    std::shared_ptr<UdpCore> core_;
};

} // namespace

std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(AsyncUdpSocketDelegate* delegate, DispatchQueue* queue)
{
    auto socket = std::make_shared<AsyncUdpSocketImpl>(delegate, queue);
    // Has to follow make_shared, as the constructor has no shared_ptr to itself to hand over.
    socket->attach(socket);
    return socket;
}
