/*
 * Runs a TCP client connection on the I/O thread and tells the delegate of its progress through a
 * slot. The public object checks arguments and state, then posts the work; TcpCore owns the
 * socket, timers and queues. A successful connect starts the background read and pumps both
 * queues, and completions pump again until finish() ends the connection. Both threads share the
 * atomics and, under stateMutex, the ticket that ties a disconnect to the connect before it.
 * Posted calls must run in order, since a reconnect relies on the earlier close having run.
 */
#include "Platform/AsyncSocket.h"

#include "Platform/DelegateSlot.h"
#include "Platform/IoService.h"
#include "Platform/Log.h"

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <deque>
#include <mutex>

namespace {

using Tcp = asio::ip::tcp;
using Slot = DelegateSlot<AsyncSocket, AsyncSocketDelegate>;

// Bytes kept from the peer while no read asks for them; past this the socket stops
// reading and the kernel's buffer applies back-pressure.
constexpr size_t kMaxBufferedBytes = 4 * 1024 * 1024;

// Idle lasts until the first accepted connect(); after that the state moves among the other three
// and never returns to it.
enum class State
{
    Idle,
    Connecting,
    Connected,
    Disconnected
};

std::atomic<bool> g_noDelayFails{false};

std::chrono::steady_clock::duration secondsToDuration(double seconds)
{
    // The cast drops what is finer than the clock's tick: on a nanosecond clock 1.5 seconds become
    // 1500000000 ticks.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// The connection itself. Lives on the I/O thread: every member below the atomics is
// touched only there. Handlers hold it alive, so the public object may go at any time.
class TcpCore : public std::enable_shared_from_this<TcpCore>
{
public:
    // The socket and timers are built from io_, not from the argument, which has been moved from
    // by then. This relies on io_ being declared before them.
    TcpCore(std::shared_ptr<IoService> io, std::shared_ptr<Slot> slot)
        : io_(std::move(io)), slot_(std::move(slot)), socket_(io_->context()), connectTimer_(io_->context()),
          readTimer_(io_->context()), writeTimer_(io_->context())
    {}

    // Written by connect() on the caller's thread and by finish() on the I/O thread, both under
    // stateMutex, so a close that runs late never marks a newer connect as disconnected.
    std::atomic<State> state{State::Idle};
    std::mutex stateMutex;
    uint64_t requestedTicket = 0; // the last connect() accepted (under stateMutex)
    // Counts a write from writeData() until it is sent, refused or dropped, including one still on
    // its way to the I/O thread.
    std::atomic<int> pendingWrites{0};
    std::atomic<uint16_t> peerPort{0};
    std::atomic<uint16_t> ownPort{0};
    // Set by closeAfterWrites() and cleared by the next accepted connect(). While it is set, new
    // reads and writes are refused.
    std::atomic<bool> closingAfterWrites{false};
    std::atomic<bool> noDelay{false};

    std::string peerHost() const
    {
        std::lock_guard<std::mutex> lock(hostMutex_);
        return peerHost_;
    }

    // The connection of this ticket (the connect() that asked for it).
    uint64_t currentTicket() const { return currentTicket_; }

    void startConnect(uint32_t address, uint16_t port, double timeout, uint64_t ticket)
    {
        {
            // A connect() that came after this one has the say.
            std::lock_guard<std::mutex> lock(stateMutex);
            if (ticket != requestedTicket)
                return;
        }
        // Handlers of an earlier connection hold an older epoch and return without touching the
        // new one.
        ++epoch_;
        currentTicket_ = ticket;
        live_ = true;
        // A readData() made after connect() is posted behind this call, so the clear does not
        // reach it. writes_ is left alone: a write accepted while idle goes out once the
        // connection is up.
        reads_.clear();
        inbuf_.clear();
        eof_ = false;
        backgroundReading_ = false;
        asio::error_code ec;
        socket_ = Tcp::socket(io_->context());
        openCloseOnExec(socket_, Tcp::v4(), ec);
        if (ec) {
            // live_ is already true, so this failure is reported like any later one.
            finish(socketErrorFromAsio(ec), true);
            return;
        }
        const uint64_t epoch = epoch_;
        auto self = shared_from_this();
        const Tcp::endpoint endpoint(asio::ip::address_v4(address), port);
        socket_.async_connect(endpoint, [self, epoch, port](const asio::error_code& error) {
            if (epoch != self->epoch_)
                return;
            self->onConnect(error, port);
        });
        if (timeout >= 0) {
            connectTimer_.expires_after(secondsToDuration(timeout));
            connectTimer_.async_wait([self, epoch](const asio::error_code& error) {
                // A timer that expired just before its cancel() still runs without an error; the
                // state check keeps it from closing a connection that has just succeeded.
                if (error || epoch != self->epoch_ || self->state.load() != State::Connecting)
                    return;
                self->finish(makeSocketError(SocketErrorKind::ConnectTimeout, "connect time-out"), true);
            });
        }
    }

    void enqueueRead(double timeout, long tag)
    {
        if (!acceptsRequests())
            return;
        reads_.push_back({timeout, tag, ++readSequence_});
        pumpReads();
    }

    void enqueueWrite(std::vector<uint8_t> data, double timeout, long tag)
    {
        if (!acceptsRequests()) {
            // Takes back the count added by writeData(), since this write never enters the queue.
            pendingWrites.fetch_sub(1);
            return;
        }
        writes_.push_back({std::move(data), timeout, tag});
        pumpWrites();
    }

    void closeAfterWrites()
    {
        const State current = state.load();
        if (current != State::Connecting && current != State::Connected)
            return;
        closingAfterWrites = true;
        // Reads are given up at once, but queued writes still go out: with two left, the second
        // onWritten() calls finish(). If the connect is still under way, they wait for it first.
        reads_.clear();
        if (writes_.empty())
            finish({}, true);
    }

    // Ends the connection. Reports it once, unless the owner is gone.
    void finish(const SocketError& error, bool notify)
    {
        // There is no connection to end or report, but writes queued while idle still have to be
        // dropped and uncounted.
        if (!live_) {
            dropQueues();
            return;
        }
        live_ = false;
        // Closing makes the pending handlers run with an abort error; the new epoch makes them
        // return instead of ending the connection a second time.
        ++epoch_;
        asio::error_code ignored;
        connectTimer_.cancel();
        readTimer_.cancel();
        writeTimer_.cancel();
        socket_.close(ignored);
        dropQueues();
        inbuf_.clear();
        eof_ = false;
        backgroundReading_ = false;
        writing_ = false;
        {
            std::lock_guard<std::mutex> lock(hostMutex_);
            peerHost_.clear();
        }
        peerPort = 0;
        ownPort = 0;
        noDelay = false;
        {
            // A later connect() is queued behind this close: it is what the state tells.
            std::lock_guard<std::mutex> lock(stateMutex);
            // With ticket 1 closing and ticket 2 already accepted, the state stays Connecting.
            // Disconnected would let a third connect() through and make writeData() drop data
            // meant for ticket 2.
            state = requestedTicket == currentTicket_ ? State::Disconnected : State::Connecting;
        }
        if (error.isError())
            VLOG_DEBUG("socket closed: {} ({})", socketErrorKindName(error.kind), error.message);
        if (notify)
            slot_->deliver(
                [error](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidDisconnect(s, error); });
    }

private:
    struct ReadRequest
    {
        double timeout;
        long tag;
        uint64_t sequence;
    };
    struct WriteRequest
    {
        std::vector<uint8_t> data;
        double timeout;
        long tag;
    };

    bool acceptsRequests() const
    {
        // Requests are taken before the connection is up as well; the pump methods leave them
        // queued until the state is Connected.
        const State current = state.load();
        return (current == State::Idle || current == State::Connecting || current == State::Connected) &&
               !closingAfterWrites.load();
    }

    void dropQueues()
    {
        reads_.clear();
        // The size has to be read before the clear, so that the count falls by exactly the writes
        // dropped here.
        pendingWrites.fetch_sub(static_cast<int>(writes_.size()));
        writes_.clear();
    }

    void onConnect(const asio::error_code& error, uint16_t port)
    {
        if (state.load() != State::Connecting)
            return;
        connectTimer_.cancel();
        if (error) {
            finish(socketErrorFromAsio(error), true);
            return;
        }
        asio::error_code ec;
        socket_.set_option(Tcp::no_delay(true), ec);
        // This changes only the reported result; the option itself has already been applied to the
        // socket.
        if (g_noDelayFails.load())
            ec = asio::error::operation_not_supported;
        noDelay = !ec;
        if (ec)
            VLOG_WARN("TCP no-delay cannot be switched on: {}", ec.message());
        const auto remote = socket_.remote_endpoint(ec);
        const std::string host = ec ? std::string() : remote.address().to_string();
        const auto local = socket_.local_endpoint(ec);
        ownPort = ec ? 0 : local.port();
        peerPort = port;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // Superseded by a later connect(): the close queued before it ends this one.
            if (requestedTicket != currentTicket_)
                return;
            state = State::Connected;
        }
        {
            std::lock_guard<std::mutex> lock(hostMutex_);
            peerHost_ = host;
        }
        slot_->deliver(
            [host, port](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidConnect(s, host, port); });
        // These three return at once unless the state is Connected, so they must follow the change
        // above. They take up whatever was queued while connecting.
        startBackgroundRead();
        pumpReads();
        pumpWrites();
    }

    // Keeps one read in the kernel at all times, so a close or reset is seen even
    // while the program asks for nothing.
    void startBackgroundRead()
    {
        // One read at a time, as chunk_ is its only target. The limit is checked before reading,
        // so the buffer can pass it by less than one chunk: at 4194303 bytes another read of up to
        // 65536 is started and may leave 4259839.
        if (backgroundReading_ || eof_ || state.load() != State::Connected ||
            inbuf_.size() >= kMaxBufferedBytes)
            return;
        backgroundReading_ = true;
        const uint64_t epoch = epoch_;
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_), [self, epoch](const asio::error_code& error, size_t n) {
            if (epoch != self->epoch_)
                return;
            self->backgroundReading_ = false;
            self->onBytes(error, n);
        });
    }

    void onBytes(const asio::error_code& error, size_t n)
    {
        if (n > 0)
            inbuf_.insert(inbuf_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
        if (error == asio::error::eof) {
            // The end of the stream does not close the connection yet: pumpReads() first lets the
            // buffered bytes be read. With any other error finish() discards them.
            eof_ = true;
        } else if (error) {
            finish(socketErrorFromAsio(error), true);
            return;
        }
        pumpReads();
        if (state.load() == State::Connected)
            startBackgroundRead();
    }

    // Hands buffered bytes to a waiting read, ends the connection once the peer has closed and the
    // buffer is empty, then arms the time-out of the read now in front. It runs after the connect,
    // after arriving bytes and after each new read, so it often finds only part of this to do.
    void pumpReads()
    {
        if (state.load() != State::Connected)
            return;
        // One read takes the whole buffer: with 300 bytes and two reads waiting, the first gets
        // all 300 and the second stays queued.
        while (!reads_.empty() && !inbuf_.empty()) {
            const ReadRequest request = reads_.front();
            reads_.pop_front();
            readTimer_.cancel();
            // 0 stands for no armed read, which works because sequence numbers start at 1.
            armedReadSequence_ = 0;
            std::vector<uint8_t> data;
            data.swap(inbuf_);
            const long tag = request.tag;
            slot_->deliver([data = std::move(data), tag](AsyncSocketDelegate& d, AsyncSocket& s) {
                d.socketDidRead(s, data, tag);
            });
        }
        // If bytes are left and no read is waiting, the close is held back until a later read has
        // taken them.
        if (eof_ && inbuf_.empty()) {
            finish(makeSocketError(SocketErrorKind::ClosedByPeer, "closed by peer"), true);
            return;
        }
        // Reading stops when the buffer is full, so it has to be started again after a read has
        // emptied it.
        startBackgroundRead();
        // The time-out runs from the moment a read reaches the front, not from the readData()
        // call. The sequence check arms it once per read; without it, every arriving request would
        // restart the clock.
        if (!reads_.empty() && armedReadSequence_ != reads_.front().sequence) {
            const ReadRequest& request = reads_.front();
            armedReadSequence_ = request.sequence;
            if (request.timeout >= 0) {
                const uint64_t epoch = epoch_;
                const uint64_t sequence = request.sequence;
                auto self = shared_from_this();
                readTimer_.expires_after(secondsToDuration(request.timeout));
                readTimer_.async_wait([self, epoch, sequence](const asio::error_code& error) {
                    // cancel() cannot recall a handler that is already queued as expired. The
                    // sequence check stops such a handler from timing out the next read.
                    if (error || epoch != self->epoch_ || self->reads_.empty() ||
                        self->reads_.front().sequence != sequence)
                        return;
                    self->finish(makeSocketError(SocketErrorKind::ReadTimeout, "read time-out"), true);
                });
            }
        }
    }

    void pumpWrites()
    {
        // async_write may need several partial writes, so a second one started before the first is
        // done could mix their bytes. writing_ prevents that.
        if (state.load() != State::Connected || writing_ || writes_.empty())
            return;
        writing_ = true;
        const uint64_t epoch = epoch_;
        auto self = shared_from_this();
        const WriteRequest& request = writes_.front();
        if (request.timeout >= 0) {
            writeTimer_.expires_after(secondsToDuration(request.timeout));
            writeTimer_.async_wait([self, epoch](const asio::error_code& error) {
                if (error || epoch != self->epoch_ || !self->writing_)
                    return;
                self->finish(makeSocketError(SocketErrorKind::WriteTimeout, "write time-out"), true);
            });
        }
        // The buffer points into the front request. Appending to a deque leaves references to its
        // elements valid, so more writes may be queued while this one is in flight.
        asio::async_write(socket_, asio::buffer(request.data),
                          [self, epoch](const asio::error_code& error, size_t) {
                              if (epoch != self->epoch_)
                                  return;
                              self->onWritten(error);
                          });
    }

    void onWritten(const asio::error_code& error)
    {
        writing_ = false;
        writeTimer_.cancel();
        if (error) {
            finish(socketErrorFromAsio(error), true);
            return;
        }
        const long tag = writes_.front().tag;
        writes_.pop_front();
        pendingWrites.fetch_sub(1);
        slot_->deliver([tag](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidWrite(s, tag); });
        // No new write is let in once closingAfterWrites is set, so an empty queue means that the
        // requested close can now happen.
        if (writes_.empty() && closingAfterWrites.load()) {
            finish({}, true);
            return;
        }
        pumpWrites();
    }

    // Declared ahead of the socket and timers so that it is released after them, as they use its
    // context.
    std::shared_ptr<IoService> io_;
    std::shared_ptr<Slot> slot_;
    Tcp::socket socket_;
    asio::steady_timer connectTimer_;
    asio::steady_timer readTimer_;
    asio::steady_timer writeTimer_;
    uint64_t epoch_ = 0; // bumped by every connect and close: stale handlers see a different one
    uint64_t currentTicket_ = 0;
    bool live_ = false; // from the start of a connect until its finish
    std::deque<ReadRequest> reads_;
    uint64_t readSequence_ = 0;
    uint64_t armedReadSequence_ = 0;
    std::deque<WriteRequest> writes_;
    bool writing_ = false;
    std::vector<uint8_t> inbuf_;
    std::array<uint8_t, 65536> chunk_{};
    bool backgroundReading_ = false;
    bool eof_ = false;
    // Guards peerHost_ alone, which connectedHost() reads from the caller's thread while the I/O
    // thread may be changing it.
    mutable std::mutex hostMutex_;
    std::string peerHost_;
};

class AsyncSocketImpl final : public AsyncSocket
{
public:
    AsyncSocketImpl(AsyncSocketDelegate* delegate, DispatchQueue* queue)
        : io_(IoService::shared()), slot_(std::make_shared<Slot>(delegate, queue)),
          core_(std::make_shared<TcpCore>(io_, slot_))
    {}

    ~AsyncSocketImpl() override
    {
        // The core may still complete work before the posted finish() runs, and that must not call
        // back for an object being destroyed, so the slot is retired first.
        slot_->retire();
        // The core ends on the I/O thread, after its last handler.
        asio::post(io_->context(), [core = std::move(core_)] { core->finish({}, false); });
    }

    void attach(const std::shared_ptr<AsyncSocket>& self) { slot_->setOwner(self); }

    void setDelegate(AsyncSocketDelegate* delegate) override { slot_->setDelegate(delegate); }
    AsyncSocketDelegate* delegate() const override { return slot_->delegate(); }

    bool connect(const std::string& host, uint16_t port, double timeout, SocketError* error) override
    {
        const auto address = parseDottedIPv4(host);
        if (!address) {
            if (error)
                *error = makeSocketError(SocketErrorKind::InvalidAddress, "not a dotted IPv4 address");
            return false;
        }
        uint64_t ticket = 0;
        {
            // A disconnect() asked for since the last connect counts as done: it is queued on
            // the I/O thread ahead of this connect.
            std::lock_guard<std::mutex> lock(core_->stateMutex);
            const State current = core_->state.load();
            if (current != State::Idle && current != State::Disconnected && !closeRequested_) {
                if (error)
                    *error = makeSocketError(SocketErrorKind::Other, "already connected or connecting");
                return false;
            }
            closeRequested_ = false;
            ticket = ++core_->requestedTicket;
            // Set here rather than on the I/O thread, so a second connect() is refused at once,
            // even before startConnect() has run.
            core_->state = State::Connecting;
            core_->closingAfterWrites = false;
        }
        asio::post(io_->context(), [core = core_, a = *address, port, timeout, ticket] {
            core->startConnect(a, port, timeout, ticket);
        });
        // True means that the attempt was accepted, not that it succeeded.
        return true;
    }

    void readData(double timeout, long tag) override
    {
        asio::post(io_->context(), [core = core_, timeout, tag] { core->enqueueRead(timeout, tag); });
    }

    void writeData(std::vector<uint8_t> data, double timeout, long tag) override
    {
        // A closed connection drops writes quietly.
        if (core_->state.load() == State::Disconnected || core_->closingAfterWrites.load())
            return;
        // Counted before the post, so enqueueWrite() cannot take away a count that has not been
        // added yet.
        core_->pendingWrites.fetch_add(1);
        asio::post(io_->context(), [core = core_, data = std::move(data), timeout, tag]() mutable {
            core->enqueueWrite(std::move(data), timeout, tag);
        });
    }

    void disconnect() override
    {
        // Ends the connection of the connect() before it, never one asked for later.
        uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> lock(core_->stateMutex);
            const State current = core_->state.load();
            // Only the wish is noted here; finish() changes the state, so isConnected() can stay
            // true for a moment after this call.
            if (current == State::Connecting || current == State::Connected)
                closeRequested_ = true;
            ticket = core_->requestedTicket;
        }
        asio::post(io_->context(), [core = core_, ticket] {
            // The tickets differ when startConnect() skipped ticket 1 because ticket 2 had been
            // asked for; then there is no connection of ticket 1 to end.
            if (core->currentTicket() == ticket)
                core->finish({}, true);
        });
    }

    void disconnectAfterWriting() override
    {
        // Runs behind the writeData() calls made earlier on this thread, so their data is already
        // queued when closeAfterWrites() looks.
        asio::post(io_->context(), [core = core_] { core->closeAfterWrites(); });
    }

    bool isConnected() const override { return core_->state.load() == State::Connected; }
    bool isDisconnected() const override
    {
        const State current = core_->state.load();
        // While connecting, both this and isConnected() are false.
        return current == State::Idle || current == State::Disconnected;
    }
    std::string connectedHost() const override { return core_->peerHost(); }
    uint16_t connectedPort() const override { return core_->peerPort.load(); }
    uint16_t localPort() const override { return core_->ownPort.load(); }
    bool isNoDelay() const override { return core_->noDelay.load(); }

    void setUserData(int64_t value) override { userData_.store(value); }
    int64_t userData() const override { return userData_.load(); }
    int queuedWriteCount() const override
    {
        const int pending = core_->pendingWrites.load();
        // One write counts as the one in progress: 3 pending give 2, while 1 or 0 give 0.
        return pending > 1 ? pending - 1 : 0;
    }

private:
    std::shared_ptr<IoService> io_;
    std::shared_ptr<Slot> slot_;
    std::shared_ptr<TcpCore> core_;
    std::atomic<int64_t> userData_{0};
    bool closeRequested_ = false; // under core_->stateMutex
};

} // namespace

void AsyncSocket::setNoDelayFailsForTesting(bool fails)
{
    g_noDelayFails = fails;
}

std::shared_ptr<AsyncSocket> AsyncSocket::create(AsyncSocketDelegate* delegate, DispatchQueue* queue)
{
    auto socket = std::make_shared<AsyncSocketImpl>(delegate, queue);
    // The slot takes a shared_ptr to the socket, which does not exist until make_shared has
    // returned, so the constructor cannot do this.
    socket->attach(socket);
    return socket;
}
