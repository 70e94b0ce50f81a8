/*
 * Downloads from small HTTP servers, each started in a mode that sets how it replies, and checks
 * the saved bytes, the reported result and the range each request asked for. The fixture makes a
 * temporary folder with a served file of 20000 bytes and a cache folder for the totals recorded
 * per URL. A file on disk is continued only if its URL has a recorded total, so resume tests
 * create that record first. Results come through callbacks while the main loop is pumped, and the
 * completion callback ends the wait.
 */
#include "FileTransfer/DownloadBookkeeping.h"
#include "FileTransfer/FileTestTools.h"
#include "FileTransfer/VXSessionDownloader.h"
#include "support/MainLoop.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace filetest;
using namespace std::chrono_literals;

namespace {

// What the callbacks of one download left behind. done is separate from error because a success
// also ends with an empty error, and begunWith stays empty if the download never began.
struct Outcome
{
    bool done = false;
    std::optional<VXSessionDownloader::Error> error;
    std::optional<uint64_t> begunWith;
    uint64_t lastInFile = 0;
};

class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("served");
        QDir(dir.path()).mkpath("cache");
        // The folder is a process-wide setting. With a record left by another test, a new download
        // could be taken for a resumed one.
        DownloadBookkeeping::setFolderForTesting(dir.filePath("cache").toStdString());
        source = patternBytes(20000);
        ASSERT_TRUE(writeFile(dir.filePath("served/offer.bin"), source));
    }
    void TearDown() override { DownloadBookkeeping::setFolderForTesting({}); }

    std::unique_ptr<FileServeProcess> serve(const char* mode)
    {
        // The counter gives each server its own log, requests-1.jsonl, then requests-2.jsonl, so
        // that requests() of one does not show those of another.
        auto server = std::make_unique<FileServeProcess>(
            dir.filePath("served"), mode, dir.filePath(QString("requests-%1.jsonl").arg(++servers)));
        EXPECT_GT(server->port(), 0);
        return server;
    }

    // Runs one download to its end and returns what it reported. The callbacks write to the local
    // outcome by reference, so the function waits for the completion callback before it returns.
    Outcome download(const QString& url, const QString& path)
    {
        Outcome outcome;
        auto downloader = VXSessionDownloader::downloadWithURLString(
            url, path, [&](uint64_t total) { outcome.begunWith = total; },
            [&](uint64_t, uint64_t, uint64_t inFile) { outcome.lastInFile = inFile; },
            [&](const std::optional<VXSessionDownloader::Error>& error) {
                outcome.error = error;
                outcome.done = true;
            });
        downloader->start();
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return outcome.done; }, 30s)) << url.toStdString();
        return outcome;
    }

    // A first download records the URL's total; the partial then holds the first bytes.
    void recordTotalAndLeavePartial(const QString& url, const QString& partial, int length)
    {
        // The full copy goes to another path on purpose: the total is recorded for the URL, so a
        // different file can then be continued with it.
        const auto first = download(url, dir.filePath("first-copy.bin"));
        ASSERT_FALSE(first.error.has_value());
        ASSERT_TRUE(writeFile(partial, source.left(length)));
    }

    QTemporaryDir dir;
    QByteArray source;
    int servers = 0;
};

TEST(DownloaderRulesTest, ResumeOffsetAndContentRange)
{
    // The arguments are the length on disk and the recorded total. A file as long as its total
    // keeps its full length as offset and is not fetched anew.
    EXPECT_EQ(VXSessionDownloader::resumeOffsetFor(1000, 20000), 1000u);
    EXPECT_EQ(VXSessionDownloader::resumeOffsetFor(20000, 20000), 20000u);
    EXPECT_EQ(VXSessionDownloader::resumeOffsetFor(1000, std::nullopt), 0u); // not a known partial
    EXPECT_EQ(VXSessionDownloader::resumeOffsetFor(30000, 20000), 0u);       // longer than the file
    EXPECT_EQ(VXSessionDownloader::resumeOffsetFor(0, 20000), 0u);

    // Both ends of the range are inclusive, so the last byte of a 20000-byte file is 19999.
    const auto range = VXSessionDownloader::parseContentRange("bytes 1000-19999/20000");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 1000u);
    EXPECT_EQ(range->total.value_or(0), 20000u);
    // A star means that the total is unknown: the range is still valid but carries no total.
    EXPECT_FALSE(VXSessionDownloader::parseContentRange("bytes 1000-19999/*")->total);
    // "5-4" runs backwards, and "0-10/10" ends at index 10 although a ten-byte file ends at 9. The
    // others are empty or have a wrong unit, a negative start or no total.
    for (const char* bad : {"", "bytes 5-4/10", "bytes 0-10/10", "items 0-1/2", "bytes -1-2/3", "bytes 1-2"})
        EXPECT_FALSE(VXSessionDownloader::parseContentRange(bad)) << bad;
}

TEST_F(DownloaderTest, NewFileRecordsTheTotalReadableByPlistutil)
{
    auto server = serve("range");
    const QString url = server->url("offer.bin");
    const QString path = dir.filePath("saved.bin");
    const auto outcome = download(url, path);
    ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text.toStdString();
    EXPECT_EQ(outcome.begunWith.value_or(0), 20000u);
    EXPECT_EQ(outcome.lastInFile, 20000u);
    EXPECT_EQ(sha256OfFile(path), sha256OfFile(dir.filePath("served/offer.bin")));
    // One request is enough: the size is not asked for separately, and even a new file is
    // requested as a range from 0.
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests()[0]["range"].toString(), "bytes=0-");

    // Named by the MD5 of the URL text, as md5sum gives it.
    const QString md5 =
        QString::fromUtf8(run("sh", {"-c", "printf %s \"$0\" | md5sum", url}).out).section(' ', 0, 0);
    const QString record = dir.filePath("cache/" + md5);
    ASSERT_TRUE(QFileInfo::exists(record)) << record.toStdString();
    // An outside tool reads the record, which shows that the file is a real property list with the
    // URL as key and the total as integer.
    const auto xml = run("plistutil", {"-i", record, "-f", "xml"});
    ASSERT_EQ(xml.exitCode, 0) << xml.err.toStdString();
    EXPECT_TRUE(xml.out.contains(("<key>" + url + "</key>").toUtf8())) << xml.out.toStdString();
    EXPECT_TRUE(xml.out.contains("<integer>20000</integer>")) << xml.out.toStdString();
}

TEST_F(DownloaderTest, PartialIsContinuedFromItsLength)
{
    auto server = serve("range");
    const QString url = server->url("offer.bin");
    const QString path = dir.filePath("partial.bin");
    recordTotalAndLeavePartial(url, path, 1000);
    const auto outcome = download(url, path);
    ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text.toStdString();
    EXPECT_EQ(outcome.begunWith.value_or(0), 20000u);
    EXPECT_EQ(server->requests().last()["range"].toString(), "bytes=1000-");
    EXPECT_EQ(sha256OfFile(path), sha256OfFile(dir.filePath("served/offer.bin")));

    // Complete already: the server's 416 is the end, the file stays.
    const auto again = download(url, path);
    EXPECT_FALSE(again.error.has_value());
    // With 20000 bytes on disk the request starts at 20000, one past the last index 19999, so the
    // server has no range to give.
    EXPECT_EQ(server->requests().last()["status"].toInt(), 416);
    EXPECT_EQ(readFile(path), source);
}

TEST_F(DownloaderTest, RepliesThatCannotContinueThePartial)
{
    struct Case
    {
        const char* mode;
        bool succeeds; // else: fails and the partial stays as it was
    } cases[] = {
        {"ignore-range", true}, // 200: written again from the start, not appended
        {"redirect", true},     {"404", false}, {"500", false}, {"redirect-scheme", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto server = serve(c.mode);
        // The query makes the URL different for each case, so each has its own recorded total.
        const QString url =
            QString("http://127.0.0.1:%1/files/offer.bin?case=%2").arg(server->port()).arg(++n);
        const QString path = dir.filePath(QString("partial-%1.bin").arg(n));
        {
            // The total is recorded by a good server first.
            auto good = serve("range");
            const QString goodUrl =
                QString("http://127.0.0.1:%1/files/offer.bin?case=%2").arg(good->port()).arg(n);
            ASSERT_FALSE(download(goodUrl, dir.filePath("first.bin")).error);
            // The good server has another port and so another URL. The total must be stored for
            // the tested URL by hand, or the 1000 bytes would not count as a partial.
            DownloadBookkeeping::storeTotal(url.toStdString(), 20000);
        }
        ASSERT_TRUE(writeFile(path, source.left(1000)));
        const auto outcome = download(url, path);
        EXPECT_EQ(outcome.error.has_value(), !c.succeeds) << c.mode;
        if (c.succeeds) {
            EXPECT_EQ(readFile(path), source) << c.mode;
        } else {
            // The body of an error reply must not end up in the file, or a later attempt would
            // continue from wrong bytes.
            EXPECT_EQ(readFile(path), source.left(1000)) << c.mode << ": the partial was touched";
        }
        if (outcome.error) {
            // A failed reply must stay distinct from the user's own cancel.
            EXPECT_NE(outcome.error->code, VXSessionDownloader::kCancelled) << c.mode;
        }
    }
}

TEST_F(DownloaderTest, UnrelatedFileAtThePathIsReplacedFromTheStart)
{
    auto server = serve("range");
    const QString path = dir.filePath("unrelated.bin");
    // No total is recorded for this URL, so the 3000 bytes are not taken as a beginning, although
    // they are fewer than 20000.
    ASSERT_TRUE(writeFile(path, QByteArray(3000, 'x')));
    const auto outcome = download(server->url("offer.bin"), path);
    ASSERT_FALSE(outcome.error.has_value());
    EXPECT_EQ(server->requests().last()["range"].toString(), "bytes=0-");
    EXPECT_EQ(readFile(path), source);
}

TEST_F(DownloaderTest, FileGrowingPastItsRecordedTotalStops)
{
    auto server = serve("range");
    const QString url = server->url("offer.bin");
    const QString path = dir.filePath("grown.bin");
    recordTotalAndLeavePartial(url, path, 1000);
    // The record still says 20000 while the server now has 40000 bytes, so the rest no longer fits
    // the file that was begun.
    ASSERT_TRUE(writeFile(dir.filePath("served/offer.bin"), patternBytes(40000)));
    const auto outcome = download(url, path);
    EXPECT_TRUE(outcome.error.has_value());
}

TEST_F(DownloaderTest, NonHttpUrlIsRefusedWithoutTouchingTheFile)
{
    const QString path = dir.filePath("kept.bin");
    ASSERT_TRUE(writeFile(path, "kept"));
    // The first two have a scheme other than HTTP and the third has none. The refusal also comes
    // through the completion callback, on which download() waits.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
        const auto outcome = download(url, path);
        EXPECT_TRUE(outcome.error.has_value()) << url;
        EXPECT_EQ(readFile(path), "kept") << url;
    }
}

TEST_F(DownloaderTest, FullDiskReportsFailure)
{
    const QString small = dir.filePath("small");
    QDir().mkpath(small);
    // The file has 20000 bytes and this file system 8 KiB, so writing runs out of space part way.
    // Mounting needs special rights; without them the whole test is skipped, its second half too.
    if (::mount("tmpfs", small.toLocal8Bit().constData(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    auto server = serve("range");
    const auto outcome = download(server->url("offer.bin"), small + "/offer.bin");
    EXPECT_TRUE(outcome.error.has_value());
    ::umount(small.toLocal8Bit().constData());

    // A write error half way (the device is always full) is failure, not success.
    auto second = serve("ignore-range");
    const auto full = download(second->url("offer.bin"), "/dev/full");
    EXPECT_TRUE(full.error.has_value());
}

TEST_F(DownloaderTest, CancelIsReportedAsCancelled)
{
    auto server = serve("stall");
    Outcome outcome;
    // The begin and progress callbacks are left out here; only the end of the download matters.
    auto downloader = VXSessionDownloader::downloadWithURLString(
        server->url("offer.bin"), dir.filePath("cancelled.bin"), nullptr, nullptr,
        [&](const std::optional<VXSessionDownloader::Error>& error) {
            outcome.error = error;
            outcome.done = true;
        });
    downloader->start();
    // Gives the request time to get under way, so the cancel meets a running download.
    testsupport::runMainLoopFor(200ms);
    downloader->cancel();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcome.done; }, 10s));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, VXSessionDownloader::kCancelled);
    // Cancelling leaves no file at the target path.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cancelled.bin")));
}

} // namespace
