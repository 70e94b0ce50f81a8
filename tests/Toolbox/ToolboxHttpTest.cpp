/*
 * Fetches a receiver's log over HTTP from a small Python server whose argument lists the answers
 * to give. QPHttpManage retries error statuses and empty bodies until data arrives or its time
 * window ends, then reports the body or nothing through a callback. The callback fills an Outcome
 * on the test's stack, so a test spins the main loop until called is set before it reads data.
 * Afterwards the server itself is asked how many attempts it saw.
 */
#include "Platform/Log.h"
#include "PythonHelper.h"
#include "Toolbox/HttpPort.h"
#include "Toolbox/QPHttpManage.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::runMainLoopUntil;
using toolboxtest::PythonServer;

namespace {

// Reads one of the server's counters, blocking in a local event loop until the reply is finished.
// A failed request or a body that is no number gives 0.
int requestCount(int port, const char* what = "count")
{
    QNetworkAccessManager nam;
    QNetworkReply* reply =
        nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(what))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int n = reply->readAll().toInt();
    reply->deleteLater();
    return n;
}

// The flag tells "not answered yet" from "answered without data", as data is empty in both cases.
struct Outcome
{
    bool called = false;
    std::optional<QByteArray> data;
};

// The callback keeps a reference to outcome, which therefore has to outlive the request.
void download(int port, Outcome& outcome)
{
    auto* manager = new QPHttpManage();
    manager->downloadLogFileWithURL(HttpPort::serverLogUrl("127.0.0.1", port), [&outcome](auto data) {
        outcome.called = true;
        outcome.data = std::move(data);
    });
}

} // namespace

TEST(HttpPort, UrlAndNoChosenReceiver)
{
    EXPECT_EQ(HttpPort::serverLogUrl("192.168.3.7", 8000),
              QStringLiteral("http://192.168.3.7:8000/remote/logcat?operation=11"));
    // Placeholders inside the host must come through untouched. Chained arg() calls would replace
    // them in the second step and garble the address.
    EXPECT_EQ(HttpPort::serverLogUrl("%2%1", 8000),
              QStringLiteral("http://%2%1:8000/remote/logcat?operation=11"));
    VorlixGlobal::setChoseDevice(nullptr);
    bool called = false;
    HttpPort::getServerLog([&](std::optional<QByteArray> data) {
        called = true;
        EXPECT_FALSE(data);
    });
    EXPECT_TRUE(called); // at once, on the calling thread
}

TEST(HttpPort, ErrorStatusAndEmptyBodyAreRetried)
{
    PythonServer server("log_http_server.py", {"500,empty,ok"});
    ASSERT_TRUE(server.started());
    Outcome outcome;
    download(server.port(), outcome);
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }, 8000ms));
    ASSERT_TRUE(outcome.data);
    EXPECT_EQ(*outcome.data, QByteArray("LOGDATA").repeated(100));
    // One request for each of 500, empty and ok; the counter queries themselves are not counted.
    EXPECT_EQ(requestCount(server.port()), 3);
    // Each attempt is a session of its own: nothing carries over, not even the connection.
    EXPECT_EQ(requestCount(server.port(), "connections"), 3);
}

// The body goes to a temporary file first; the file is named in the log and gone afterwards.
TEST(HttpPort, TheLogArrivesThroughATemporaryFile)
{
    PythonServer server("log_http_server.py", {"ok"});
    ASSERT_TRUE(server.started());
    QTemporaryDir logs;
    Log::start(logs.path().toStdString());
    Outcome outcome;
    download(server.port(), outcome);
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }, 8000ms));
    // Pending log lines must be on disk before the files are read back.
    Log::flush();
    QString text;
    for (const QString& name : QDir(logs.path()).entryList(QDir::Files)) {
        QFile f(logs.filePath(name));
        f.open(QIODevice::ReadOnly);
        text += QString::fromUtf8(f.readAll());
    }
    Log::stop();
    ASSERT_TRUE(outcome.data);
    EXPECT_EQ(outcome.data->size(), 700);
    const int at = text.indexOf("location = ");
    ASSERT_GE(at, 0) << text.toStdString();
    // "location = " is 11 characters long; the path is the rest of that line.
    const QString path = text.mid(at + 11).section('\n', 0, 0).trimmed();
    EXPECT_TRUE(path.startsWith(QDir::tempPath())) << path.toStdString();
    EXPECT_FALSE(QFile::exists(path)) << "the temporary file is removed";
    EXPECT_TRUE(text.contains("log data length = 700")) << text.toStdString();
}

TEST(HttpPort, EmptyAnswersEndAfterTheWindowWithoutAStorm)
{
    PythonServer server("log_http_server.py", {"empty"});
    ASSERT_TRUE(server.started());
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    download(server.port(), outcome);
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome.called; }, 25000ms));
    EXPECT_FALSE(outcome.data);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10000ms);
    const int attempts = requestCount(server.port());
    // One attempt per 0.5 s over the 10 s window makes about 20. The upper bound catches retries
    // without a pause, the lower one leaves room for a slow machine.
    EXPECT_GE(attempts, 10);
    EXPECT_LE(attempts, 22); // about one per 0.5 s
}
