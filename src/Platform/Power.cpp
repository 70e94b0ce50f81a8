/*
 * Turns D-Bus requests into objects whose lifetime is the request: an assertion holds a logind
 * descriptor or a screen saver cookie and gives it back in its destructor. Failed requests yield
 * an assertion that holds nothing, not a null pointer, so callers need only isHeld() to tell.
 * Sleep notices take another path, from logind's signal through the single SleepWatcher to the
 * handlers whose tokens are still alive.
 */
#include "Platform/Power.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// The calls block, so an unresponsive service can hold up the caller, destructors included, for
// this long.
constexpr int kCallTimeoutMs = 2000;
const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

// logind keeps the inhibitor in force while its descriptor is open, so closing it is the whole
// release and no D-Bus call is needed. -1 stands for a request that was not granted.
class LogindInhibitor : public Power::Assertion
{
public:
    explicit LogindInhibitor(int fd) : m_fd(fd) {}
    ~LogindInhibitor() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isHeld() const override { return m_fd >= 0; }

private:
    int m_fd;
};

// Unlike the logind lock, this one is released by an explicit UnInhibit call carrying the cookie
// that Inhibit returned. The cookie is optional so that no number has to be reserved for "not
// held".
class ScreenSaverInhibitor : public Power::Assertion
{
public:
    explicit ScreenSaverInhibitor(std::optional<uint> cookie) : m_cookie(cookie) {}
    ~ScreenSaverInhibitor() override
    {
        if (!m_cookie)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage msg =
            QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "UnInhibit");
        msg << *m_cookie;
        QDBusMessage reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            VLOG_WARN("screen saver UnInhibit failed: {}", reply.errorMessage().toStdString());
    }
    bool isHeld() const override { return m_cookie.has_value(); }

private:
    std::optional<uint> m_cookie;
};

// Receives logind's PrepareForSleep signal and fans it out to the live handlers.
class SleepWatcher : public QObject
{
    Q_OBJECT
public:
    static SleepWatcher& instance()
    {
        static SleepWatcher* watcher = new SleepWatcher(); // lives for the process
        return *watcher;
    }

    // The returned token is the only lasting strong reference; the list keeps a weak one. Dropping
    // the last copy of the token therefore ends the subscription without an unregister call.
    Power::SleepToken add(Power::SleepHandler handler)
    {
        auto holder = std::make_shared<Power::SleepHandler>(std::move(handler));
        std::lock_guard lock(m_mutex);
        m_handlers.push_back(holder);
        return holder;
    }

public slots:
    // Strong references are collected under the lock and called after it is released, so a handler
    // may call observeSleep() without a deadlock. A handler collected here stays alive and is
    // still called in this round even if its token is dropped meanwhile.
    void prepareForSleep(bool goingToSleep)
    {
        std::vector<std::shared_ptr<Power::SleepHandler>> live;
        {
            std::lock_guard lock(m_mutex);
            // Entries of dropped tokens are removed only here, when a signal arrives.
            std::erase_if(m_handlers, [](const auto& weak) { return weak.expired(); });
            for (const auto& weak : m_handlers)
                if (auto handler = weak.lock())
                    live.push_back(handler);
        }
        for (const auto& handler : live)
            (*handler)(goingToSleep);
    }

private:
    SleepWatcher()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            VLOG_WARN("no system bus: sleep and wake are not observed");
            return;
        }
        // SLOT() names the slot as text that is looked up at run time, so renaming prepareForSleep
        // or changing its parameter breaks the connection without a compile error.
        if (!bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                         SLOT(prepareForSleep(bool))))
            VLOG_WARN("cannot observe PrepareForSleep: {}", bus.lastError().message().toStdString());
    }

    std::mutex m_mutex;
    std::vector<std::weak_ptr<Power::SleepHandler>> m_handlers;
};

} // namespace

namespace Power {

std::unique_ptr<Assertion> beginIdleSleepActivity(const std::string& reason)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        VLOG_WARN("no system bus: idle sleep is not inhibited");
        return std::make_unique<LogindInhibitor>(-1);
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
    // The order is fixed by logind: what to inhibit, who asks, why, and the mode.
    msg << QString("idle") << QCoreApplication::applicationName() << QString::fromStdString(reason)
        << QString("block");
    QDBusMessage reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
    // The empty check also protects first() below, which must not be called on an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        VLOG_WARN("logind Inhibit failed: {}", reply.errorMessage().toStdString());
        return std::make_unique<LogindInhibitor>(-1);
    }
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid()) {
        VLOG_WARN("logind Inhibit gave no descriptor");
        return std::make_unique<LogindInhibitor>(-1);
    }
    // The descriptor object closes its copy; keep our own for the lifetime of the assertion.
    return std::make_unique<LogindInhibitor>(::dup(fd.fileDescriptor()));
}

std::unique_ptr<Assertion> preventDisplaySleep(const std::string& reason)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        VLOG_WARN("no session bus: display sleep is not inhibited");
        return std::make_unique<ScreenSaverInhibitor>(std::nullopt);
    }
    QDBusMessage msg =
        QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                       "org.freedesktop.ScreenSaver", "Inhibit");
    msg << QCoreApplication::applicationName() << QString::fromStdString(reason);
    QDBusMessage reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        VLOG_WARN("screen saver Inhibit failed: {}", reply.errorMessage().toStdString());
        return std::make_unique<ScreenSaverInhibitor>(std::nullopt);
    }
    return std::make_unique<ScreenSaverInhibitor>(reply.arguments().first().toUInt());
}

// The first call creates the watcher, which belongs to the calling thread; its slot runs there and
// needs that thread's Qt event loop.
SleepToken observeSleep(SleepHandler handler)
{
    return SleepWatcher::instance().add(std::move(handler));
}

} // namespace Power

#include "Power.moc"
