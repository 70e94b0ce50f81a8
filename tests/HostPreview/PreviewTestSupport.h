#pragma once

#include "HostPreview/PreviewScheduler.h"
#include "support/MainLoop.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace previewtest {

// Timers of the preview that fire only when the test says so.
class ManualTimers
{
public:
    struct Entry
    {
        double seconds = 0;
        Timer::Callback callback;
        bool valid = true;
    };

    ManualTimers()
    {
        PreviewScheduler::setFactory([this](double seconds, Timer::Callback callback) {
            auto entry = std::make_shared<Entry>(Entry{seconds, std::move(callback), true});
            entries.push_back(entry);
            return std::unique_ptr<Timer>(new Handle(entry));
        });
    }
    ~ManualTimers() { PreviewScheduler::setFactory(nullptr); }

    // Pending timers of this interval.
    size_t pending(double seconds) const
    {
        size_t n = 0;
        for (const auto& e : entries)
            n += (e->valid && e->seconds == seconds) ? 1 : 0;
        return n;
    }
    // Fires the oldest pending timer of this interval; false when there is none.
    bool fireOldest(double seconds)
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            std::shared_ptr<Entry> e = entries[i];
            if (e->valid && e->seconds == seconds) {
                e->valid = false;
                Timer::Callback callback = e->callback;
                callback();
                return true;
            }
        }
        return false;
    }
    void fireAll(double seconds)
    {
        while (fireOldest(seconds)) {
        }
    }

    std::vector<std::shared_ptr<Entry>> entries;

private:
    class Handle : public Timer
    {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        ~Handle() override { m_entry->valid = false; }
        void invalidate() override { m_entry->valid = false; }
        bool isValid() const override { return m_entry->valid; }
        void fire() override
        {
            Timer::Callback callback = m_entry->callback;
            m_entry->valid = false;
            callback();
        }
        double interval() const override { return m_entry->seconds; }

    private:
        std::shared_ptr<Entry> m_entry;
    };
};

// A clock the test sets, in milliseconds.
class ManualClock
{
public:
    ManualClock()
    {
        PreviewScheduler::setClock([this] { return now; });
    }
    ~ManualClock() { PreviewScheduler::setClock(nullptr); }
    double now = 100000.0;
};

// A loopback stand-in for the receiver's control port: keeps what arrives, never answers.
class CommandPeer
{
public:
    CommandPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { received += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this] { ++closed; });
            }
        });
    }
    uint16_t port() const { return server.serverPort(); }
    std::string text() const { return received.toStdString(); }
    // Waits until the bytes hold the needle.
    bool waitFor(const std::string& needle, int ms = 5000)
    {
        return testsupport::runMainLoopUntil([&] { return text().find(needle) != std::string::npos; },
                                             std::chrono::milliseconds(ms));
    }
    void settle(int ms = 200) { testsupport::runMainLoopFor(std::chrono::milliseconds(ms)); }

    QTcpServer server;
    QByteArray received;
    int connections = 0;
    int closed = 0;
};

} // namespace previewtest
