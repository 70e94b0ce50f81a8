/*
 * Checks how a local file's path becomes an escaped request path and back, and how an HTTP server
 * hands out the one shared file. The fixture fills a temporary directory, starts the server on
 * loopback and names the allowed client address. Tests then share a file, send requests by curl or
 * as raw bytes, and compare status, headers and body. The shared path lives in VorlixGlobal,
 * outside the fixture, so it is cleared before and after each fixture test.
 */
#include "FileTransfer/FileShareServer.h"

#include "FileTransfer/FileSharePath.h"
#include "FileTransfer/FileTestTools.h"
#include "Toolbox/VorlixGlobal.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace filetest;

namespace {

constexpr const char* kReceiver = "127.0.0.2";
constexpr const char* kStranger = "127.0.0.3";

class FileShareServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("docs"));
        // The range test relies on this size: its last valid offset is 4999, and "/5000" stands in
        // its expected headers.
        source = patternBytes(5000);
        sharedFile = dir.filePath("docs/My File.pdf");
        ASSERT_TRUE(writeFile(sharedFile, source));
        // A neighbour in the shared file's own folder; the refusal test searches each answer for
        // this word to see that its content did not leak.
        ASSERT_TRUE(writeFile(dir.filePath("docs/other.pdf"), "secret"));
        std::string error;
        // Port 0 lets the system pick a free port, which url() and the raw requests then get from
        // server.port().
        ASSERT_TRUE(server.start("127.0.0.1", 0, "_http._tcp.", &error)) << error;
        server.setAllowedAddress(kReceiver);
        VorlixGlobal::setSharedFilePath("");
    }
    void TearDown() override { VorlixGlobal::setSharedFilePath(""); }

    // Registers the file with the server and also sets the global shared path. Both count: the
    // refusal test clears just the global one and then expects 400.
    std::string shareFile(const QString& path)
    {
        const std::string shared = FileSharePath::sharedPathFor("Main Disk", path.toStdString());
        server.share(shared, path.toStdString(), "application/pdf");
        VorlixGlobal::setSharedFilePath(shared);
        return shared;
    }
    QString url(const std::string& path) const
    {
        // The path goes in last because it holds sequences such as "%20", which a later arg() call
        // would take for place markers.
        return QString("http://127.0.0.1:%1%2").arg(server.port()).arg(QString::fromStdString(path));
    }
    // curl from the receiver's address; -g keeps brackets and percent signs as sent.
    CommandResult curl(const QStringList& extra, const std::string& path, const char* from = kReceiver)
    {
        // Body and headers go to files, so the result's `out` holds just the status code.
        // --path-as-is stops curl from resolving "/../" itself before sending. The next call
        // reuses both files, so read them first.
        QStringList args{"-sS",
                         "-g",
                         "--path-as-is",
                         "--interface",
                         from,
                         "-o",
                         dir.filePath("out.bin"),
                         "-D",
                         dir.filePath("headers.txt"),
                         "-w",
                         "%{http_code}"};
        args << extra << url(path);
        return run("curl", args);
    }

    // Members are destroyed in reverse order, so the server goes before the directory that holds
    // its files.
    QTemporaryDir dir;
    QByteArray source;
    QString sharedFile;
    FileShareServer server;
};

TEST(FileSharePathTest, SharedPathIsEscapedAndStandardized)
{
    EXPECT_EQ(FileSharePath::sharedPathFor("Main Disk", "/Users/me/My File.pdf"),
              "/Main%20Disk/Users/me/My%20File.pdf");
    // The "." segment and the doubled slash vanish, then the rest is escaped: "50% off" becomes
    // "50%25%20off", with the percent sign itself as %25.
    EXPECT_EQ(FileSharePath::sharedPathFor("Main Disk", "/a/./b//50% off.pdf"),
              "/Main%20Disk/a/b/50%25%20off.pdf");
    // Left bare, "#" would start a fragment and "?" a query, and the name would be cut there.
    EXPECT_EQ(FileSharePath::sharedPathFor("Root", "/home/x/#1?.txt"), "/Root/home/x/%231%3F.txt");
}

TEST(FileSharePathTest, RequestResolution)
{
    struct Case
    {
        const char* target;
        // Asks for a second round of unescaping: "a%2520b" becomes "a%20b", then "a b". The
        // refusals must hold after that round too, as "%252e%252e" turns into ".." and "%2500"
        // into a NUL byte.
        bool twice;
        const char* resolved; // nullptr: not found
    } cases[] = {
        {"/Disk/a%20b.pdf", false, "/Volumes/Disk/a b.pdf"},
        {"/Disk/a%2520b.pdf", true, "/Volumes/Disk/a b.pdf"},
        {"/Disk/x.pdf?query=1", false, "/Volumes/Disk/x.pdf"},
        {"/Disk/50%25%20off.pdf", true, nullptr}, // "% o" is no escape
        {"/../../etc/passwd", false, nullptr},
        {"/%252e%252e/%252e%252e/etc", true, nullptr},
        {"/Disk/%00x", false, nullptr},
        {"/Disk/%2500x", true, nullptr},
        {"/Disk/%ff", false, nullptr}, // not UTF-8
        {"http://host/Disk/x", false, nullptr},
        {"/Disk/%zz", false, nullptr},
    };
    for (const auto& c : cases) {
        const auto got = FileSharePath::resolveRequestPath(c.target, c.twice);
        if (c.resolved)
            EXPECT_EQ(got.value_or("<none>"), c.resolved) << c.target;
        else
            EXPECT_FALSE(got.has_value()) << c.target << " -> " << got.value_or("");
    }
}

TEST_F(FileShareServerTest, ServesTheSharedFileWholeInRangesAndByHead)
{
    const std::string shared = shareFile(sharedFile);
    auto get = curl({}, shared);
    ASSERT_EQ(get.out, "200") << get.err.toStdString();
    EXPECT_EQ(run("cmp", {dir.filePath("out.bin"), sharedFile}).exitCode, 0);

    // Both ends of a byte range are inclusive, so 100-199 is 100 bytes, the same as mid(100, 100).
    auto range = curl({"-r", "100-199"}, shared);
    ASSERT_EQ(range.out, "206");
    EXPECT_EQ(readFile(dir.filePath("out.bin")), source.mid(100, 100));
    EXPECT_TRUE(readFile(dir.filePath("headers.txt")).contains("Content-Range: bytes 100-199/5000"));

    // An open range runs to the last byte: 4990 to 4999, ten bytes.
    auto open = curl({"-H", "Range: bytes=4990-"}, shared);
    ASSERT_EQ(open.out, "206");
    EXPECT_EQ(readFile(dir.filePath("out.bin")), source.right(10));

    // -I sends HEAD, so the length must be announced although no body follows.
    auto head = curl({"-I"}, shared);
    ASSERT_EQ(head.out, "200");
    const QByteArray headers = readFile(dir.filePath("headers.txt"));
    EXPECT_TRUE(headers.contains("Content-Length: 5000")) << headers.toStdString();
    EXPECT_TRUE(headers.contains("Content-Type: application/pdf")) << headers.toStdString();

    // Past the end: no empty 206.
    auto past = curl({"-H", "Range: bytes=5000-"}, shared);
    EXPECT_EQ(past.out, "416");
    EXPECT_TRUE(readFile(dir.filePath("headers.txt")).contains("Content-Range: bytes */5000"));
}

TEST_F(FileShareServerTest, EveryOtherRequestGets400AndAClosedConnection)
{
    // Before anything is shared.
    auto before =
        rawExchange(kReceiver, "127.0.0.1", server.port(),
                    "GET /Main%20Disk/x HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(before.received.startsWith("HTTP/1.1 400")) << before.received.toStdString();
    EXPECT_TRUE(before.closed);

    const std::string shared = shareFile(sharedFile);
    // Cuts at the last slash, leaving the escaped folder that holds both files.
    const std::string folder = shared.substr(0, shared.rfind('/'));
    struct Case
    {
        // The paths try the neighbour directly, by plain and twice-escaped "..", and the shared
        // name with a NUL added. The last case has the right path but comes from the wrong
        // address.
        std::string path;
        const char* from;
    } cases[] = {
        {folder + "/other.pdf", kReceiver},
        {shared + "/../other.pdf", kReceiver},
        {folder + "/../docs/other.pdf", kReceiver},
        {shared + "/%252e%252e/other.pdf", kReceiver},
        {"/%252e%252e/%252e%252e/etc/passwd", kReceiver},
        {shared + "%00", kReceiver},
        {shared + "%2500", kReceiver},
        {shared, kStranger},
    };
    for (const auto& c : cases) {
        // Two requests travel in one send. The second asks for the shared file itself, so a server
        // that went on reading after the refusal would give a second status line.
        const QByteArray request = QByteArray("GET ") + c.path.c_str() + " HTTP/1.1\r\nHost: a\r\n\r\nGET " +
                                   shared.c_str() + " HTTP/1.1\r\nHost: a\r\n\r\n";
        const auto exchange = rawExchange(c.from, "127.0.0.1", server.port(), request);
        EXPECT_TRUE(exchange.received.startsWith("HTTP/1.1 400"))
            << c.path << " " << exchange.received.toStdString();
        EXPECT_EQ(exchange.received.count("HTTP/1.1 "), 1)
            << c.path << ": the pipelined request was answered";
        EXPECT_TRUE(exchange.closed) << c.path;
        EXPECT_FALSE(exchange.received.contains("secret")) << c.path;
    }
    // curl sees the same refusal.
    EXPECT_EQ(curl({}, folder + "/other.pdf").out, "400");
    EXPECT_EQ(curl({}, shared, kStranger).out, "400");

    // The session end clears the shared path: nothing is served from then on.
    VorlixGlobal::setSharedFilePath("");
    // Just the global path was cleared; the earlier server.share() call was not undone, and the
    // request must still fail.
    EXPECT_EQ(curl({}, shared).out, "400");
}

TEST_F(FileShareServerTest, NamesHoldingPercentSignsAreServed)
{
    // These are literal names on disk: one holds text that looks like an escape, one a bare
    // percent sign, one something like an escaped slash that must not become a folder separator.
    for (const char* name : {"50%25 off.pdf", "50% off.pdf", "a%2Fb.pdf"}) {
        const QString path = dir.filePath(QString("docs/") + name);
        const QByteArray bytes = patternBytes(300, name[2]);
        ASSERT_TRUE(writeFile(path, bytes));
        const std::string shared = shareFile(path);
        // As sent, and escaped once more by the receiver.
        for (const std::string& target :
             {shared, QUrl::toPercentEncoding(QString::fromStdString(shared), "/").toStdString()}) {
            // For "50% off.pdf" the targets end in "50%25%20off.pdf" and "50%2525%2520off.pdf".
            // Slashes are exempt from the second escaping, and both forms must give the same
            // bytes.
            const auto got = curl({}, target);
            EXPECT_EQ(got.out, "200") << name << " as " << target;
            EXPECT_EQ(readFile(dir.filePath("out.bin")), bytes) << name << " as " << target;
        }
    }
}

} // namespace
