/*
 * Tests logging at two levels: a rolling file sink driven directly, and the process-wide Log with
 * its macros. SinkFixture gives the sink a clock that reads a field, so a test lets days pass by
 * adding to it and plants files with names from earlier times to see what is continued, rolled or
 * deleted. LogFixture points Log at a temporary folder and stops it before and after a test,
 * because its state outlasts one test. Both check results by reading the files back.
 */
#include "Platform/Log.h"

#include "Platform/RollingFileSink.h"
#include "Platform/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

namespace {

constexpr auto kDay = std::chrono::seconds(86400);
const std::string kPrefix = "com.vorlix.VorlixPub";

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison.
std::string readFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
void writeFile(const std::string& path, const std::string& text)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// A sink whose clock the test moves by hand.
struct SinkFixture : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.filePath("logs").toStdString();
        QDir().mkpath(QString::fromStdString(folder));
        // A fixed time instead of the real one, so file names and ages are the same on each run.
        now = SysClock::time_point(std::chrono::seconds(1766300000)) + 123ms;
    }

    std::shared_ptr<RollingFileSink> makeSink()
    {
        // The sink asks for the time through the fixture, so changing now affects a sink already
        // made; it must not outlive the fixture. The limits are one day per file and seven files.
        auto sink = std::make_shared<RollingFileSink>(folder, kPrefix, kDay, 7, [this] { return now; });
        // Writes the bare message with an empty line ending, so files can be compared exactly; the
        // tests add "\n" themselves.
        sink->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
        return sink;
    }

    void log(RollingFileSink& sink, const std::string& text)
    {
        // The message only refers to the text and does not copy it, so it is built and used within
        // this call.
        spdlog::details::log_msg msg(spdlog::source_loc{"f", 1, "fn"}, "", spdlog::level::info, text);
        sink.log(msg);
    }

    // The age is carried by the file name alone: the file is written now, so its timestamps on
    // disk say nothing about it.
    std::string plant(SysClock::duration age, const std::string& text = "old\n")
    {
        const std::string path = folder + "/" + RollingFileSink::fileNameFor(kPrefix, now - age);
        writeFile(path, text);
        return path;
    }

    QTemporaryDir tmp;
    std::string folder;
    SysClock::time_point now;
};

} // namespace

TEST_F(SinkFixture, WithSevenOlderFilesPlantedThereAreNeverMoreThanSeven)
{
    std::vector<std::string> planted;
    // Ages run from 7 days 1 h down to 25 h, so front is the oldest and even the newest is past
    // the one-day limit.
    for (int days = 7; days >= 1; --days)
        planted.push_back(plant(days * kDay + 1h));
    // Lies in the same folder without the log prefix; pruning must leave it alone.
    writeFile(folder + "/notes.txt", "not a log file\n");

    auto sink = makeSink();
    log(*sink, "first line\n");
    auto files = sink->logFiles();
    // Seven planted files and a new one make eight, so one has to go.
    ASSERT_EQ(files.size(), 7u);
    // The newest planted file was older than a day: a new file, the oldest planted one gone.
    EXPECT_EQ(sink->currentFilePath(), files.back());
    EXPECT_EQ(readFile(files.back()), "first line\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(planted.front())));
    for (size_t i = 1; i < planted.size(); ++i)
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(planted[i]))) << planted[i];

    // Ten more days of logging: each day rolls, and the count stays at seven.
    for (int day = 0; day < 10; ++day) {
        // A whole day reaches the limit, so each pass starts a file that holds just its own line.
        // Ten passes are enough to push out the six planted files still left.
        now += kDay;
        log(*sink, "day " + std::to_string(day) + "\n");
        files = sink->logFiles();
        EXPECT_LE(files.size(), 7u);
        EXPECT_EQ(readFile(sink->currentFilePath()), "day " + std::to_string(day) + "\n");
    }
    EXPECT_EQ(files.size(), 7u);
    for (const auto& p : planted)
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(p)));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/notes.txt")));

    struct stat st = {};
    ASSERT_EQ(stat(sink->currentFilePath().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SinkFixture, AFileYoungerThanADayIsContinuedAnOlderOneIsRolled)
{
    const std::string recent = plant(100s, "earlier run\n");
    auto sink = makeSink();
    log(*sink, "continued\n");
    EXPECT_EQ(sink->currentFilePath(), recent);
    EXPECT_EQ(readFile(recent), "earlier run\ncontinued\n");

    // The file was already 100 s old: 100 + 86400 - 101 = 86399, one second short of the limit.
    now += kDay - 101s; // 86399 s after the file began
    log(*sink, "same file\n");
    EXPECT_EQ(sink->currentFilePath(), recent);

    // Reaching the limit is enough to roll; the age need not exceed it.
    now += 1s; // exactly 86400 s
    log(*sink, "next file\n");
    EXPECT_NE(sink->currentFilePath(), recent);
    EXPECT_EQ(readFile(sink->currentFilePath()), "next file\n");
    EXPECT_EQ(sink->logFiles().size(), 2u);
}

TEST_F(SinkFixture, FileDeletedUnderTheRunningProcessIsReopened)
{
    auto sink = makeSink();
    log(*sink, "one\n");
    const std::string first = sink->currentFilePath();
    ASSERT_FALSE(first.empty());
    // Linux lets a process go on writing to a deleted file through its open descriptor. Without
    // noticing the loss, the sink would send "two" to a file nobody can open.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(first)));
    log(*sink, "two\n");
    ASSERT_FALSE(sink->currentFilePath().empty());
    EXPECT_EQ(readFile(sink->currentFilePath()), "two\n");

    // Also when the whole folder went (an update clears the cache folder).
    ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
    now += 1s;
    log(*sink, "three\n");
    EXPECT_EQ(readFile(sink->currentFilePath()), "three\n");
    struct stat st = {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The sink had to create the folder again itself, and it must be open to the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SinkFixture, SymlinkedFolderIsNotWrittenThrough)
{
    const std::string elsewhere = tmp.filePath("elsewhere").toStdString();
    QDir().mkpath(QString::fromStdString(elsewhere));
    ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
    // The link is in place before the sink is made, so the sink never sees a real folder at this
    // path.
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    auto sink = makeSink();
    log(*sink, "must not land\n");
    // Looks into the link's target: a sink that followed the link would have left a file there.
    EXPECT_TRUE(QDir(QString::fromStdString(elsewhere)).isEmpty());
}

namespace {

struct LogFixture : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        Log::stop();
        // Only a path: the folder is not created here, so Log has to make it.
        folder = tmp.filePath("cache").toStdString();
    }
    void TearDown() override { Log::stop(); }
    QTemporaryDir tmp;
    std::string folder;
};

// The macro records the line it stands on, so it must directly follow the line that stores
// __LINE__ + 1; anything put between them breaks the expected number.
void namedOperation(int* line)
{
    *line = __LINE__ + 1;
    VLOG_INFO("connected to {}:{}", "10.0.0.5", 8121);
}

} // namespace

TEST_F(LogFixture, LinesCarryLevelFileFunctionAndLineVerboseIsOff)
{
    Log::start(folder);
    int line = 0;
    namedOperation(&line);
    VLOG_DEBUG("debug line");
    VLOG_WARN("warning line");
    VLOG_VERBOSE("verbose line");
    // Lines below error level may still be on their way to the file, so flush before reading.
    Log::flush();
    const std::string path = Log::currentFilePath();
    ASSERT_FALSE(path.empty());
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test.
    EXPECT_EQ(path.rfind(folder + "/", 0), 0u);
    const std::string text = readFile(path);
    EXPECT_NE(text.find("[info] [Platform/LogTest] [namedOperation] [Line " + std::to_string(line) +
                        "] connected to 10.0.0.5:8121\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[debug]"), std::string::npos);
    EXPECT_NE(text.find("[warning]"), std::string::npos);
    EXPECT_EQ(text.find("verbose line"), std::string::npos);
}

TEST_F(LogFixture, AnErrorIsInTheFileWhenTheCallReturnsAfterWhatCameBefore)
{
    Log::start(folder);
    for (int i = 0; i < 200; ++i)
        VLOG_INFO("info {}", i);
    VLOG_ERROR("the error");
    const std::string text = readFile(Log::currentFilePath()); // no flush
    const auto error = text.find("[error]");
    ASSERT_NE(error, std::string::npos);
    // The last of the 200 info lines must be there and stand before the error, so the error call
    // also wrote out what was waiting ahead of it.
    EXPECT_NE(text.find("info 199\n"), std::string::npos);
    EXPECT_LT(text.find("info 199\n"), error);
}

TEST_F(LogFixture, LinesBeforeStartAreWrittenOnceItStartsAndStopClosesTheFile)
{
    // SetUp has stopped the log, so there is no file yet and the line has to be kept until start.
    VLOG_INFO("before start");
    EXPECT_TRUE(Log::currentFilePath().empty());
    Log::start(folder);
    Log::flush();
    const std::string path = Log::currentFilePath();
    EXPECT_NE(readFile(path).find("before start"), std::string::npos);
    Log::stop();
    EXPECT_TRUE(Log::currentFilePath().empty());

    // A later start continues the same day's file.
    Log::start(folder);
    VLOG_INFO("after restart");
    Log::flush();
    // The first file is far younger than a day, so the restart goes on with it and the path stays
    // the same.
    EXPECT_EQ(Log::currentFilePath(), path);
    EXPECT_NE(readFile(path).find("after restart"), std::string::npos);
}

TEST_F(LogFixture, DefaultFolderIsTheCacheFolderAndConsoleLinesStayOut)
{
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(folder));
    Log::start();
    // Put back right after start, so the changed variable covers only the call that picks the
    // folder.
    qputenv("XDG_CACHE_HOME", saved);
    VLOG_CONSOLE("console only {}", 1);
    VLOG_INFO("file line");
    Log::flush();
    const std::string path = Log::currentFilePath();
    const std::string expectedFolder = folder + "/" + SystemInfo::bundleIdentifier() + "/";
    EXPECT_EQ(path.rfind(expectedFolder, 0), 0u) << path;
    const std::string text = readFile(path);
    EXPECT_NE(text.find("file line"), std::string::npos);
    EXPECT_EQ(text.find("console only"), std::string::npos);
}
