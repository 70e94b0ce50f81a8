// Test-only driver for the end-to-end tests: speaks through AsyncUdpSocket and
// AsyncSocket from inside a test's network namespace.
//   vorlix_net_probe udp HOST PORT HEXBYTES   binds PORT, sends with broadcast on, prints the first
//                                             datagram from elsewhere: "<host> <port> <hex>"
//   vorlix_net_probe tcp HOST PORT TEXT...    connects, writes each TEXT (\r\n escapes), printing
//                                             what each read returns as "<tag> <hex>"
#include "Platform/AsyncSocket.h"
#include "Platform/AsyncUdpSocket.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each byte becomes two lowercase digits, high half first, so 10 prints as "0a" and the output
// length is always twice the input's.
std::string hex(const std::vector<uint8_t>& data)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads the digits in pairs: "0aff" gives 10 and 255. A last digit without a partner is dropped,
// and empty text gives no bytes. std::stoi throws if a pair does not begin with a hex digit.
std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Shell arguments cannot easily carry line ends, so the two characters \r or \n become one control
// byte. Any other backslash, also one at the very end, is copied as it is.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            // Steps over the letter, which would otherwise be copied after the control byte.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct UdpProbe : AsyncUdpSocketDelegate
{
    // Has to be filled before receiving starts. udpDidReceive compares contents and not senders,
    // so a peer that answers with these same bytes is passed over too.
    std::vector<uint8_t> sent;
    void udpDidReceive(AsyncUdpSocket&, const std::vector<uint8_t>& data, const std::string& host,
                       uint16_t port) override
    {
        if (data == sent)
            return; // our own broadcast
        std::printf("%s %u %s\n", host.c_str(), port, hex(data).c_str());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }
    void udpDidNotSend(AsyncUdpSocket&, long, const SocketError& error) override
    {
        std::fprintf(stderr, "not sent: %s\n", socketErrorKindName(error.kind));
        QCoreApplication::exit(3);
    }
};

// Works in lockstep: one write, one read, and the next command goes out only when that read has
// delivered. The tag is the index in commands, so the output shows which command a read belongs
// to.
struct TcpProbe : AsyncSocketDelegate
{
    std::vector<std::string> commands;
    size_t next = 0;
    void sendNext(AsyncSocket& sock)
    {
        // Reached after the last read, or right after connecting if there are no commands. The
        // loop does not end here but in socketDidDisconnect.
        if (next == commands.size()) {
            sock.disconnectAfterWriting();
            return;
        }
        sock.writeData(commands[next], -1, static_cast<long>(next));
        sock.readData(5.0, static_cast<long>(next));
        ++next;
    }
    void socketDidConnect(AsyncSocket& sock, const std::string& host, uint16_t port) override
    {
        std::printf("connected %s %u\n", host.c_str(), port);
        sendNext(sock);
    }
    void socketDidRead(AsyncSocket& sock, const std::vector<uint8_t>& data, long tag) override
    {
        std::printf("%ld %s\n", tag, hex(data).c_str());
        // Output to a pipe is held back in a block, so flush to let a waiting reader see the
        // answer now.
        std::fflush(stdout);
        sendNext(sock);
    }
    void socketDidDisconnect(AsyncSocket&, const SocketError& error) override
    {
        std::printf("disconnected %s\n", socketErrorKindName(error.kind));
        std::fflush(stdout);
        QCoreApplication::exit(error.isError() ? 4 : 0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s udp|tcp HOST PORT DATA...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string host = argv[2];
    const auto port = static_cast<uint16_t>(std::stoi(argv[3]));
    // Covers both modes: a peer that stays silent ends the run with status 5 after ten seconds.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(5); });

    if (mode == "udp") {
        UdpProbe probe;
        probe.sent = unhex(argv[4]);
        auto sock = AsyncUdpSocket::create(&probe);
        SocketError error;
        // The steps stop at the first failure, so error holds the kind of the step that failed.
        // Receiving is on before the datagram goes out, so a quick answer finds the socket ready.
        if (!sock->bind(port, &error) || !sock->enableBroadcast(true, &error) ||
            !sock->beginReceiving(&error)) {
            std::fprintf(stderr, "udp set-up failed: %s\n", socketErrorKindName(error.kind));
            return 3;
        }
        sock->sendTo(probe.sent, host, port, -1, 100);
        const int status = app.exec();
        // The probe lives on this stack frame; detach it before the locals are destroyed.
        sock->setDelegate(nullptr);
        return status;
    }
    TcpProbe probe;
    for (int i = 4; i < argc; ++i)
        probe.commands.push_back(unescape(argv[i]));
    auto sock = AsyncSocket::create(&probe);
    SocketError error;
    // A failure known at once ends with 3 without entering the loop; an error passed to
    // socketDidDisconnect ends with 4.
    if (!sock->connect(host, port, 3.0, &error)) {
        std::fprintf(stderr, "connect refused at once: %s\n", socketErrorKindName(error.kind));
        return 3;
    }
    const int status = app.exec();
    sock->setDelegate(nullptr);
    return status;
}
