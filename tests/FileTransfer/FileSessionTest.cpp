/*
 * Tests the file features of a connected session: sharing a local file, taking files the receiver
 * offers, fetching the receiver's log archive and measuring round trips by ping. Listeners and
 * servers on loopback addresses play the receivers, and dialogs are driven through their own
 * methods. When a file is shared, text commands go over a control connection on port 8121, and the
 * receiver then fetches the file from the session's HTTP server. The chosen device, the main
 * window and the offer window are shared by the whole process, so each test sets what it needs and
 * fixture teardown clears the session's part.
 */
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "ConnectSucceedView/ReceiverPing.h"
#include "ConnectSucceedView/SignalIcon.h"
#include "Controls/FlatButton.h"
#include "FileTransfer/DownloadBookkeeping.h"
#include "FileTransfer/FileSharePath.h"
#include "FileTransfer/FileShareServer.h"
#include "FileTransfer/FileTestTools.h"
#include "FileTransfer/ReceiveFileWinOperator.h"
#include "FileTransfer/ReceiveFileWindowController.h"
#include "FileTransfer/ReceiverLogDownload.h"
#include "Platform/PingMonitor.h"
#include "Platform/SystemInfo.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/GetingLogsWindowController.h"
#include "support/MainLoop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace filetest;
using namespace std::chrono_literals;

namespace {

QString artifactsDir()
{
    // Without the variable the folder is made below the current one. mkpath also succeeds when it
    // already exists.
    const QString dir = qEnvironmentVariable("VORLIX_BINARY_DIR", ".") + "/artifacts";
    QDir().mkpath(dir);
    return dir;
}

// Points configuration and cache at a temporary home, once per process. The folder is static
// because the variables go on naming it for all later tests, and a second call changes nothing.
void privateFolders()
{
    static QTemporaryDir home;
    static bool done = false;
    if (done)
        return;
    done = true;
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8().constData(), 1);
    QDir().mkpath(home.path() + "/cache");
}

// Builds the device a session connects to. The tests vary the address, so that each receiver has a
// loopback address of its own.
std::shared_ptr<Device> receiver(const std::string& ip, const std::string& name = "Room 7")
{
    auto device = std::make_shared<Device>();
    device->setMDevicename(name);
    device->setMHostIp(ip);
    device->setMServer_features(0x100);
    return device;
}

// A listener on one loopback address and port that keeps every byte it gets.
class Listener
{
public:
    // The port is fixed by the caller; if it is taken, ok stays false and the test must check it
    // before going on.
    Listener(const char* address, uint16_t port)
    {
        ok = server.listen(QHostAddress(QString(address)), port);
        // Every connection adds to the same array, so a test sees the bytes in the order they were
        // read, whichever socket brought them.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead,
                                 [this, socket] { bytes += socket->readAll(); });
        });
    }
    bool ok = false;
    QTcpServer server;
    QByteArray bytes;
};

// Records the answers of the receive window. Clicks are 0 for cancel, 1 for save and 2 for no
// answer in time; statuses are 1 for a finished download and 0 for a failed one.
struct Answers : ReceiveFileWinOperator
{
    void buttonClickEvent(int64_t value) override { clicks.push_back(value); }
    void downloadStatChanged(int64_t value) override { statuses.push_back(value); }
    std::vector<int64_t> clicks;
    std::vector<int64_t> statuses;
};

TEST(SignalIconTest, RoundTripToIcon)
{
    struct Case
    {
        // Milliseconds; an empty value means that there was no reply and gives the red icon.
        std::optional<double> ms;
        const char* icon;
    } cases[] = {
        {49.9, SignalIcon::kGreen}, {50.0, SignalIcon::kYellow},        {100.0, SignalIcon::kYellow},
        {100.1, SignalIcon::kRed},  {0.05 * 1000, SignalIcon::kYellow}, {0.1 * 1000, SignalIcon::kYellow},
        {0.3, SignalIcon::kGreen},  {std::nullopt, SignalIcon::kRed},
    };
    // Below 50 is green, 50 to 100 is yellow with both ends included, and anything above is red.
    // The products such as 0.05 * 1000 check that seconds converted to milliseconds still land
    // exactly on the limits.
    for (const auto& c : cases)
        EXPECT_STREQ(SignalIcon::forRoundTrip(c.ms), c.icon) << c.ms.value_or(-1);
    for (const char* name : {SignalIcon::kGreen, SignalIcon::kYellow, SignalIcon::kRed}) {
        EXPECT_FALSE(SignalIcon::image(name).isNull()) << name;
        // The double-size picture for dense screens must be in the resources as well.
        EXPECT_FALSE(QPixmap(QString(":/images/%1@2x.png").arg(name)).isNull()) << name;
    }
}

TEST(PingMonitorTest, LoopbackRepliesAndBadHosts)
{
    PingMonitor bad("not-an-address", 3.0, 0.9);
    std::string error;
    EXPECT_FALSE(bad.setUp(&error));
    EXPECT_FALSE(error.empty());

    PingMonitor monitor("127.0.0.1", 3.0, 0.1);
    // Opening an ICMP socket depends on the user's rights, so a refusal here skips the test and
    // does not fail it.
    if (!monitor.setUp(&error))
        GTEST_SKIP() << "no ICMP socket for this user: " << error;
    // The report callback may run on another thread, so reports is touched only with this lock
    // held.
    std::mutex lock;
    std::vector<PingMonitor::Report> reports;
    monitor.start([&](const PingMonitor::Report& report) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(report);
    });
    auto replies = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return std::count_if(reports.begin(), reports.end(),
                             [](const auto& r) { return r.kind == PingMonitor::Report::Kind::Reply; });
    };
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return replies() >= 3; }, 10s));
    monitor.stop();
    std::lock_guard<std::mutex> guard(lock);
    // Other kinds of report are allowed; on loopback only an unexpected reply or a failure is
    // wrong.
    for (const auto& r : reports) {
        EXPECT_NE(r.kind, PingMonitor::Report::Kind::UnexpectedReply) << r.text;
        EXPECT_NE(r.kind, PingMonitor::Report::Kind::Failure) << r.text;
        if (r.kind == PingMonitor::Report::Kind::Reply) {
            EXPECT_LT(r.roundTrip, 3.0);
        }
    }
}

TEST(ShareDecisionTest, MimeTypesAndTheOpenfileCommand)
{
    struct Case
    {
        const char* url;
        const char* mime;
    } cases[] = {
        {"file:///home/me/My%20File.pdf", "application/pdf"},
        {"file:///home/me/report.PDF", "*/*"},
        {"file:///home/me/a.mp2", "audio/x-mpeg"},
        {"file:///home/me/b.mkv", "video/*"},
        {"file:///home/me/noext", "*/*"},
        {"file:///home/me/x.unknown", "*/*"},
    };
    // The extension is compared with its case, so "report.PDF" gets the general type while
    // "My%20File.pdf" gets application/pdf.
    for (const auto& c : cases)
        EXPECT_EQ(ConnectSucceedViewController::getMimeTypeByURL(c.url), c.mime) << c.url;
    // A space separates path and type in the command, so the path stays percent-encoded. An empty
    // line ends the command.
    EXPECT_EQ(ConnectSucceedViewController::openFileCommand("/Main%20Disk/Users/me/My%20File.pdf",
                                                            "application/pdf"),
              "Openfile\r\nOpen /Main%20Disk/Users/me/My%20File.pdf application/pdf\r\n\r\n");
}

class FileSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        privateFolders();
        window.resize(400, 620);
        window.show();
        VorlixGlobal::setOnlyWindow(&window);
        // Port 0 lets the system pick a free port, which the tests read back from the server;
        // TearDown returns to 56000.
        ConnectSucceedViewController::setFileServerForTesting(0, false);
    }
    void TearDown() override
    {
        // The screen goes first, while the window and the chosen device it was opened with are
        // still there.
        screen.reset();
        VorlixGlobal::setChoseDevice(nullptr);
        VorlixGlobal::setSharedFilePath("");
        VorlixGlobal::CreateSocket("0.0.0.0.bad", 1, nullptr);
        ConnectSucceedViewController::setFileServerForTesting(56000, true);
        // Events still queued get their turn here and not in the middle of the next test.
        testsupport::runMainLoopFor(50ms);
    }
    // Chooses the device and sets the connecting flag before the screen is built, as the screen's
    // file server is expected to run as soon as this returns. The main window takes ownership of
    // the view.
    void openSession(const std::string& ip)
    {
        VorlixGlobal::setChoseDevice(receiver(ip));
        VorlixGlobal::setIsConnecting(true);
        screen = std::make_unique<ConnectSucceedViewController>();
        window.setCentralWidget(screen->view());
    }

    QMainWindow window;
    std::unique_ptr<ConnectSucceedViewController> screen;
    QTemporaryDir dir;
};

TEST_F(FileSessionTest, SharingSendsAuthThenOpenfileAndServesTheFile)
{
    // Each test uses its own loopback address, so the fixed port 8121 can be listened on again
    // without a clash.
    Listener control("127.0.0.83", 8121);
    ASSERT_TRUE(control.ok) << control.server.errorString().toStdString();
    openSession("127.0.0.83");
    ASSERT_TRUE(screen->httpServer() && screen->httpServer()->isRunning());
    const QString file = dir.filePath("My File.pdf");
    const QByteArray bytes = patternBytes(4096);
    ASSERT_TRUE(writeFile(file, bytes));

    screen->connectSucceed_fileShareButtonClickAction();
    QFileDialog* panel = screen->shareFilePanel();
    // The click returns with the chooser still open, so the test can go on and drive it.
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // While the chooser is open a view lies over the main window; it must be hidden again once the
    // chooser is gone.
    ASSERT_TRUE(VorlixGlobal::getIgnoreMouseView());
    EXPECT_FALSE(VorlixGlobal::getIgnoreMouseView()->isHidden());
    // A second click while the chooser shows does nothing.
    screen->connectSucceed_fileShareButtonClickAction();
    EXPECT_EQ(screen->shareFilePanel(), panel);
    panel->selectFile(file);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(panel)->accept();
    testsupport::runMainLoopUntil([&] { return control.bytes.contains("Openfile"); }, 5s);

    // The receiver knows the file by a path that starts with the volume name, as in
    // "/Main%20Disk/Users/me/My%20File.pdf", not by the plain local path.
    const std::string shared =
        ConnectSucceedViewController::sharedPathForFile(FileSharePath::bootVolumeName(), file.toStdString());
    const QByteArray auth = QByteArray("auth\r\nsdcard ") +
                            QByteArray::number(qlonglong(VorlixGlobal::authNumber())) + " " +
                            VorlixGlobal::authWord().c_str() + "\r\n\r\n";
    // The whole stream is compared, so the auth message must come exactly once and before the
    // command.
    EXPECT_EQ(control.bytes, auth + "Openfile\r\nOpen " + shared.c_str() + " application/pdf\r\n\r\n");
    EXPECT_EQ(VorlixGlobal::getSharedFilePath(), shared);
    EXPECT_FALSE(screen->shareFilePanel());
    // A missing view counts as hidden, so the pointer is tested first.
    EXPECT_FALSE(VorlixGlobal::getIgnoreMouseView() && !VorlixGlobal::getIgnoreMouseView()->isHidden());

    // The receiver fetches it; anyone else is refused.
    const QString url =
        QString("http://127.0.0.1:%1%2").arg(screen->httpServer()->port()).arg(shared.c_str());
    auto got = run("curl", {"-sS", "-g", "--interface", "127.0.0.83", "-o", dir.filePath("fetched"), "-w",
                            "%{http_code}", url});
    EXPECT_EQ(got.out, "200") << got.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("fetched")), bytes);
    EXPECT_EQ(
        run("curl", {"-s", "-g", "--interface", "127.0.0.84", "-o", "/dev/null", "-w", "%{http_code}", url})
            .out,
        "400");
}

TEST_F(FileSessionTest, CancelledChooserSendsNothingAndDisconnectClosesIt)
{
    Listener control("127.0.0.85", 8121);
    ASSERT_TRUE(control.ok);
    openSession("127.0.0.85");
    screen->connectSucceed_fileShareButtonClickAction();
    ASSERT_TRUE(screen->shareFilePanel());
    screen->shareFilePanel()->reject();
    // That nothing happens cannot be waited for, so the loop runs for a fixed time in which a
    // wrong command would arrive.
    testsupport::runMainLoopFor(300ms);
    // Looks for the command and not for an empty stream, because the auth message may be there
    // without any sharing.
    EXPECT_FALSE(control.bytes.contains("Openfile"));
    EXPECT_EQ(VorlixGlobal::getSharedFilePath(), "");

    // A typed name of a type the receiver does not take is not shared.
    const QString script = dir.filePath("tool.exe");
    ASSERT_TRUE(writeFile(script, "MZ"));
    screen->connectSucceed_fileShareButtonClickAction();
    ASSERT_TRUE(screen->shareFilePanel());
    screen->shareFilePanel()->selectFile(script);
    static_cast<QDialog*>(screen->shareFilePanel())->accept();
    testsupport::runMainLoopFor(300ms);
    EXPECT_FALSE(control.bytes.contains("Openfile"));
    EXPECT_EQ(VorlixGlobal::getSharedFilePath(), "");

    // A second way to open the same chooser; disconnecting must close it and free the main window
    // again.
    screen->cast_fileShareOperator();
    ASSERT_TRUE(screen->shareFilePanel());
    screen->cast_disConnectOperator();
    EXPECT_FALSE(screen->shareFilePanel());
    EXPECT_FALSE(VorlixGlobal::getIgnoreMouseView() && !VorlixGlobal::getIgnoreMouseView()->isHidden());
}

TEST_F(FileSessionTest, OffersFillTheWindowAndMalformedOnesShowNothing)
{
    openSession("127.0.0.86");
    auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
    // The window is shared by the process and may still be open from another test, so it is closed
    // to start from a known state.
    window->close();
    // An offer needs both an address and a file name; with either one empty the window is not
    // shown.
    screen->masterCon_requestShareFile("", "application/pdf", "a.pdf");
    screen->masterCon_requestShareFile("http://127.0.0.86/a.pdf", "application/pdf", "");
    EXPECT_FALSE(window->isVisible());

    screen->masterCon_requestShareFile("http://127.0.0.86:1/files/report.pdf", "application/pdf",
                                       "report.pdf");
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->fileUrlStr(), "http://127.0.0.86:1/files/report.pdf");
    EXPECT_EQ(window->receiveFileNameLabel()->text(), "report.pdf");
    // The tip names the sending device and sets part of the text in colour, so it is searched for
    // pieces and not compared whole.
    EXPECT_TRUE(window->receiveTipsLabel()->text().contains("Room 7"));
    EXPECT_TRUE(window->receiveTipsLabel()->text().contains("rgb(225,101,73)"));
    EXPECT_EQ(window->saveBtn()->text(), "Save");
    EXPECT_EQ(window->cancelBtn()->text(), "Cancel");
    EXPECT_TRUE(window->isTimerRunning());
    testsupport::runMainLoopFor(200ms);
    // Leaves a picture of the window in the artifacts folder, to be looked at by eye.
    EXPECT_TRUE(window->grab().save(artifactsDir() + "/receive-file-window.png"));

    // A later malformed offer keeps the last good one.
    screen->masterCon_requestShareFile("", "", "");
    EXPECT_EQ(window->fileUrlStr(), "http://127.0.0.86:1/files/report.pdf");

    // The session's screen goes while the offer is open: the window's answer reaches nobody.
    EXPECT_EQ(window->delegate(), screen.get());
    // Destroying the screen takes it out as the window's delegate. Otherwise the later time-out
    // would call an object that is gone.
    screen.reset();
    EXPECT_EQ(window->delegate(), nullptr);
    // The time-out is called directly, which spares the wait and shows that the window closes even
    // with nobody to answer to.
    window->showTimerOutPack();
    EXPECT_FALSE(window->isVisible());
}

TEST(ReceiveFileWindowTest, SafeNamesForTheSaveDialog)
{
    struct Case
    {
        QString offered;
        QString name;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"..", "ReceivedFile"},
        {".", "ReceivedFile"},
        {"", "ReceivedFile"},
        {"a/", "ReceivedFile"},
        {QString("a\x01\nb.txt"), "ab.txt"},
        {QString("x") + QChar(0) + "y", "xy"},
    };
    // Only the part after the last slash counts, and control characters are dropped: "a", 0x01,
    // newline, "b.txt" becomes "ab.txt". If nothing, "." or ".." is left, the name is
    // "ReceivedFile", so an offer cannot point outside the chosen folder.
    for (const auto& c : cases)
        EXPECT_EQ(ReceiveFileWindowController::safeFileName(c.offered), c.name) << c.offered.toStdString();
}

TEST(ReceiveFileWindowTest, AnswersCancelTimeoutAndSave)
{
    // This test has no fixture, so it sets up the folders and the main window itself.
    privateFolders();
    QMainWindow main;
    main.resize(400, 620);
    main.show();
    VorlixGlobal::setOnlyWindow(&main);
    Answers answers;
    auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
    // The shared window gets the address of a local object, so the delegate must be cleared before
    // the test returns.
    window->setDelegate(&answers);

    window->showWindow();
    ASSERT_TRUE(window->updateUI("Room 7", "a.bin", "http://127.0.0.1:1/files/a.bin"));
    window->cancelBtn()->click();
    EXPECT_EQ(answers.clicks, std::vector<int64_t>{0});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isTimerRunning());

    // No answer: the window answers 2 by itself and closes.
    window->showWindow();
    // 15 seconds is only an upper limit for the test; the window's own timer has to run out before
    // that.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return answers.clicks.size() == 2; }, 15s));
    EXPECT_EQ(answers.clicks.back(), 2);
    EXPECT_FALSE(window->isVisible());

    // Save: the sheet offers the file's safe name; cancelling it answers 0.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("served");
    DownloadBookkeeping::setFolderForTesting(dir.filePath("cache").toStdString());
    const QByteArray bytes = patternBytes(70000);
    ASSERT_TRUE(writeFile(dir.filePath("served/offer.bin"), bytes));
    FileServeProcess server(dir.filePath("served"), "range", dir.filePath("log.jsonl"));
    window->showWindow();
    ASSERT_TRUE(window->updateUI("Room 7", "../../offer.bin", server.url("offer.bin")));
    window->saveBtn()->click();
    ASSERT_TRUE(window->savePanel());
    EXPECT_FALSE(window->isVisible());
    // The countdown stops as soon as Save is clicked, so it cannot give an answer while the user
    // is still picking a name.
    EXPECT_FALSE(window->isTimerRunning());
    window->savePanel()->reject();
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(answers.clicks.back(), 0);

    // The offer set before is kept, so showing the window again is enough to save the same file.
    window->showWindow();
    window->saveBtn()->click();
    ASSERT_TRUE(window->savePanel());
    const QString target = dir.filePath("saved.bin");
    window->savePanel()->selectFile(target);
    static_cast<QDialog*>(window->savePanel())->accept();
    // The click is reported when the name is accepted, the status only when the download has
    // ended, so the status is what to wait for.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !answers.statuses.empty(); }, 20s));
    EXPECT_EQ(answers.clicks.back(), 1);
    EXPECT_EQ(answers.statuses, std::vector<int64_t>{1});
    EXPECT_EQ(readFile(target), bytes);

    // A 404 afterwards is failure (0), not success.
    window->showWindow();
    // The served folder has no such file, so the server answers 404 and nothing may be left at the
    // chosen path.
    ASSERT_TRUE(window->updateUI("Room 7", "gone.bin", server.url("gone.bin")));
    window->saveBtn()->click();
    window->savePanel()->selectFile(dir.filePath("gone.bin"));
    static_cast<QDialog*>(window->savePanel())->accept();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return answers.statuses.size() == 2; }, 20s));
    EXPECT_EQ(answers.statuses.back(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone.bin")));
    window->setDelegate(nullptr);
    DownloadBookkeeping::setFolderForTesting({});
}

TEST(ReceiverLogTest, ArchiveSavedAsReceivedAndUnreachableReceiverGivesNoFile)
{
    privateFolders();
    QTemporaryDir dir;
    const QByteArray archive = patternBytes(30000, 3);
    ASSERT_TRUE(writeFile(dir.filePath("log.zip"), archive));
    // The receiver's port 8000 on a loopback address of its own.
    QProcess http;
    // A small server in a process of its own, so it can answer while the test pumps its loop. It
    // sends the archive only for the exact path and query, any other request gets 404, and it
    // prints "up" once its port is open.
    http.start(
        "/usr/bin/python3",
        {"-c",
         "import http.server,sys,os\n"
         "d=open(sys.argv[1],'rb').read()\n"
         "class H(http.server.BaseHTTPRequestHandler):\n"
         "  def do_GET(s):\n"
         "    ok=s.path=='/remote/logcat?operation=11'\n"
         "    s.send_response(200 if ok else 404); s.send_header('Content-Length',str(len(d) if ok else 0)); "
         "s.end_headers()\n"
         "    s.wfile.write(d if ok else b'')\n"
         "  def log_message(s,*a): pass\n"
         "srv=http.server.HTTPServer(('127.0.0.87',8000),H); print('up',flush=True); srv.serve_forever()\n",
         dir.filePath("log.zip")});
    // The port is bound before "up" is printed, so the download cannot come too early.
    ASSERT_TRUE(http.waitForReadyRead(10000));
    const QString folder = QString::fromStdString(SystemInfo::cacheFolder());
    auto archives = [&] { return QDir(folder).entryList({"serverlog-*.zip"}, QDir::Files); };
    // Older archives would spoil the count of one below.
    for (const QString& old : archives())
        QFile::remove(folder + "/" + old);

    VorlixGlobal::setChoseDevice(receiver("127.0.0.87"));
    auto* window = GetingLogsWindowController::sharedGetingLogsWindow();
    ReceiverLogDownload::start();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isAnimating());
    // The progress window closing is the sign that the download is over, whether it went well or
    // not.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !window->isVisible(); }, 30s));
    ASSERT_EQ(archives().size(), 1);
    EXPECT_EQ(run("cmp", {folder + "/" + archives().first(), dir.filePath("log.zip")}).exitCode, 0);
    http.kill();
    http.waitForFinished();
    for (const QString& old : archives())
        QFile::remove(folder + "/" + old);

    // Nobody answers: the window closes after the retry window, and no file is left.
    VorlixGlobal::setChoseDevice(receiver("127.0.0.88"));
    QElapsedTimer clock;
    clock.start();
    ReceiverLogDownload::start();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !window->isVisible(); }, 40s));
    // The attempt must not be given up at once: at least ten seconds pass before the window
    // closes.
    EXPECT_GE(clock.elapsed(), 10000);
    EXPECT_TRUE(archives().isEmpty());
    // This pattern has no extension, so it also finds a partly written file under a temporary
    // name.
    EXPECT_EQ(QDir(folder).entryList({"serverlog-*"}, QDir::Files).size(), 0);
    VorlixGlobal::setChoseDevice(nullptr);
}

} // namespace

namespace {

TEST(PingMonitorTest, PacketsFromTheSocket)
{
    // An echo reply: type 0, code 0, two checksum bytes, identifier 0x1234, sequence number 7,
    // then four bytes of data.
    std::vector<uint8_t> reply = {0, 0, 0, 0, 0x12, 0x34, 0, 7, 1, 2, 3, 4};
    // An IPv4 header: 0x45 is version 4 and a length of five words, 20 bytes. The total length is
    // 32, the header plus the 12-byte reply, and protocol 1 is ICMP.
    std::vector<uint8_t> ip = {0x45, 0, 0, 32, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    auto withIp = [&](std::vector<uint8_t> icmp) {
        std::vector<uint8_t> out = ip;
        out.insert(out.end(), icmp.begin(), icmp.end());
        return out;
    };
    using Kind = PingMonitor::Parsed::Kind;
    struct Case
    {
        std::vector<uint8_t> bytes;
        // True if the packet still begins with its IP header, as raw sockets deliver it; the
        // parser must then skip that header first.
        bool raw;
        Kind kind;
    } cases[] = {
        {reply, false, Kind::EchoReply},
        {withIp(reply), true, Kind::EchoReply},
        {withIp({0, 0, 0, 0, 0x99, 0x99, 0, 7}), true, Kind::Ignore}, // another program's ping
        {withIp({8, 0, 0, 0, 0x12, 0x34, 0, 7}), true, Kind::Ignore}, // our own request on loopback
        {withIp({3, 1, 0, 0, 0, 0, 0, 0}), true, Kind::Other},        // unreachable
        {{0, 0, 0}, false, Kind::Ignore},
        {{0x4F, 0, 0}, true, Kind::Ignore}, // header length past the packet
    };
    // Short input must be ignored without reading past its end: three bytes are less than the
    // eight of an ICMP header, and 0x4F announces 15 words, a 60-byte header, in a packet of three
    // bytes.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto parsed =
            PingMonitor::parsePacket(cases[i].bytes.data(), cases[i].bytes.size(), cases[i].raw, 0x1234);
        EXPECT_EQ(parsed.kind, cases[i].kind) << "case " << i;
        if (parsed.kind == Kind::EchoReply) {
            // The number is sent high byte first, so the bytes 0 and 7 give 7, with and without an
            // IP header in front.
            EXPECT_EQ(parsed.sequence, 7) << "case " << i;
        }
    }
}

} // namespace
