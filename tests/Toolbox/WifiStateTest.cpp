/*
 * Checks how WifiState reads the network from NetworkManager over D-Bus and how it falls back to
 * the machine's own interfaces. A Python helper runs a fake NetworkManager on a private bus and
 * prints the bus address as its first line, which WifiState takes in place of the system bus. The
 * monitoring tests then change the fake's state over a second connection and wait on the main loop
 * for the callback. Nothing is delivered unless that loop runs.
 */
#include "Platform/WifiState.h"

#include "PythonHelper.h"
#include "support/MainLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using toolboxtest::PythonServer;

// Each scenario gets its own fake and its own WifiState, so no state carries over. The name is
// that of the network or connection, while interfaceName is the device: "Wired connection 1" on
// enp3s0.
TEST(WifiState, FakeNetworkManagerOnAPrivateBus)
{
    struct Case
    {
        const char* scenario;
        bool connected;
        const char* name;
        const char* interfaceName;
    };
    const Case cases[] = {
        {"wifi", true, "Meeting-Room 5G", "wlp2s0"},
        {"wired", true, "Wired connection 1", "enp3s0"},
        {"disconnected", false, "", ""},
    };
    for (const auto& c : cases) {
        PythonServer mock("nm_mock.py", {c.scenario});
        // If the helper could not start, its first line is no bus address and the test ends here
        // instead of connecting elsewhere.
        ASSERT_TRUE(mock.firstLine().startsWith("unix:")) << c.scenario;
        WifiState state(mock.firstLine().toStdString());
        const auto s = state.current();
        EXPECT_TRUE(s.fromNetworkManager) << c.scenario;
        EXPECT_EQ(s.connected, c.connected) << c.scenario;
        EXPECT_EQ(s.name, c.name) << c.scenario;
        EXPECT_EQ(s.interfaceName, c.interfaceName) << c.scenario;
    }
}

TEST(WifiState, NoNetworkManagerFallsBackToTheInterfaces)
{
    // A bus without NetworkManager on it.
    PythonServer mock("nm_mock.py", {"none"});
    ASSERT_TRUE(mock.firstLine().startsWith("unix:"));
    WifiState state(mock.firstLine().toStdString());
    // Whether the host is connected depends on the machine running the test, so just the source of
    // the answer is checked.
    EXPECT_FALSE(state.current().fromNetworkManager);
    // No bus at all: the same.
    WifiState nobus("unix:path=/nonexistent/vorlix-bus");
    EXPECT_FALSE(nobus.current().fromNetworkManager);
}

// An interface counts when it is up, has an IPv4 address and is not the loopback. The default
// route's interface wins if it counts, otherwise another usable one is taken: with the route on
// veth1, veth1 is chosen while it is up, and eth0 once veth1 is down. A route naming an interface
// with no record gives no connection.
TEST(WifiState, FallbackRule)
{
    using R = SystemInfo::InterfaceRecord;
    auto rec = [](const char* name, const char* ip, bool up, bool loopback = false) {
        R r;
        r.name = name;
        r.ipv4 = ip;
        r.up = up;
        r.loopback = loopback;
        return r;
    };
    struct Case
    {
        std::vector<R> records;
        std::string defaultRoute;
        bool connected;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{rec("lo", "127.0.0.1", true, true)}, "", false, ""},
        {{rec("lo", "127.0.0.1", true, true), rec("eth0", "10.0.0.2", true)}, "", true, "eth0"},
        {{rec("eth0", "10.0.0.2", false), rec("wlan0", "", true)}, "", false, ""},
        {{rec("eth0", "10.0.0.2", true), rec("veth1", "10.9.0.1", true)}, "veth1", true, "veth1"},
        {{rec("eth0", "10.0.0.2", true), rec("veth1", "10.9.0.1", false)}, "veth1", true, "eth0"},
        {{}, "eth0", false, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto s = WifiState::fallbackStatus(cases[i].records, cases[i].defaultRoute);
        EXPECT_EQ(s.connected, cases[i].connected) << i;
        EXPECT_EQ(s.name, cases[i].name) << i;
        // The fallback knows no connection name, so the interface name serves for both fields.
        EXPECT_EQ(s.interfaceName, cases[i].name) << i;
    }
}

TEST(WifiState, MonitoringReportsAChange)
{
    PythonServer mock("nm_mock.py", {"wifi"});
    ASSERT_TRUE(mock.firstLine().startsWith("unix:"));
    WifiState state(mock.firstLine().toStdString());
    std::vector<std::string> changes;
    state.startMonitoring([&](const std::string& iface) { changes.push_back(iface); });
    // Long enough for the first reading, which must not be reported as a change.
    testsupport::runMainLoopFor(std::chrono::milliseconds(2500));
    EXPECT_TRUE(changes.empty()); // nothing changed yet

    // The fake NetworkManager drops to "disconnected".
    QDBusConnection bus = QDBusConnection::connectToBus(mock.firstLine(), "wifi-monitor-test");
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                       "org.freedesktop.DBus.Mock", "SetGlobalConnectionState");
    // The u suffix matters: QtDBus sends a plain int as a signed value, which would not match the
    // unsigned parameter of the fake's method.
    call << 20u;
    // call() blocks for the reply, so the fake has already changed state when the wait below
    // begins.
    ASSERT_EQ(bus.call(call).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return !changes.empty(); }, std::chrono::milliseconds(5000)));
    // One report, naming the interface that was lost rather than an empty name.
    EXPECT_EQ(changes, std::vector<std::string>{"wlp2s0"});
    EXPECT_FALSE(state.current().connected);
    // The callback refers to changes, which is declared after state and so destroyed before it;
    // monitoring has to end first.
    state.stopMonitoring();
    QDBusConnection::disconnectFromBus("wifi-monitor-test");
}

// The monitor reads NetworkManager once, then waits for its signals: a quiet bus sees no calls
// however long it runs, and a change is read again and reported.
TEST(WifiState, MonitoringListensInsteadOfPolling)
{
    // The fake writes the calls it receives to this log, which makes the monitor's bus traffic
    // countable.
    QTemporaryDir dir;
    const QString logPath = dir.filePath("nm-calls.log");
    PythonServer mock("nm_mock.py", {"wifi", logPath});
    ASSERT_TRUE(mock.firstLine().startsWith("unix:"));
    auto propertyReads = [&] {
        QFile log(logPath);
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        // The blanks around Get keep GetAll calls out of the count.
        return int(log.readAll().count(" Get "));
    };
    auto ssidReads = [&] {
        QFile log(logPath);
        // Polled from the start, so a log that does not exist yet counts as no reads.
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("AccessPoint.Ssid")) : 0;
    };
    WifiState state(mock.firstLine().toStdString());
    std::vector<std::string> changes;
    state.startMonitoring([&](const std::string& iface) { changes.push_back(iface); });
    // The first read ends with the network's name.
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return ssidReads() == 1; }, std::chrono::milliseconds(5000)));
    // Lets any reads still under way finish, so that the baseline taken next is final.
    testsupport::runMainLoopFor(std::chrono::milliseconds(200));
    const int afterFirstRead = propertyReads();
    EXPECT_EQ(state.current().name, "Meeting-Room 5G");
    testsupport::runMainLoopFor(std::chrono::milliseconds(4500)); // two poll periods of the old monitor
    EXPECT_EQ(propertyReads(), afterFirstRead); // current() included: it hands out what the monitor saw
    EXPECT_TRUE(changes.empty());

    QDBusConnection bus = QDBusConnection::connectToBus(mock.firstLine(), "wifi-listen-test");
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                       "org.freedesktop.DBus.Mock", "SetGlobalConnectionState");
    call << 20u;
    ASSERT_EQ(bus.call(call).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return !changes.empty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(changes, std::vector<std::string>{"wlp2s0"});
    EXPECT_GT(propertyReads(), afterFirstRead);
    EXPECT_FALSE(state.current().connected);
    // A lost network must not be mistaken for a missing NetworkManager, which would bring in the
    // interface fallback.
    EXPECT_TRUE(state.current().fromNetworkManager);
    state.stopMonitoring();
    QDBusConnection::disconnectFromBus("wifi-listen-test");
}

// Without NetworkManager on the bus the monitor falls back to the interfaces and keeps going.
TEST(WifiState, MonitoringWithoutNetworkManagerUsesTheInterfaces)
{
    PythonServer mock("nm_mock.py", {"none"});
    ASSERT_TRUE(mock.firstLine().startsWith("unix:"));
    WifiState state(mock.firstLine().toStdString());
    std::vector<std::string> changes;
    state.startMonitoring([&](const std::string& iface) { changes.push_back(iface); });
    testsupport::runMainLoopFor(std::chrono::milliseconds(2500));
    // Worked out from the host's live interfaces by the same rule, so the test holds on a machine
    // with or without a network.
    const auto expected =
        WifiState::fallbackStatus(SystemInfo::interfaces(), SystemInfo::defaultRouteInterface());
    EXPECT_EQ(state.current(), expected);
    // Ending up on the fallback at the start is the first reading, not a change.
    EXPECT_TRUE(changes.empty());
    state.stopMonitoring();
    // Stopped, it asks again itself.
    EXPECT_FALSE(state.current().fromNetworkManager);
}
