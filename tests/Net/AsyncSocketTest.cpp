/*
 * Checks the TCP and UDP sockets against real peers on loopback, mostly Python scripts that each
 * play one scenario. A test starts a call, then runs the main loop until a recording delegate has
 * seen the expected callback, because results are posted to a queue and not delivered from inside
 * the call. Peers report what they saw as printed lines, so both ends of a connection can be
 * compared. Where something must not happen, the loop runs a little longer before the check, so
 * that a late callback would still be counted.
 */
#include "Platform/AsyncSocket.h"

#include "Platform/AsyncUdpSocket.h"
#include "Platform/DispatchQueue.h"
#include "Platform/IoService.h"
#include "PythonPeer.h"
#include "support/MainLoop.h"

#include <QProcess>
#include <arpa/inet.h>
#include <asio/post.hpp>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::runMainLoopFor;
using testsupport::runMainLoopUntil;

namespace {

// Takes the bytes as they are, zeros included, so binary data can be compared as a string.
std::string text(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

// Records every callback; optionally asks for the next read after each one.
struct Recorder : AsyncSocketDelegate
{
    // These fields need no lock: the callbacks come through the main queue, which the test runs on
    // its own thread with runMainLoopFor and runMainLoopUntil.
    bool connected = false;
    std::string connectedHost;
    std::vector<std::string> reads;
    std::vector<long> readTags;
    std::vector<long> writeTags;
    int disconnects = 0;
    SocketError error;
    // When set, socketDidRead asks for the next read with the same tag and with readTimeout, so
    // one read is always pending until the connection ends.
    bool keepReading = false;
    // In seconds; -1 is used throughout for a read that may wait without limit.
    double readTimeout = -1;

    void socketDidConnect(AsyncSocket&, const std::string& host, uint16_t) override
    {
        connected = true;
        connectedHost = host;
    }
    void socketDidRead(AsyncSocket& sock, const std::vector<uint8_t>& data, long tag) override
    {
        reads.push_back(text(data));
        readTags.push_back(tag);
        if (keepReading)
            sock.readData(readTimeout, tag);
    }
    void socketDidWrite(AsyncSocket&, long tag) override { writeTags.push_back(tag); }
    void socketDidDisconnect(AsyncSocket&, const SocketError& e) override
    {
        ++disconnects;
        error = e;
    }
    // TCP keeps no message borders, so one answer may be spread over several reads. Joining them
    // gives a result that does not depend on where the pieces were cut.
    std::string allRead() const
    {
        std::string all;
        for (const auto& r : reads)
            all += r;
        return all;
    }
};

TEST(AsyncSocket, OneAnswerArrivingInPiecesComesInSeveralReads)
{
    PythonPeer peer("loopback_server.py", {"pieces"});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    rec.keepReading = true;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
    // The connection is not up yet: connect only starts it. The write and the read are queued and
    // carried out once it stands.
    sock->writeData(std::string("getServerInfo\r\n1\r\n\r\n"), -1, 0);
    sock->readData(-1, 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.allRead() == "name:Room 1\r\n"; }, 5s)) << rec.allRead();
    EXPECT_TRUE(rec.connected);
    EXPECT_EQ(rec.connectedHost, "127.0.0.1");
    EXPECT_EQ(sock->connectedHost(), "127.0.0.1");
    EXPECT_EQ(sock->connectedPort(), peer.port());
    EXPECT_NE(sock->localPort(), 0);
    EXPECT_GE(rec.reads.size(), 2u); // the peer paused between the pieces
    for (long tag : rec.readTags)
        EXPECT_EQ(tag, 0);
    EXPECT_EQ(rec.writeTags, std::vector<long>{0});
    // The script prints a bar for each line end, so the three in the request give
    // "getServerInfo|1||".
    EXPECT_EQ(peer.waitForLine("REQUEST").toStdString(), "REQUEST getServerInfo|1||");
    EXPECT_EQ(rec.disconnects, 0);
}

TEST(AsyncSocket, AnswersThatArrivedWhileNoReadWasPendingComeInOneRead)
{
    PythonPeer peer("loopback_server.py", {"batch"});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
    sock->writeData(std::string("GETPASSWORDCONFIG\r\nvorlix\r\n\r\n"), -1, 7);
    // Waits until the peer has sent everything, so that the empty result below cannot come from
    // asking too early.
    ASSERT_FALSE(peer.waitForLine("SENT").isEmpty());
    runMainLoopFor(300ms);
    EXPECT_TRUE(rec.reads.empty()); // nothing asked for yet: the bytes wait
    sock->readData(-1, 3);
    ASSERT_TRUE(runMainLoopUntil([&] { return !rec.reads.empty(); }, 3s));
    ASSERT_EQ(rec.reads.size(), 1u);
    // Both answers come in a single read, since a read takes what has gathered. Code that uses the
    // socket has to split the lines itself.
    EXPECT_EQ(rec.reads[0], "configed password\r\n{\"name\":\"Room 1\",\"feature\":\"100\"}\r\n");
    // Reads and writes carry their own tags: 3 belongs to the read and 7 to the write.
    EXPECT_EQ(rec.readTags[0], 3);
    EXPECT_EQ(rec.writeTags, std::vector<long>{7});
}

// One way for a connection to end. The timeouts are in seconds, with -1 for no limit.
struct EndCase
{
    const char* name;
    const char* scenario;
    double connectTimeout;
    double readTimeout;
    double writeTimeout;
    // Below 100 the test adds an empty line after the data; a large value is there to fill the
    // socket buffers.
    size_t writeBytes;
    bool expectConnected;
    // The test passes if the reported kind is one of these, which leaves room for an end whose
    // cause depends on timing.
    std::vector<SocketErrorKind> acceptable;
};

// gtest names the case by this instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class AsyncSocketEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(AsyncSocketEnd, ReportsWhyTheConnectionEnded)
{
    const EndCase& c = GetParam();
    PythonPeer peer("loopback_server.py", {c.scenario});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    // In the close scenario the first read takes "bye". Another one must then be pending to run
    // into the end of the stream.
    rec.keepReading = true;
    rec.readTimeout = c.readTimeout;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), c.connectTimeout));
    // Queued before the result of the connect is known, so the refused and timed out cases also
    // show that pending writes do not add reports of their own.
    sock->writeData(std::vector<uint8_t>(c.writeBytes, 'x'), c.writeTimeout, 1);
    if (c.writeBytes < 100)
        sock->writeData(std::string("\r\n\r\n"), c.writeTimeout, 1);
    sock->readData(c.readTimeout, 2);
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.disconnects > 0; }, 10s));
    // Runs on after the first report, so that a second one for the same end would be counted.
    runMainLoopFor(200ms);
    EXPECT_EQ(rec.disconnects, 1);
    EXPECT_EQ(rec.connected, c.expectConnected);
    bool matched = false;
    for (SocketErrorKind kind : c.acceptable)
        matched = matched || rec.error.kind == kind;
    EXPECT_TRUE(matched) << socketErrorKindName(rec.error.kind) << " " << rec.error.message;
    EXPECT_TRUE(sock->isDisconnected());
    EXPECT_FALSE(sock->isConnected());
    if (std::string(c.scenario) == "close") {
        EXPECT_EQ(rec.allRead(), "bye\r\n"); // the data before the close is delivered first
    }
}

// Each timeout case shortens just the limit it is about: 0.5 s to connect, 0.4 s to read, 0.5 s to
// write. The write case sends 64 << 20, or 67108864 bytes, far more than the buffers are meant to
// take from a peer that has stopped reading.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AsyncSocketEnd,
    ::testing::Values(
        EndCase{"Refused", "refused", 3.0, -1, -1, 4, false, {SocketErrorKind::ConnectionRefused}},
        EndCase{"ConnectTimeout", "backlog", 0.5, -1, -1, 4, false, {SocketErrorKind::ConnectTimeout}},
        EndCase{"ReadTimeout", "silent", 3.0, 0.4, -1, 4, true, {SocketErrorKind::ReadTimeout}},
        EndCase{"WriteTimeout", "stall", 3.0, -1, 0.5, 64 << 20, true, {SocketErrorKind::WriteTimeout}},
        EndCase{"ClosedByPeer", "close", 3.0, -1, -1, 4, true, {SocketErrorKind::ClosedByPeer}},
        // A write racing the reset may see the broken pipe first; neither may raise SIGPIPE.
        EndCase{"Reset",
                "reset",
                3.0,
                -1,
                -1,
                4,
                true,
                {SocketErrorKind::ConnectionReset, SocketErrorKind::BrokenPipe}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsyncSocket, WritesToAPeerThatStopsReadingQueueUpAndDrainLater)
{
    PythonPeer peer("loopback_server.py", {"stall"});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.connected; }, 3s));
    // 32 writes of 1 MiB make 33554432 bytes. The kernel may take the first few, but not all of
    // them, while the peer is not reading.
    constexpr int kWrites = 32;
    constexpr size_t kChunk = 1 << 20;
    for (int i = 0; i < kWrites; ++i)
        sock->writeData(std::vector<uint8_t>(kChunk, 'a' + i), -1, 100 + i);
    runMainLoopFor(500ms);
    // Read from another thread, as a capture queue does before it encodes a frame.
    std::atomic<int> seenElsewhere{-1};
    // Joined at once, so the value is ready before it is compared. The count must match the one
    // read on this thread, as nothing moves while the peer stalls.
    std::thread([&] { seenElsewhere = sock->queuedWriteCount(); }).join();
    const int stalled = sock->queuedWriteCount();
    EXPECT_GE(stalled, 1);
    EXPECT_LE(stalled, kWrites - 1); // one is always the write in progress
    EXPECT_EQ(seenElsewhere.load(), stalled);
    // At least one write must still be unfinished, or the peer did not stall and the test would
    // prove nothing.
    EXPECT_LT(rec.writeTags.size(), static_cast<size_t>(kWrites));

    peer.writeLine("drain");
    ASSERT_EQ(peer.waitForLine("STALLED").toStdString(), "STALLED drain");
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.writeTags.size() == kWrites; }, 10s))
        << rec.writeTags.size() << " written, " << sock->queuedWriteCount() << " queued, " << rec.disconnects
        << " " << peer.waitForLine("RECEIVED", 100ms).toStdString();
    EXPECT_EQ(sock->queuedWriteCount(), 0);
    for (int i = 0; i < kWrites; ++i)
        EXPECT_EQ(rec.writeTags[i], 100 + i);
    // Closes only after the queue is empty, so the peer must count every byte before it sees the
    // end.
    sock->disconnectAfterWriting();
    EXPECT_EQ(peer.waitForLine("RECEIVED", 10s).toStdString(),
              "RECEIVED " + std::to_string(kWrites * kChunk));
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.disconnects == 1; }, 3s));
    // A close asked for by this side is reported like any other end, but with no error.
    EXPECT_EQ(rec.error.kind, SocketErrorKind::None);
}

TEST(AsyncSocket, NoCompletionInFlightReachesAClearedOrReplacedDelegate)
{
    PythonPeer peer("loopback_server.py", {"echo"});
    ASSERT_TRUE(peer.started());
    Recorder first;
    auto sock = AsyncSocket::create(&first);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
    ASSERT_TRUE(runMainLoopUntil([&] { return first.connected; }, 3s));

    // The echo and its completions are posted to the main queue while it is blocked here.
    sock->writeData(std::string("one"), -1, 1);
    sock->readData(-1, 1);
    // A plain sleep, not the main loop: the I/O thread goes on working while nothing that it posts
    // can be delivered.
    std::this_thread::sleep_for(300ms);
    sock->setDelegate(nullptr);
    EXPECT_EQ(sock->delegate(), nullptr);
    runMainLoopFor(300ms);
    EXPECT_TRUE(first.reads.empty());
    EXPECT_TRUE(first.writeTags.empty());

    Recorder second;
    // The first recorder is back before the second exchange starts, so these results are meant for
    // it when the swap happens.
    sock->setDelegate(&first);
    sock->writeData(std::string("two"), -1, 2);
    sock->readData(-1, 2);
    std::this_thread::sleep_for(300ms);
    sock->setDelegate(&second);
    runMainLoopFor(300ms);
    EXPECT_TRUE(first.reads.empty());
    EXPECT_TRUE(second.reads.empty()); // posted for the first delegate, so dropped

    sock->writeData(std::string("three"), -1, 3);
    sock->readData(-1, 3);
    ASSERT_TRUE(runMainLoopUntil([&] { return !second.reads.empty(); }, 3s));
    // Exactly "three": the earlier echoes were taken off the stream by the dropped reads and are
    // not handed over later.
    EXPECT_EQ(second.reads[0], "three");
    EXPECT_EQ(second.readTags[0], 3);
    EXPECT_TRUE(first.reads.empty());
}

TEST(AsyncSocket, DroppingTheSocketWithIoPendingClosesItQuietly)
{
    PythonPeer peer("loopback_server.py", {"hold"});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.connected; }, 3s));
    sock->readData(-1, 0);
    sock->writeData(std::vector<uint8_t>(1 << 20, 'z'), -1, 0);
    // Gives up the test's reference while a read and a write of 1 MiB are pending. They must not
    // keep the connection open, and the delegate hears nothing, not even of a disconnect.
    sock.reset();
    EXPECT_FALSE(peer.waitForLine("EOF").isEmpty());
    runMainLoopFor(200ms);
    EXPECT_EQ(rec.disconnects, 0);
    EXPECT_TRUE(rec.reads.empty());
}

TEST(AsyncSocket, ClosesAtOnceAndDropsLaterWritesQuietly)
{
    PythonPeer peer("loopback_server.py", {"hold"});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    sock->setUserData(1);
    ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.connected; }, 3s));
    EXPECT_TRUE(sock->isConnected());
    SocketError again;
    // A socket that is connected refuses another connect, and the checks that follow show the
    // existing connection is left as it was.
    EXPECT_FALSE(sock->connect("127.0.0.1", peer.port(), 3.0, &again));
    sock->disconnect();
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.disconnects == 1; }, 3s));
    EXPECT_EQ(rec.error.kind, SocketErrorKind::None);
    // A write after the close is dropped: it is not queued, gets no callback and causes no second
    // disconnect report.
    sock->writeData(std::string("late"), -1, 9);
    EXPECT_EQ(sock->queuedWriteCount(), 0);
    runMainLoopFor(200ms);
    EXPECT_TRUE(rec.writeTags.empty());
    EXPECT_EQ(rec.disconnects, 1);
    // The user's number belongs to the socket object and not to the connection, so it is still
    // there after the close.
    EXPECT_EQ(sock->userData(), 1);
    EXPECT_FALSE(peer.waitForLine("EOF").isEmpty());
}

namespace {

// A listener of our own, so the test sees each accepted connection and whether it was closed.
struct Listener
{
    // Owned by this object and closed by its destructor. The descriptors from acceptAll belong to
    // the caller.
    int fd = -1;
    uint16_t port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        // The address was bound with port 0, so the kernel picked a free one; getsockname reads
        // back which.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Every connection waiting in the backlog.
    std::vector<int> acceptAll()
    {
        std::vector<int> all;
        for (;;) {
            // The loop ends only if the listener itself is non-blocking, which the test arranges
            // with fcntl. SOCK_NONBLOCK here applies to the accepted connection, so on a blocking
            // listener the call would hang once the backlog is empty.
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0)
                return all;
            all.push_back(c);
        }
    }
    // recv gives 0 only when the other side has closed in order. An open connection without data
    // gives -1, and waiting data gives 1 and loses that byte, so this suits connections on which
    // nothing is sent.
    static bool sawEof(int c)
    {
        char b;
        return ::recv(c, &b, 1, MSG_DONTWAIT) == 0;
    }
};

} // namespace

// disconnect() then connect() are done in that order, however busy the I/O thread is: the old
// connection closes and exactly one new one stays open, reported as connected, until it is closed.
TEST(AsyncSocket, DisconnectThenConnectWhileTheIoThreadIsBusyLeavesOneConnection)
{
    struct Case
    {
        const char* what;
        bool connectedFirst; // else the earlier connection was already closed
    } cases[] = {{"from a live connection", true}, {"after an earlier connection ended", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        ::fcntl(listener.fd, F_SETFL, O_NONBLOCK);
        Recorder rec;
        auto sock = AsyncSocket::create(&rec);
        // The kernel completes the handshake for the backlog, so the client counts as connected
        // although nothing has been accepted yet.
        ASSERT_TRUE(sock->connect("127.0.0.1", listener.port, 3.0));
        ASSERT_TRUE(runMainLoopUntil([&] { return rec.connected; }, 3s));
        if (!c.connectedFirst) {
            sock->disconnect();
            ASSERT_TRUE(runMainLoopUntil([&] { return rec.disconnects == 1; }, 3s));
        }
        // Taken after the optional early close: 0 for the live case and 1 for the other. Cleared
        // below, connected can only become true again through the second connect.
        const int disconnectsBefore = rec.disconnects;
        rec.connected = false;

        // Hold the I/O thread while both calls are made.
        std::promise<void> release;
        // Shared so that the posted handler can hold its own copy of the future.
        std::shared_future<void> held = release.get_future().share();
        std::promise<void> holding;
        asio::post(IoService::shared()->context(), [held, &holding] {
            holding.set_value();
            held.wait();
        });
        // Waits until the handler is really running. Otherwise the I/O thread could carry out the
        // disconnect before connect is called, and the two would never be pending together.
        holding.get_future().wait();
        sock->disconnect();
        ASSERT_TRUE(sock->connect("127.0.0.1", listener.port, 3.0));
        release.set_value();

        ASSERT_TRUE(runMainLoopUntil([&] { return rec.connected; }, 3s));
        runMainLoopFor(100ms);
        EXPECT_TRUE(sock->isConnected());
        // Only the live connection has an end left to report, so its count goes from 0 to 1. In
        // the other case it stays at 1, as the second disconnect finds nothing to close.
        EXPECT_EQ(rec.disconnects, c.connectedFirst ? disconnectsBefore + 1 : disconnectsBefore);
        std::vector<int> accepted = listener.acceptAll();
        // One connection for each connect call. Both are still in the backlog in the order they
        // were made, so index 0 is the old one.
        ASSERT_EQ(accepted.size(), 2u);
        EXPECT_TRUE(Listener::sawEof(accepted[0])) << "the first connection is closed";
        EXPECT_FALSE(Listener::sawEof(accepted[1])) << "the second one is open";

        sock->disconnect();
        ASSERT_TRUE(runMainLoopUntil([&] { return !sock->isConnected(); }, 3s));
        runMainLoopFor(100ms);
        EXPECT_TRUE(Listener::sawEof(accepted[1])) << "and closes when asked";
        for (int fd : accepted)
            ::close(fd);
    }
}

TEST(AsyncSocket, AcceptsOnlyDottedIPv4Addresses)
{
    Recorder rec;
    // Besides names and IPv6, this covers a leading zero, too few and too many parts, a part above
    // 255 and a leading space.
    for (const char* host :
         {"localhost", "::1", "127.0.0.01", "1.2.3", "1.2.3.4.5", "256.1.1.1", "", " 127.0.0.1"}) {
        auto sock = AsyncSocket::create(&rec);
        SocketError error;
        // The refusal comes from the call itself through its return value and error. No callback
        // follows, which the check after the loop confirms.
        EXPECT_FALSE(sock->connect(host, 8121, 1.0, &error)) << host;
        EXPECT_EQ(error.kind, SocketErrorKind::InvalidAddress) << host;
    }
    runMainLoopFor(100ms);
    EXPECT_EQ(rec.disconnects, 0);
    EXPECT_FALSE(rec.connected);
}

TEST(AsyncSocket, DeliversOnTheQueueGivenAtCreation)
{
    PythonPeer peer("loopback_server.py", {"echo"});
    ASSERT_TRUE(peer.started());
    auto queue = DispatchQueue::create("com.vorlix.test.socket");
    // These callbacks run on the given queue while the test reads the results on the main thread,
    // hence the atomics.
    struct QueueRecorder : AsyncSocketDelegate
    {
        DispatchQueue* queue = nullptr;
        // Starts true and can only turn false, so a single callback on the wrong queue is
        // remembered to the end.
        std::atomic<bool> onQueue{true};
        std::atomic<int> reads{0};
        void socketDidConnect(AsyncSocket&, const std::string&, uint16_t) override { check(); }
        void socketDidRead(AsyncSocket&, const std::vector<uint8_t>&, long) override
        {
            check();
            ++reads;
        }
        void check()
        {
            if (!queue->isCurrent())
                onQueue = false;
        }
    } rec;
    rec.queue = queue.get();
    {
        auto sock = AsyncSocket::create(&rec, queue.get());
        ASSERT_TRUE(sock->connect("127.0.0.1", peer.port(), 3.0));
        sock->writeData(std::string("hi"), -1, 0);
        sock->readData(-1, 0);
        ASSERT_TRUE(runMainLoopUntil([&] { return rec.reads.load() == 1; }, 3s));
        // Run on the queue, so no callback is in progress when the delegate is cleared and none
        // can reach the recorder afterwards.
        queue->sync([&] { sock->setDelegate(nullptr); });
    }
    EXPECT_TRUE(rec.onQueue.load());
}

// A child started while the sockets are open (as shell commands are) must not keep them.
TEST(AsyncSocket, ChildProcessesDoNotInheritSockets)
{
    PythonPeer peer("loopback_server.py", {"hold"});
    ASSERT_TRUE(peer.started());
    Recorder rec;
    auto tcp = AsyncSocket::create(&rec);
    ASSERT_TRUE(tcp->connect("127.0.0.1", peer.port(), 3.0));
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.connected; }, 3s));
    // Overrides nothing: this test needs a UDP delegate but looks at none of its callbacks.
    struct Quiet : AsyncUdpSocketDelegate
    {
    } quiet;
    auto udp = AsyncUdpSocket::create(&quiet);
    ASSERT_TRUE(udp->bind(0, nullptr, "127.0.0.1"));
    const uint16_t udpPort = udp->localPort();

    // After a fork in a process with several threads, the child may only make simple system calls
    // until it runs another program, so it goes straight to execl.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Any descriptor not marked close-on-exec would stay open in this program for 5 seconds,
        // longer than the 3 seconds given to the peer below.
        execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the parent's exit handlers or
        // writing out its buffers a second time.
        _exit(127);
    }
    // Closing here ends the connection only if no other process holds a copy of the descriptor.
    tcp->disconnect();
    udp->close();
    // The peer sees the close although the child still runs, and the port is free again.
    EXPECT_FALSE(peer.waitForLine("EOF", 3s).isEmpty());
    runMainLoopFor(100ms);
    auto again = AsyncUdpSocket::create(&quiet);
    SocketError error;
    EXPECT_TRUE(again->bind(udpPort, &error, "127.0.0.1")) << socketErrorKindName(error.kind);
    // Ends the child early and then collects it, so that no zombie is left for the rest of the
    // run.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

struct UdpRecorder : AsyncUdpSocketDelegate
{
    std::vector<std::string> datagrams;
    std::string fromHost;
    uint16_t fromPort = 0;
    std::vector<long> sent;
    // The tag of each refused send with the reason, in the order reported.
    std::vector<std::pair<long, SocketErrorKind>> notSent;
    void udpDidReceive(AsyncUdpSocket&, const std::vector<uint8_t>& data, const std::string& host,
                       uint16_t port) override
    {
        datagrams.push_back(text(data));
        fromHost = host;
        fromPort = port;
    }
    void udpDidSend(AsyncUdpSocket&, long tag) override { sent.push_back(tag); }
    void udpDidNotSend(AsyncUdpSocket&, long tag, const SocketError& error) override
    {
        notSent.emplace_back(tag, error.kind);
    }
};

TEST(AsyncUdpSocket, ASecondBindOfABoundPortFails)
{
    UdpRecorder rec;
    auto first = AsyncUdpSocket::create(&rec);
    ASSERT_TRUE(first->bind(0, nullptr, "127.0.0.1"));
    const uint16_t port = first->localPort();
    ASSERT_NE(port, 0);
    auto second = AsyncUdpSocket::create(&rec);
    SocketError error;
    EXPECT_FALSE(second->bind(port, &error, "127.0.0.1"));
    EXPECT_EQ(error.kind, SocketErrorKind::AddressInUse);
    // The wildcard address overlaps as well.
    EXPECT_FALSE(second->bind(port, &error));
    EXPECT_EQ(error.kind, SocketErrorKind::AddressInUse);
    // The failed binds leave the second socket usable for setting options.
    EXPECT_TRUE(second->enableBroadcast(true));
    EXPECT_FALSE(first->bind(0, &error)); // already bound
}

TEST(AsyncUdpSocket, SendsAndReceivesWithTheSendersAddress)
{
    PythonPeer peer("udp_echo.py", {});
    ASSERT_TRUE(peer.started());
    UdpRecorder rec;
    auto sock = AsyncUdpSocket::create(&rec);
    ASSERT_TRUE(sock->bind(0, nullptr, "127.0.0.1"));
    ASSERT_TRUE(sock->beginReceiving());
    // Zero bytes and 0xff are in there to show that the datagram is passed on as raw bytes; the
    // peer prints all ten of them in hex below.
    const std::vector<uint8_t> probe{0, 0, 0, 14, 'F', 'i', 'n', 'd', 0, 0xff};
    sock->sendTo(probe, "127.0.0.1", peer.port(), -1, 100);
    ASSERT_TRUE(runMainLoopUntil([&] { return !rec.datagrams.empty(); }, 3s));
    EXPECT_EQ(rec.datagrams[0], "echo:" + text(probe));
    EXPECT_EQ(rec.fromHost, "127.0.0.1");
    EXPECT_EQ(rec.fromPort, peer.port());
    EXPECT_EQ(rec.sent, std::vector<long>{100});
    EXPECT_EQ(peer.waitForLine("FROM").toStdString(),
              "FROM 127.0.0.1 " + std::to_string(sock->localPort()) + " 0000000e46696e6400ff");

    // Paused: the datagram waits in the kernel and arrives once receiving resumes.
    sock->pauseReceiving();
    runMainLoopFor(100ms);
    sock->sendTo(std::vector<uint8_t>{'2'}, "127.0.0.1", peer.port(), -1, 101);
    // Once the peer has printed this, the datagram did get through, so an unchanged count after
    // the wait is due to the pause.
    ASSERT_FALSE(peer.waitForLine("FROM").isEmpty());
    runMainLoopFor(300ms);
    EXPECT_EQ(rec.datagrams.size(), 1u);
    ASSERT_TRUE(sock->beginReceiving());
    ASSERT_TRUE(runMainLoopUntil([&] { return rec.datagrams.size() == 2; }, 3s));
    EXPECT_EQ(rec.datagrams[1], "echo:2");

    // Only addresses are taken, not names. sendTo has no result that is checked here; the refusal
    // arrives later through udpDidNotSend with the same tag.
    sock->sendTo(std::vector<uint8_t>{'x'}, "receiver.local", peer.port(), -1, 102);
    ASSERT_TRUE(runMainLoopUntil([&] { return !rec.notSent.empty(); }, 3s));
    EXPECT_EQ(rec.notSent[0].first, 102);
    EXPECT_EQ(rec.notSent[0].second, SocketErrorKind::InvalidAddress);
    sock->close();
    EXPECT_TRUE(sock->isClosed());
}

} // namespace

// A receive error that comes back every time (here every receive fails, with a datagram
// waiting) must not spin the I/O thread: the socket backs off and gives up with the error.
TEST(AsyncUdpSocket, AReceiveErrorThatPersistsClosesTheSocketWithThatError)
{
    // Runs in a process of its own, because a seccomp filter cannot be removed once it is
    // installed and would affect the tests that follow.
    QProcess driver;
    driver.start(VORLIX_UDP_FAULT_DRIVER, QStringList{});
    // The limit of 60 seconds also catches a socket that keeps retrying and never gives up.
    ASSERT_TRUE(driver.waitForFinished(60000));
    const QString out = QString::fromUtf8(driver.readAllStandardOutput()).trimmed();
    // Some systems do not allow such filters. The fault cannot be produced there, so the test is
    // skipped and not failed.
    if (out == "no seccomp")
        GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ(out, "closed other") << QString::fromUtf8(driver.readAllStandardError()).toStdString();
    EXPECT_EQ(driver.exitCode(), 0);
}
