/*
 * Determines the network status, from NetworkManager over D-Bus or from the interface list when
 * that does not answer, and reports changes to a handler. While monitoring, a bus signal or the
 * poll timer calls requestRefresh(), which wakes the worker; the worker runs the blocking query()
 * and posts the result to deliver() on the main thread. deliver() stores it for current(), turns
 * polling on or off and calls the handler. startMonitoring() and stopMonitoring() start and end
 * the worker, and may be used again in turn.
 */
#include "Platform/WifiState.h"

#include "Platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>
#include <atomic>

namespace {

const char* kService = "org.freedesktop.NetworkManager";
const char* kManagerPath = "/org/freedesktop/NetworkManager";
const char* kManagerIface = "org.freedesktop.NetworkManager";
const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
const char* kApIface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr uint kStateConnectedLocal = 50;
constexpr uint kActiveStateActivated = 2;

struct Props
{
    QDBusConnection bus;

    // One property, or an invalid QVariant with *failed set when the call itself failed.
    QVariant get(const QString& path, const char* iface, const char* name, bool* failed = nullptr) const
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, path, "org.freedesktop.DBus.Properties", "Get");
        call << QString::fromLatin1(iface) << QString::fromLatin1(name);
        // Blocks for up to 2000 ms per property; a timeout arrives as an error message and so
        // takes the same path as a refusal.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (failed)
                *failed = true;
            return {};
        }
        return reply.arguments().front().value<QDBusVariant>().variant();
    }

    QList<QDBusObjectPath> paths(const QString& path, const char* iface, const char* name) const
    {
        const QVariant v = get(path, iface, name);
        QList<QDBusObjectPath> out;
        if (v.canConvert<QDBusArgument>()) {
            const QDBusArgument arg = v.value<QDBusArgument>();
            arg >> out;
        } else if (v.canConvert<QList<QDBusObjectPath>>()) {
            out = v.value<QList<QDBusObjectPath>>();
        }
        return out;
    }

    QString path(const QString& p, const char* iface, const char* name) const
    {
        return get(p, iface, name).value<QDBusObjectPath>().path();
    }
};

// NetworkManager gives "/" where there is no object; an empty path comes from a failed read.
bool validPath(const QString& p)
{
    return !p.isEmpty() && p != "/";
}

std::atomic<int> gBusCounter{0};

// connectToBus() returns the open connection when the name is already in use, so the queries and
// the listener of one WifiState share one.
QDBusConnection openBus(const std::string& address, const std::string& name)
{
    return address.empty()
               ? QDBusConnection::systemBus()
               : QDBusConnection::connectToBus(QString::fromStdString(address), QString::fromStdString(name));
}

} // namespace

// NetworkManager's change signals, received on the main thread; each asks the worker for a
// fresh status. Lives on the main thread.
class WifiStateListener : public QObject
{
    Q_OBJECT
public:
    WifiStateListener(WifiState& owner, QDBusConnection bus) : owner_(owner)
    {
        if (!bus.isConnected())
            return;
        // NetworkManager announces every property change, on the standard interface and (older
        // versions) on its own ones; its appearing or leaving the bus changes the source.
        listening = bus.connect(kService, QString(), QString(), "PropertiesChanged", this, SLOT(changed()));
        // listening stands last in these conditions so that a failed connect does not keep the
        // next one from being tried.
        listening =
            bus.connect(kService, QString(), QString(), "StateChanged", this, SLOT(changed())) && listening;
        listening = bus.connect("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", {QString::fromLatin1(kService)}, QString(), this,
                                SLOT(changed())) &&
                    listening;
        if (!listening)
            VLOG_WARN("cannot observe NetworkManager's changes: {}; polling instead",
                      bus.lastError().message().toStdString());
    }

    bool listening = false;

public slots:
    void changed() { owner_.requestRefresh(); }

private:
    WifiState& owner_;
};

WifiState& WifiState::shared()
{
    static WifiState instance;
    return instance;
}

WifiState::WifiState(std::string busAddress) : busAddress_(std::move(busAddress))
{
    // The counter keeps the names apart, so that one object's disconnectFromBus() leaves the
    // others' connections alone.
    if (!busAddress_.empty())
        connectionName_ = "vorlix-wifistate-" + std::to_string(gBusCounter.fetch_add(1));
}

WifiState::~WifiState()
{
    stopMonitoring();
    timer_.reset();
    if (!connectionName_.empty())
        QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

// Returns false only when the bus or the first property cannot be read. After that a failed read
// just yields an empty value, and the answer still counts as NetworkManager's.
bool WifiState::queryNetworkManager(Status& out)
{
    QDBusConnection bus = openBus(busAddress_, connectionName_);
    if (!bus.isConnected())
        return false;
    Props props{bus};
    bool failed = false;
    const QVariant state = props.get(kManagerPath, kManagerIface, "State", &failed);
    if (failed)
        return false; // no NetworkManager on this bus
    out = Status{};
    out.fromNetworkManager = true;
    // Not connected is a full answer: true with connected false, so query() does not go on to the
    // interfaces.
    if (state.toUInt() < kStateConnectedLocal)
        return true;

    // The primary connection first, then the activated ones; a wireless one names the network.
    QList<QString> candidates;
    const QString primary = props.path(kManagerPath, kManagerIface, "PrimaryConnection");
    if (validPath(primary))
        candidates << primary;
    for (const auto& p : props.paths(kManagerPath, kManagerIface, "ActiveConnections"))
        if (validPath(p.path()) && !candidates.contains(p.path()))
            candidates << p.path();

    // With an activated Ethernet as primary and an activated Wi-Fi after it, the Ethernet status
    // is put aside here and the Wi-Fi one returned; without Wi-Fi the first one put aside wins.
    Status firstOther;
    bool haveOther = false;
    for (const QString& c : candidates) {
        if (props.get(c, kActiveIface, "State").toUInt() != kActiveStateActivated)
            continue;
        Status s;
        s.fromNetworkManager = true;
        s.connected = true;
        s.name = props.get(c, kActiveIface, "Id").toString().toStdString();
        const auto devices = props.paths(c, kActiveIface, "Devices");
        if (!devices.isEmpty())
            s.interfaceName =
                props.get(devices.front().path(), kDeviceIface, "Interface").toString().toStdString();
        const QString type = props.get(c, kActiveIface, "Type").toString();
        if (type == "802-11-wireless") {
            // For a wireless connection this is the access point. An unreadable or empty SSID
            // leaves the connection's Id as the name.
            const QString ap = props.path(c, kActiveIface, "SpecificObject");
            if (validPath(ap)) {
                const QByteArray ssid = props.get(ap, kApIface, "Ssid").toByteArray();
                if (!ssid.isEmpty())
                    s.name = ssid.toStdString();
            }
            out = s;
            return true;
        }
        if (!haveOther) {
            firstOther = s;
            haveOther = true;
        }
    }
    if (haveOther)
        out = firstOther;
    return true;
}

// If the default route is on eth0, which has no IPv4 address, and wlan0 is up with one, the first
// loop finds nothing and the second picks wlan0. With no usable record the status stays
// disconnected.
WifiState::Status WifiState::fallbackStatus(const std::vector<SystemInfo::InterfaceRecord>& records,
                                            const std::string& defaultRouteInterface)
{
    auto usable = [](const SystemInfo::InterfaceRecord& r) { return r.up && !r.loopback && !r.ipv4.empty(); };
    const SystemInfo::InterfaceRecord* chosen = nullptr;
    for (const auto& r : records)
        if (!defaultRouteInterface.empty() && r.name == defaultRouteInterface && usable(r)) {
            chosen = &r;
            break;
        }
    if (!chosen)
        for (const auto& r : records)
            if (usable(r)) {
                chosen = &r;
                break;
            }
    Status s;
    if (chosen) {
        s.connected = true;
        s.name = chosen->name;
        s.interfaceName = chosen->name;
    }
    return s;
}

WifiState::Status WifiState::current()
{
    {
        // monitoring_ turns true only with the first deliver(), so a call soon after
        // startMonitoring() may still block in query(), which runs after this lock is released.
        std::lock_guard lock(stateMutex_);
        if (monitoring_)
            return last_;
    }
    return query();
}

WifiState::Status WifiState::query()
{
    std::lock_guard lock(mutex_);
    Status s;
    if (queryNetworkManager(s))
        return s;
    if (!loggedFallback_) {
        loggedFallback_ = true;
        VLOG_INFO("NetworkManager not reachable; network state taken from the interfaces");
    }
    return fallbackStatus(SystemInfo::interfaces(), SystemInfo::defaultRouteInterface());
}

void WifiState::requestRefresh()
{
    {
        std::lock_guard lock(stateMutex_);
        refreshPending_ = true;
    }
    wake_.notify_one();
}

void WifiState::workerLoop()
{
    WifiStateListener* listener = listener_.get(); // outlives this thread (stopMonitoring joins first)
    for (;;) {
        {
            std::unique_lock lock(stateMutex_);
            wake_.wait(lock, [this] { return refreshPending_ || stopping_; });
            if (stopping_)
                return;
            // Cleared before the query: a change signalled meanwhile sets it again and causes
            // another round, while several requests before this point share one.
            refreshPending_ = false;
        }
        const Status now = query();
        QMetaObject::invokeMethod(
            listener, [this, now] { deliver(now); }, Qt::QueuedConnection);
    }
}

void WifiState::deliver(const Status& now)
{
    Status before;
    {
        std::lock_guard lock(stateMutex_);
        before = last_;
        last_ = now;
        monitoring_ = true;
    }
    // The first status after a start is only the baseline; last_ may still hold one from an
    // earlier monitoring.
    const bool first = !haveLast_;
    haveLast_ = true;
    // Poll only while NetworkManager cannot tell us.
    if (now.fromNetworkManager && listener_->listening)
        timer_->stop();
    else if (!timer_->isActive())
        timer_->start();
    if (first || now == before)
        return;
    // After a loss of connection the new status has no interface, so the handler gets the one that
    // was lost: going from wlan0 to none, it is called with wlan0.
    const std::string iface = now.interfaceName.empty() ? before.interfaceName : now.interfaceName;
    const ChangeHandler handler = handler_; // the handler may replace itself
    if (handler)
        handler(iface);
}

void WifiState::startMonitoring(ChangeHandler handler)
{
    // A call while monitoring changes only the handler and asks for a refresh; haveLast_ stays, so
    // the new handler hears of changes against the status already known.
    handler_ = std::move(handler);
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(2000);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { requestRefresh(); });
    }
    if (!worker_.joinable()) {
        // The listener comes first because workerLoop() reads listener_ as it starts.
        listener_ = std::make_unique<WifiStateListener>(*this, openBus(busAddress_, connectionName_));
        worker_ = std::thread([this] { workerLoop(); });
    }
    requestRefresh();
}

void WifiState::stopMonitoring()
{
    if (worker_.joinable()) {
        {
            // Set under the lock, or the worker could miss the wake-up between testing its
            // condition and going to sleep. The lock must be free again before join(), since the
            // worker needs it to leave.
            std::lock_guard lock(stateMutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
        std::lock_guard lock(stateMutex_);
        // Reset so that a later startMonitoring() can run a fresh worker; with monitoring_ false,
        // current() queries again.
        stopping_ = false;
        refreshPending_ = false;
        monitoring_ = false;
    }
    if (timer_)
        timer_->stop();
    listener_.reset(); // drops any status still queued for the main thread
    haveLast_ = false;
    handler_ = nullptr;
}

#include "WifiState.moc"
