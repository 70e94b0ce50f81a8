#pragma once

#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {

// A loopback peer that accepts and keeps what each connection sent; it answers only what a
// test sends through it.
class SilentPeer
{
public:
    SilentPeer();
    uint16_t port() const { return server_.serverPort(); }
    int connections() const { return static_cast<int>(received_.size()); }
    QByteArray received(int index) const;
    QByteArray all() const;
    // From the given connection on (0-based), the first bytes received are answered once.
    void answerFrom(int connection, QByteArray answer)
    {
        answerFrom_ = connection;
        answer_ = std::move(answer);
    }
    // Writes to the index-th connection (nothing when it is not there or has closed).
    void send(int index, const QByteArray& bytes);

private:
    int answerFrom_ = -1;
    QByteArray answer_;
    QTcpServer server_;
    std::vector<std::shared_ptr<QByteArray>> received_;
    std::vector<QPointer<QTcpSocket>> sockets_;
};

// A loopback peer on its own thread that records, for every read, the kernel's receive time
// of the data, so that arrivals on several peers can be put in order.
class StampedPeer
{
public:
    StampedPeer();
    ~StampedPeer();
    uint16_t port() const { return port_; }
    // The receive time (ns, CLOCK_REALTIME) of the first read at which everything received so
    // far on any of its connections contains the text; -1 while none does.
    int64_t stampOf(const std::string& text) const;
    std::string all() const;

private:
    void run();
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> connections_; // fd, bytes so far
    std::vector<std::pair<int64_t, std::string>> stamps_;  // stamp, that connection's bytes then
    std::thread thread_;
};

// A loopback listener whose accept queue is full: connects to it never complete.
class StalledPeer
{
public:
    StalledPeer();
    ~StalledPeer();
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
};

// Records the list screen's callback and what held at that moment.
class ListScreen : public ConnectSucceedOperator
{
public:
    void disConnectOperator() override
    {
        ++calls;
        if (onDisconnect)
            onDisconnect();
    }
    int calls = 0;
    std::function<void()> onDisconnect;
};

// One session screen in a main window, chosen receiver 127.0.0.1, its casts going to a
// silent peer (or, stalled, to one whose connects never complete and time out after
// connectTimeout); a control connection to another silent peer; the master-control and
// direct-cast channels go to peers of their own and tick only when a test calls their
// heartbeats.
class SessionFixture
{
public:
    explicit SessionFixture(int64_t features = 0x100, bool stalled = false, double connectTimeout = 600.0,
                            double setupTimeout = 600.0);
    ~SessionFixture();

    QMainWindow window;
    SilentPeer rtspPeer;
    StalledPeer stalledPeer;
    SilentPeer controlPeer;
    SilentPeer masterPeer;
    SilentPeer directPeer;
    ListScreen list;
    std::unique_ptr<ConnectSucceedViewController> screen;
    int clientsMade = 0;
    // The cast source of the next attempts (1: the virtual extended display).
    int castSource = 0;
};

// Private user defaults for this test process; call before any use of them.
void usePrivateDefaults();

bool waitFor(const std::function<bool()>& predicate, int ms = 5000);

// The lines of a byte stream, without their line feeds.
std::vector<std::string> linesOf(const QByteArray& bytes);
// The keys and values of one JSON object as Python's json module reads them ("k=repr;...",
// sorted by key), or "" when it cannot.
std::string pythonJson(const std::string& line);

} // namespace sessiontest
