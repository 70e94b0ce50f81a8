/*
 * Drives VorlixGlobal's connections against Python servers on loopback and checks the exact bytes
 * sent, the write tags reported back and the delegate calls. The recorder script stores what each
 * connection sent in conn-N.bin, while RecordingDelegate counts events on this side. Events arrive
 * through the main loop, so a test acts, spins the loop until a condition holds, and then
 * compares. The control, master-control and direct-cast connections sit in slots shared by the
 * whole process, so delegates have to be detached before the loop runs on without them.
 */
#include "Platform/UserDefaults.h"
#include "PythonHelper.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;
using testsupport::runMainLoopFor;
using testsupport::runMainLoopUntil;
using toolboxtest::PythonServer;

namespace {

// Counts the callbacks of the connections it is attached to. Callbacks and getters take the same
// mutex, so a getter sees a consistent state whichever thread reports.
class RecordingDelegate : public AsyncSocketDelegate
{
public:
    void socketDidConnect(AsyncSocket&, const std::string&, uint16_t) override
    {
        std::lock_guard lock(m);
        ++connects;
    }
    void socketDidRead(AsyncSocket&, const std::vector<uint8_t>&, long tag) override
    {
        std::lock_guard lock(m);
        readTags.push_back(tag);
    }
    void socketDidWrite(AsyncSocket&, long tag) override
    {
        std::lock_guard lock(m);
        writeTags.push_back(tag);
    }
    void socketDidDisconnect(AsyncSocket&, const SocketError& error) override
    {
        std::lock_guard lock(m);
        ++disconnects;
        lastError = error.kind;
    }
    int connectCount()
    {
        std::lock_guard lock(m);
        return connects;
    }
    int disconnectCount()
    {
        std::lock_guard lock(m);
        return disconnects;
    }
    std::vector<long> writes()
    {
        std::lock_guard lock(m);
        return writeTags;
    }
    // Adds up the four callbacks overridden here, so zero means that none of them was called.
    int events()
    {
        std::lock_guard lock(m);
        return connects + disconnects + static_cast<int>(readTags.size() + writeTags.size());
    }

    std::mutex m;
    int connects = 0;
    int disconnects = 0;
    // Kind of the latest disconnect; None until there has been one.
    SocketErrorKind lastError = SocketErrorKind::None;
    std::vector<long> readTags;
    std::vector<long> writeTags;
};

// Gives each test its own recorder process and an empty directory for it to write into.
class CommandBytes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
        // started server.
        ASSERT_TRUE(dir.isValid());
        server = std::make_unique<PythonServer>("command_recorder.py", QStringList{dir.path()});
        ASSERT_TRUE(server->started());
    }
    void TearDown() override
    {
        // The delegates are locals of the test body and are gone by now. The shared connections
        // must let go of them before the stopped server causes disconnects and the loop delivers
        // them.
        VorlixGlobal::setSocketDelegate(nullptr);
        server->stop();
        runMainLoopFor(50ms);
    }
    // Connections are numbered from 0. A file that does not exist yet reads as empty, which lets
    // waitForBytes poll before the first byte has arrived.
    QByteArray recorded(int connection)
    {
        QFile f(dir.filePath(QStringLiteral("conn-%1.bin").arg(connection)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }
    // Waits for enough bytes, then compares the whole content. If 10 bytes are expected and 12
    // arrived, the wait ends and the comparison fails. Bytes arriving after that go unseen, so a
    // test that expects silence runs the loop a while longer and compares again.
    bool waitForBytes(int connection, const QByteArray& expected)
    {
        return runMainLoopUntil([&] { return recorded(connection).size() >= expected.size(); }, 5000ms) &&
               recorded(connection) == expected;
    }

    // Declared before the server, so it is destroyed after it: the directory outlives the process
    // that writes there.
    QTemporaryDir dir;
    std::unique_ptr<PythonServer> server;
};

} // namespace

TEST_F(CommandBytes, ControlWritersSendExactTextsWithTheirTags)
{
    RecordingDelegate d;
    // The quotes in the name show that sayByebye sends it as it is, without escaping.
    UserDefaults::standard().setString("VorlixMacClientName", "Room \"A\"");
    auto socket = VorlixGlobal::CreateSocket("127.0.0.1", server->port(), &d);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(runMainLoopUntil([&] { return d.connectCount() == 1; }, 5000ms));
    EXPECT_TRUE(VorlixGlobal::isControlSocketConnected("127.0.0.1"));
    // The host is compared as text, so a zero-padded spelling of the same address does not match.
    EXPECT_FALSE(VorlixGlobal::isControlSocketConnected("127.000.000.001"));
    EXPECT_EQ(socket->connectedHost(), "127.0.0.1");

    VorlixGlobal::checkIfPaswExist();
    VorlixGlobal::checkPassword("p@ss word");
    VorlixGlobal::auth();
    VorlixGlobal::sayByebye();
    // Each message is a command line, an argument line and an empty line, all ended by CRLF. The
    // four messages must follow one another in call order with nothing between them.
    const QByteArray expected =
        QByteArray("GETPASSWORDCONFIG\r\nvorlix\r\n\r\n") + "CHECKPASSWORD\r\np@ss word\r\n\r\n" +
        "auth\r\nsdcard " + QByteArray::number(static_cast<qlonglong>(VorlixGlobal::authNumber())) + " " +
        QByteArray::fromStdString(VorlixGlobal::authWord()) + "\r\n\r\n" + "sayByebye\r\nRoom \"A\"\r\n\r\n";
    EXPECT_TRUE(waitForBytes(0, expected)) << recorded(0).toStdString();
    // The peer having the bytes does not mean the delegate has been told, so the write reports are
    // awaited separately.
    ASSERT_TRUE(runMainLoopUntil([&] { return d.writes().size() == 4; }, 3000ms));
    EXPECT_EQ(d.writes(), (std::vector<long>{0, 0, 0, 0}));

    // No stored display name: sayByebye sends nothing.
    UserDefaults::standard().remove("VorlixMacClientName");
    VorlixGlobal::sayByebye();
    // Gives a stray message time to reach the recorder before the file is compared with the same
    // bytes as before.
    runMainLoopFor(300ms);
    EXPECT_EQ(recorded(0), expected);

    // The peer goes away: later writes are dropped without harm.
    server->stop();
    // Waits for the loss to be noticed, so the writes that follow really meet a closed connection.
    ASSERT_TRUE(runMainLoopUntil([&] { return d.disconnectCount() == 1; }, 5000ms));
    VorlixGlobal::auth();
    VorlixGlobal::checkPassword("again");
    runMainLoopFor(200ms);
    EXPECT_TRUE(VorlixGlobal::getControlSocket()); // the closed connection stays in its slot
}

TEST_F(CommandBytes, BuildersOnAPassedConnection)
{
    RecordingDelegate d;
    // This connection is made directly instead of through VorlixGlobal, because the annotation and
    // input writers take the connection to use as an argument.
    auto socket = AsyncSocket::create(&d, nullptr);
    ASSERT_TRUE(socket->connect("127.0.0.1", static_cast<uint16_t>(server->port()), 3.0));
    ASSERT_TRUE(runMainLoopUntil([&] { return d.connectCount() == 1; }, 5000ms));

    // Besides sending DRAW, the call sets the flag that getIsAnnotation reads; the later call with
    // 0 clears it.
    VorlixGlobal::startOrStopAnnotation(1, socket);
    EXPECT_TRUE(VorlixGlobal::getIsAnnotation());
    VorlixGlobal::setAnnotationColor(-16776961, 5, socket);
    VorlixGlobal::sendMsgAction(2, 12.5f, 3.0f, socket);
    // Coordinates are floats printed with six decimals. The float nearest to 719.999 is
    // 719.9990234375, hence 719.999023 in the expected text.
    VorlixGlobal::sendMsgAction(0, -0.25f, 719.999f, socket);
    VorlixGlobal::clearAnnotation(socket);
    VorlixGlobal::inputKeyBoard(1, 5, "héllo", socket);
    VorlixGlobal::enterKeyCode(-3, socket);
    VorlixGlobal::enterKeyCode(66, socket);
    VorlixGlobal::startOrStopAnnotation(0, socket);
    EXPECT_FALSE(VorlixGlobal::getIsAnnotation());
    VorlixGlobal::clearAnnotation(nullptr); // no connection, no effect

    const QByteArray expected = QByteArray("DRAW\r\n1\r\n\r\n") + "PEN_STYLE\r\n-16776961\r\n5\r\n\r\n" +
                                "PAINT_MSG\r\n2 12.500000 3.000000\r\n\r\n" +
                                "PAINT_MSG\r\n0 -0.250000 719.999023\r\n\r\n" + "CLEAR\r\ntrue\r\n\r\n" +
                                "CONTENT\r\n1\r\n5 héllo\r\n\r\n" + "KEYEVENT\r\n-3\r\n\r\n" +
                                "KEYEVENT\r\n66\r\n\r\n" + "DRAW\r\n0\r\n\r\n";
    EXPECT_TRUE(waitForBytes(0, expected)) << recorded(0).toStdString();
    ASSERT_TRUE(runMainLoopUntil([&] { return d.writes().size() == 9; }, 3000ms));
    // Tags follow the kind of message: both PAINT_MSG writes report 333 and both KEYEVENT writes
    // 999. DRAW differs by direction, 111 for start and 0 for stop. Nine tags also show that
    // clearing on a null connection queued nothing.
    EXPECT_EQ(d.writes(), (std::vector<long>{111, 222, 333, 333, 444, 888, 999, 999, 0}));
    // The test made this connection itself, so it detaches and closes it while d is still alive.
    socket->setDelegate(nullptr);
    socket->disconnect();
}

TEST_F(CommandBytes, MasterControlMessagesAreOneJsonLineEach)
{
    RecordingDelegate d;
    auto socket = VorlixGlobal::createMasterConSocket("127.0.0.1", server->port(), &d);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(runMainLoopUntil([&] { return d.connectCount() == 1; }, 5000ms));

    // The messages cover what could break the framing or the encoding: quotes and a line break
    // inside a string, a slash, nested containers, a null, empty containers and non-ASCII text.
    const std::vector<QVariantMap> messages = {
        {{"command", 1}, {"name", "Mac \"mini\"\nsecond line"}, {"path", "a/b"}},
        {{"command", 2},
         {"list", QVariantList{1, 2.5, true, QVariant()}},
         {"inner", QVariantMap{{"k", "v"}}}},
        {{"empty", QVariantMap{}}, {"none", QVariantList{}}, {"unicode", QString::fromUtf8("会议室 é")}},
    };
    QByteArray expected;
    for (const auto& m : messages) {
        const auto json = VorlixGlobal::jsonStringWithDict(m);
        ASSERT_TRUE(json);
        // The JSON text is spread over several lines. Removing its line breaks and adding one at
        // the end gives one message per line. The break inside the name survives, because the
        // serializer has already turned it into the two characters \n.
        const std::string line = VorlixGlobal::jsonStrReplacelinebreak(*json);
        VorlixGlobal::sendCommandToReceive(line);
        expected += QByteArray::fromStdString(line);
    }
    ASSERT_TRUE(waitForBytes(0, expected));

    // Python's own parser reads each line as one object.
    const QString script =
        "import json,sys\n"
        "lines=open(sys.argv[1],'rb').read().decode('utf-8').split('\\n')\n"
        "assert lines[-1]=='', 'no final newline'\n"
        "for l in lines[:-1]: print(json.dumps(json.loads(l), sort_keys=True, ensure_ascii=True))\n";
    int code = 0;
    // The script sorts the keys and escapes non-ASCII characters, so its output depends neither on
    // map order nor on the console's encoding. A missing final newline trips its assert and shows
    // up as a non-zero exit code.
    const QString out =
        toolboxtest::run(toolboxtest::debianPython(), {"-c", script, dir.filePath("conn-0.bin")}, &code);
    ASSERT_EQ(code, 0);
    const QStringList parsed = out.trimmed().split('\n');
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0], R"({"command": 1, "name": "Mac \"mini\"\nsecond line", "path": "a/b"})");
    EXPECT_EQ(parsed[1], R"({"command": 2, "inner": {"k": "v"}, "list": [1, 2.5, true, null]})");
    EXPECT_EQ(parsed[2], R"({"empty": {}, "none": [], "unicode": "\u4f1a\u8bae\u5ba4 \u00e9"})");
    ASSERT_TRUE(runMainLoopUntil([&] { return d.writes().size() == 3; }, 3000ms));
    EXPECT_EQ(d.writes(), (std::vector<long>{0, 0, 0}));
}

TEST_F(CommandBytes, DirectCastWriterUsesItsTag)
{
    RecordingDelegate d;
    auto socket = VorlixGlobal::createDirectCastSocket("127.0.0.1", server->port(), &d);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(runMainLoopUntil([&] { return d.connectCount() == 1; }, 5000ms));
    const std::string text = "OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 1\r\nName: Mac\r\nStatus: 0\r\n"
                             "System: 1\r\nContent-Length: 0\r\n\r\n";
    // The text goes out unchanged; the caller supplies the complete request with its closing empty
    // line.
    VorlixGlobal::directCastSendCommandToReceive(text);
    EXPECT_TRUE(waitForBytes(0, QByteArray::fromStdString(text)));
    ASSERT_TRUE(runMainLoopUntil([&] { return d.writes().size() == 1; }, 3000ms));
    // This tag sets direct-cast writes apart from those of the control and master-control writers,
    // which report 0.
    EXPECT_EQ(d.writes(), (std::vector<long>{51060}));
}

TEST_F(CommandBytes, ReplacedConnectionsTellTheirOldDelegateNothing)
{
    RecordingDelegate first;
    RecordingDelegate second;
    // The second call replaces the first connection before the loop has run, so first must hear
    // neither a connect nor a disconnect.
    ASSERT_TRUE(VorlixGlobal::CreateSocket("127.0.0.1", server->port(), &first));
    ASSERT_TRUE(VorlixGlobal::CreateSocket("127.0.0.1", server->port(), &second));
    ASSERT_TRUE(runMainLoopUntil([&] { return second.connectCount() == 1; }, 5000ms));

    RecordingDelegate masterFirst;
    RecordingDelegate masterSecond;
    // Holding this pointer keeps the replaced connection alive, so it can still be used further
    // down.
    auto kept = VorlixGlobal::createMasterConSocket("127.0.0.1", server->port(), &masterFirst);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(VorlixGlobal::createMasterConSocket("127.0.0.1", server->port(), &masterSecond));
    ASSERT_TRUE(runMainLoopUntil([&] { return masterSecond.connectCount() == 1; }, 5000ms));
    VorlixGlobal::sendCommandToReceive("{}\n");
    // Leaves time for late events of the replaced connections, which would spoil the zero counts.
    runMainLoopFor(500ms);
    EXPECT_EQ(first.events(), 0);
    EXPECT_EQ(masterFirst.events(), 0);
    EXPECT_EQ(masterSecond.writes(), (std::vector<long>{0}));
    // A caller still holding the replaced connection can use it safely; nobody hears of it.
    kept->writeData(std::string("late"), -1.0, 5);
    // Write, disconnect and release of the last reference held here each get their chance to
    // report; masterFirst must still stand at zero.
    kept->disconnect();
    runMainLoopFor(300ms);
    kept.reset();
    runMainLoopFor(100ms);
    EXPECT_EQ(masterFirst.events(), 0);

    // Detaching hands the connections to nobody.
    VorlixGlobal::setSocketDelegate(nullptr);
    // The control connection is still in its slot and takes the write, but its report would have
    // gone to second, which is now detached.
    VorlixGlobal::auth();
    runMainLoopFor(300ms);
    EXPECT_TRUE(second.writes().empty());
}

TEST_F(CommandBytes, SetSocketDelegateHandsEveryConnectionOverWithItsMarkCleared)
{
    RecordingDelegate first;
    RecordingDelegate screen;
    auto control = VorlixGlobal::CreateSocket("127.0.0.1", server->port(), &first);
    auto master = VorlixGlobal::createMasterConSocket("127.0.0.1", server->port(), &first);
    ASSERT_TRUE(control && master);
    ASSERT_TRUE(runMainLoopUntil([&] { return first.connectCount() == 2; }, 5000ms));
    // Non-zero marks, so that the reset to 0 by the handover can be seen.
    control->setUserData(7);
    master->setUserData(9);

    VorlixGlobal::setSocketDelegate(&screen);
    EXPECT_EQ(control->delegate(), &screen);
    EXPECT_EQ(master->delegate(), &screen);
    EXPECT_EQ(control->userData(), 0);
    EXPECT_EQ(master->userData(), 0);
    VorlixGlobal::auth();
    VorlixGlobal::sendCommandToReceive("{}\n");
    // One write comes from auth on the control connection and one from sendCommandToReceive on the
    // master-control connection; both must report to the new delegate.
    ASSERT_TRUE(runMainLoopUntil([&] { return screen.writes().size() == 2; }, 3000ms));
    EXPECT_TRUE(first.writes().empty());
}

TEST(PasswordCheck, TimesOutAfterSixSeconds)
{
    QTemporaryDir dir;
    // The greeting answers the connection's first read; the password is never answered.
    PythonServer server("command_recorder.py", {dir.path(), "greet"});
    ASSERT_TRUE(server.started());
    RecordingDelegate d;
    ASSERT_TRUE(VorlixGlobal::CreateSocket("127.0.0.1", server.port(), &d));
    // The greeting has to be consumed first. Otherwise it could answer the read that waits for the
    // password's reply, and no time-out would follow.
    ASSERT_TRUE(runMainLoopUntil([&] { return d.connectCount() == 1 && !d.readTags.empty(); }, 5000ms));
    const auto start = std::chrono::steady_clock::now();
    // The clock is taken just before this call, so the measured time covers the whole wait for the
    // reply.
    VorlixGlobal::checkPassword("123456");
    // The recorder never answers.
    EXPECT_FALSE(runMainLoopUntil([&] { return d.disconnectCount() > 0; }, 5000ms));
    ASSERT_TRUE(runMainLoopUntil([&] { return d.disconnectCount() > 0; }, 4000ms));
    EXPECT_EQ(d.lastError, SocketErrorKind::ReadTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5900ms);
    // This test has no fixture to clean up after it, so it detaches d before d goes out of scope.
    VorlixGlobal::setSocketDelegate(nullptr);
}

// A listener whose accept queue is full never answers a connect: the control connection gives
// up after its 3.0 s, the master-control connection has no connect time-out and keeps waiting.
TEST(SharedConnections, OnlyTheControlConnectionHasAConnectTimeOut)
{
    PythonServer listener("../Net/loopback_server.py", {"backlog"});
    ASSERT_TRUE(listener.firstLine().startsWith("PORT ")) << listener.firstLine().toStdString();
    // The first line reads "PORT" and a number; the second field is the port to connect to.
    const int port = listener.firstLine().section(' ', 1).toInt();
    RecordingDelegate control;
    RecordingDelegate master;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(VorlixGlobal::CreateSocket("127.0.0.1", port, &control));
    ASSERT_TRUE(VorlixGlobal::createMasterConSocket("127.0.0.1", port, &master));
    // Silence for 2.5 s, then a disconnect within 3 s more, brackets the 3.0 s limit; the 2.9 s
    // lower bound allows for timer slack.
    EXPECT_FALSE(runMainLoopUntil([&] { return control.disconnectCount() > 0; }, 2500ms));
    ASSERT_TRUE(runMainLoopUntil([&] { return control.disconnectCount() > 0; }, 3000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_EQ(control.lastError, SocketErrorKind::ConnectTimeout);
    EXPECT_EQ(control.connectCount(), 0);
    // The master-control connection started right after the control one, so by now it has waited
    // well past 3.0 s without an event.
    runMainLoopFor(1500ms);
    EXPECT_EQ(master.events(), 0) << "still connecting";
    VorlixGlobal::setSocketDelegate(nullptr);
    // With no time-out this connection would go on waiting, so it is closed by hand, after the
    // detach so that master hears nothing of it.
    if (auto socket = VorlixGlobal::getMasterControlSocket())
        socket->disconnect();
}

TEST(SharedConnections, OnlyDottedIPv4Connects)
{
    RecordingDelegate d;
    // A host name, an IPv6 address, an IPv4-mapped one, a trailing blank and an empty text are all
    // refused, so no name lookup or trimming takes place.
    for (const char* host : {"localhost", "::1", "::ffff:127.0.0.1", "127.0.0.1 ", ""}) {
        EXPECT_FALSE(VorlixGlobal::CreateSocket(host, 8121, &d)) << host;
        // A refused call also leaves its slot empty, which the writer calls after the loop rely
        // on.
        EXPECT_FALSE(VorlixGlobal::getControlSocket()) << host;
        EXPECT_FALSE(VorlixGlobal::createMasterConSocket(host, 57395, &d)) << host;
        EXPECT_FALSE(VorlixGlobal::getMasterControlSocket()) << host;
        EXPECT_FALSE(VorlixGlobal::createDirectCastSocket(host, 51060, &d)) << host;
    }
    // Empty slots: the writers do nothing.
    VorlixGlobal::auth();
    VorlixGlobal::sendCommandToReceive("x");
    VorlixGlobal::directCastSendCommandToReceive("x");
    runMainLoopFor(100ms);
    EXPECT_EQ(d.events(), 0);
}
