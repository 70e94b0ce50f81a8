#pragma once

#include "Platform/SystemIdentity.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTimer;
class WifiStateListener;

// Whether this machine is on a network and under which name. NetworkManager over D-Bus
// (the Wi-Fi SSID of a wireless connection, else the active connection's name); without
// NetworkManager, a machine with an up IPv4 interface other than loopback counts as
// connected, named after that interface.
// Threads: startMonitoring/stopMonitoring and the handler on the main thread; the D-Bus queries
// of a monitor on its own worker thread; current() from any thread.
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

    // While monitoring, the last status the monitor saw (no D-Bus call); otherwise asks
    // NetworkManager now (blocking) and falls back to the interfaces when it is not on the bus.
    Status current();
    // The fallback rule over interface records: the default-route interface first, then the
    // first up interface other than loopback with an IPv4 address.
    static Status fallbackStatus(const std::vector<SystemInfo::InterfaceRecord>& records,
                                 const std::string& defaultRouteInterface);

    // Calls handler(interfaceName) on the main thread whenever the status changes. The status is
    // re-read on a worker thread when NetworkManager signals a change (or appears or leaves the
    // bus); only without NetworkManager is it polled, every two seconds. Main thread only; a
    // second call replaces the handler.
    using ChangeHandler = std::function<void(const std::string& interfaceName)>;
    void startMonitoring(ChangeHandler handler);
    void stopMonitoring();

private:
    friend class WifiStateListener;
    bool queryNetworkManager(Status& out);
    Status query();        // NetworkManager, else the interfaces; blocking
    void requestRefresh(); // any thread
    void workerLoop();
    void deliver(const Status& now); // main thread

    std::string busAddress_;
    std::string connectionName_;
    std::mutex mutex_; // serialises the queries and guards loggedFallback_
    bool loggedFallback_ = false;

    // Main thread only.
    ChangeHandler handler_;
    std::unique_ptr<QTimer> timer_; // the poll, running only without NetworkManager
    std::unique_ptr<WifiStateListener> listener_;
    bool haveLast_ = false;

    // Guarded by stateMutex_ (never held together with mutex_): the worker's requests and the
    // monitored status current() hands out.
    std::mutex stateMutex_;
    std::condition_variable wake_;
    bool refreshPending_ = false;
    bool stopping_ = false;
    bool monitoring_ = false;
    Status last_;
    std::thread worker_;
};
