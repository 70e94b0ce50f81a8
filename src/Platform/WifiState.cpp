#include "Platform/WifiState.h"

#include "Platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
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

bool validPath(const QString& p)
{
    return !p.isEmpty() && p != "/";
}

std::atomic<int> gBusCounter{0};

} // namespace

WifiState& WifiState::shared()
{
    static WifiState instance;
    return instance;
}

WifiState::WifiState(std::string busAddress) : busAddress_(std::move(busAddress))
{
    if (!busAddress_.empty())
        connectionName_ = "vorlix-wifistate-" + std::to_string(gBusCounter.fetch_add(1));
}

WifiState::~WifiState()
{
    timer_.reset();
    if (!connectionName_.empty())
        QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

bool WifiState::queryNetworkManager(Status& out)
{
    QDBusConnection bus = busAddress_.empty()
                              ? QDBusConnection::systemBus()
                              : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                              QString::fromStdString(connectionName_));
    if (!bus.isConnected())
        return false;
    Props props{bus};
    bool failed = false;
    const QVariant state = props.get(kManagerPath, kManagerIface, "State", &failed);
    if (failed)
        return false; // no NetworkManager on this bus
    out = Status{};
    out.fromNetworkManager = true;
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

void WifiState::startMonitoring(ChangeHandler handler)
{
    handler_ = std::move(handler);
    last_ = current();
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(2000);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            const Status now = current();
            if (now == last_)
                return;
            const std::string iface = now.interfaceName.empty() ? last_.interfaceName : now.interfaceName;
            last_ = now;
            if (handler_)
                handler_(iface);
        });
    }
    timer_->start();
}

void WifiState::stopMonitoring()
{
    if (timer_)
        timer_->stop();
    handler_ = nullptr;
}
