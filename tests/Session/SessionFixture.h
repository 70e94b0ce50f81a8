#pragma once

#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include <QByteArray>
#include <QMainWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sessiontest {

// A loopback peer that accepts, never answers and keeps what each connection sent.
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

private:
    int answerFrom_ = -1;
    QByteArray answer_;
    QTcpServer server_;
    std::vector<std::shared_ptr<QByteArray>> received_;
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
// connectTimeout); a control connection to another silent peer.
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
    ListScreen list;
    std::unique_ptr<ConnectSucceedViewController> screen;
    int clientsMade = 0;
    // The cast source of the next attempts (1: the virtual extended display).
    int castSource = 0;
};

// Private user defaults for this test process; call before any use of them.
void usePrivateDefaults();

bool waitFor(const std::function<bool()>& predicate, int ms = 5000);

} // namespace sessiontest
