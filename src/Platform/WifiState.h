#pragma once

#include "Platform/SystemIdentity.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;

// Whether this machine is on a network and under which name. NetworkManager over D-Bus
// (the Wi-Fi SSID of a wireless connection, else the active connection's name); without
// NetworkManager, a machine with an up IPv4 interface other than loopback counts as
// connected, named after that interface.
class WifiState
{
public:
    struct Status
    {
        bool connected = false;
        std::string name;          // SSID, connection name or interface name; "" when not connected
        std::string interfaceName; // the device behind it, "" when unknown
        bool fromNetworkManager = false;
        bool operator==(const Status&) const = default;
    };

    // The system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured by D-Bus itself).
    static WifiState& shared();
    // busAddress empty = the system bus; otherwise a private bus (tests).
    explicit WifiState(std::string busAddress = {});
    ~WifiState();
    WifiState(const WifiState&) = delete;
    WifiState& operator=(const WifiState&) = delete;

    // Asks NetworkManager now; falls back to the interfaces when it is not on the bus.
    Status current();
    // The fallback rule over interface records: the default-route interface first, then the
    // first up interface other than loopback with an IPv4 address.
    static Status fallbackStatus(const std::vector<SystemInfo::InterfaceRecord>& records,
                                 const std::string& defaultRouteInterface);

    // Calls handler(interfaceName) on the main thread whenever the status changes (checked every
    // two seconds). Main thread only; a second call replaces the handler.
    using ChangeHandler = std::function<void(const std::string& interfaceName)>;
    void startMonitoring(ChangeHandler handler);
    void stopMonitoring();

private:
    bool queryNetworkManager(Status& out);

    std::string busAddress_;
    std::string connectionName_;
    std::mutex mutex_;
    bool loggedFallback_ = false;
    ChangeHandler handler_;
    std::unique_ptr<QTimer> timer_;
    Status last_;
};
