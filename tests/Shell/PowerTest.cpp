// The power layer against a private D-Bus daemon with python-dbusmock's logind and a mocked
// screen saver, and without any bus at all.
#include "Platform/Power.h"

#include "support/MainLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Fixture that gives a test its own message bus. SetUpTestSuite starts one daemon for the whole
// suite and publishes its address, startMock puts a named python-dbusmock service on it, and call
// and inhibitorCount query that service. The mocks end with each test, the daemon after the last
// one.
class PrivateBus : public ::testing::Test
{
protected:
    // One daemon per process: Qt keeps its bus connections for the process.
    static void SetUpTestSuite()
    {
        s_daemon = new QProcess();
        // With --nofork the daemon stays this child process, so state() and kill() act on it.
        // --print-address=1 writes the address to standard output, where QProcess can read it.
        s_daemon->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!s_daemon->waitForReadyRead(10000))
            return;
        // The address arrives with a line end, which would otherwise become part of the
        // environment values.
        const QByteArray address = s_daemon->readLine().trimmed();
        // The same daemon stands in for the system bus and the session bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        // Both variables must be set before the first use of a Qt bus connection, which reads the
        // address when it opens.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    static void TearDownTestSuite()
    {
        s_daemon->kill();
        // Waiting lets the process end before its QProcess object is deleted.
        s_daemon->waitForFinished(3000);
        delete s_daemon;
        s_daemon = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a missing
    // daemon.
    void SetUp() override { ASSERT_EQ(s_daemon->state(), QProcess::Running) << "dbus-daemon did not start"; }
    void TearDown() override
    {
        // A mock the test never started is NotRunning and is skipped.
        for (QProcess* p : {&m_screenSaver, &m_logind}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    void startMock(QProcess& process, const QStringList& args, const QString& service)
    {
        // Read after SetUpTestSuite has changed the environment, so the mock inherits the private
        // bus addresses.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("/usr/bin/python3", QStringList{"-m", "dbusmock"} + args);
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected());
        // The registered name is the sign that Python has started and the mock can be called.
        // Calls made earlier would find no such service.
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return bus.interface()->isServiceRegistered(service).value(); }, 15000ms))
            << service.toStdString() << " did not appear";
    }
    // Blocks for up to 5 seconds, and a failure comes back as an ErrorMessage reply. The session
    // connection also reaches login1, because both bus addresses name the same daemon.
    QDBusMessage call(const QString& service, const QString& path, const QString& iface,
                      const QString& method, const QVariantList& args = {})
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, method);
        msg.setArguments(args);
        return QDBusConnection::sessionBus().call(msg, QDBus::Block, 5000);
    }
    // Counts the entries of ListInhibitors and checks each one on the way, so an inhibitor with
    // another reason or mode fails the test as well as being counted.
    int inhibitorCount()
    {
        QDBusMessage reply = call("org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "ListInhibitors");
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        int count = 0;
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The reads must follow the order and types of the reply's structure: four strings,
            // then two unsigned integers.
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            EXPECT_EQ(what, "idle");
            EXPECT_EQ(why, "Vorlix cast screen");
            EXPECT_EQ(mode, "block");
            ++count;
        }
        list.endArray();
        return count;
    }

    static QProcess* s_daemon;
    QProcess m_logind, m_screenSaver;
};
QProcess* PrivateBus::s_daemon = nullptr;

TEST_F(PrivateBus, IdleInhibitorIsHeldWhileTheObjectLivesAndSleepIsHeard)
{
    startMock(m_logind, {"--system", "-t", "logind"}, "org.freedesktop.login1");
    std::vector<bool> heard;
    // The callback writes to heard, which is declared before the token and therefore outlives it.
    Power::SleepToken token = Power::observeSleep([&](bool goingToSleep) { heard.push_back(goingToSleep); });
    {
        auto activity = Power::beginIdleSleepActivity("Vorlix cast screen");
        EXPECT_TRUE(activity->isHeld());
        EXPECT_EQ(inhibitorCount(), 1);
        for (bool state : {true, false}) {
            // logind sends PrepareForSleep with true before sleeping and false after waking.
            // EmitSignal wants a list of variants, hence the boolean wrapped in a QDBusVariant
            // inside a QVariantList.
            QDBusMessage reply =
                call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                     "EmitSignal",
                     {"org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                      QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(state))})});
            EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
        }
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return heard.size() == 2; }, 5000ms));
        EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    }
    // The activity went out of scope at the brace above. The count is polled because the mock may
    // notice the release a little later.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return inhibitorCount() == 0; }, 5000ms))
        << "released with the object";
}

TEST_F(PrivateBus, DisplaySleepInhibitIsUndoneWithItsCookie)
{
    startMock(m_screenSaver,
              {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
              "org.freedesktop.ScreenSaver");
    const QString path = "/org/freedesktop/ScreenSaver";
    // The arguments are interface, name, input signature, output signature and Python code. An
    // empty interface means the mock's main one, and the code makes Inhibit answer with cookie 42.
    call("org.freedesktop.ScreenSaver", path, "org.freedesktop.DBus.Mock", "AddMethod",
         {"", "Inhibit", "ss", "u", "ret = 42"});
    call("org.freedesktop.ScreenSaver", path, "org.freedesktop.DBus.Mock", "AddMethod",
         {"", "UnInhibit", "u", "", ""});
    {
        auto assertion = Power::preventDisplaySleep("Vorlix cast screen");
        EXPECT_TRUE(assertion->isHeld());
    }
    // The mock logs its calls, so the cookie can be checked after the assertion object is gone.
    // Each entry holds a timestamp and the argument list.
    QDBusMessage calls = call("org.freedesktop.ScreenSaver", path, "org.freedesktop.DBus.Mock",
                              "GetMethodCalls", {"UnInhibit"});
    const QDBusArgument list = calls.arguments().value(0).value<QDBusArgument>();
    std::vector<uint> cookies;
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong when = 0;
        QVariantList args;
        list.beginStructure();
        list >> when >> args;
        list.endStructure();
        QVariant cookie = args.value(0);
        // An argument may still be wrapped as a D-Bus variant, and toUInt needs the plain value
        // inside.
        if (cookie.canConvert<QDBusVariant>())
            cookie = cookie.value<QDBusVariant>().variant();
        cookies.push_back(cookie.toUInt());
    }
    list.endArray();
    // Comparing the whole list demands exactly one UnInhibit, with the cookie that Inhibit
    // returned.
    EXPECT_EQ(cookies, std::vector<uint>{42});
}

TEST(Power, WithoutServicesNothingIsHeldAndNothingBreaks)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorlix-test-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlix-test-bus");
    EXPECT_FALSE(Power::beginIdleSleepActivity("Vorlix cast screen")->isHeld());
    EXPECT_FALSE(Power::preventDisplaySleep("Vorlix cast screen")->isHeld());
    Power::SleepToken token = Power::observeSleep([](bool) {});
    // Callers get a token even without a bus, so they can keep it without a special case.
    EXPECT_TRUE(token != nullptr);
}

} // namespace
