/*
 * Tests the history store through the VorlixGlobal functions and looks at the resulting file with
 * the separate sqlite3 tool, so a mistake shared by writing and reading code would still show. The
 * store path is global state: it is set before setupHistoryStore() creates or migrates the tables,
 * and reset when a test ends. The tests cover migration, the limit of five typed addresses,
 * quoting, queued inserts and a path that cannot be written.
 */
#include "Platform/DispatchQueue.h"
#include "Toolbox/VorlixGlobal.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The sqlite3 command-line tool, for an independent look at the file.
QString sqlite(const QString& file, const QString& sql)
{
    // Runs one batch of SQL in its own process. A failure is reported with EXPECT because ASSERT
    // cannot be used in a function that returns a value. Trimming drops the final newline, so a
    // single value compares directly while rows stay separated by newlines.
    QProcess p;
    p.start("sqlite3", {"-batch", file, sql});
    p.waitForFinished(10000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Gives each test its own database path in a new temporary folder. SetUp only sets the path and
// does not create the store, which lets a test put an older file there before calling
// setupHistoryStore().
class HistoryStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("default.sqlite");
        VorlixGlobal::setHistoryStorePath(path.toStdString());
    }
    // Runs before dir is destroyed, so the global path no longer points into the folder when it is
    // deleted.
    void TearDown() override { VorlixGlobal::setHistoryStorePath({}); }

    // The caller picks the time, so which record counts as oldest never depends on the clock.
    ConnectByIpDeviceList typed(const std::string& ip, double time, const std::string& name = "TV")
    {
        ConnectByIpDeviceList r;
        r.deviceIp = ip;
        r.timeInterval = time;
        r.deviceName = name;
        return r;
    }

    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST_F(HistoryStoreTest, FreshStoreGetsVersionOneAndKeepsTimes)
{
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore());
    EXPECT_EQ(sqlite(path, "PRAGMA user_version"), "1");
    EXPECT_EQ(sqlite(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              "ConnectByIpDeviceList\nHistoryDeviceList");
    ASSERT_TRUE(VorlixGlobal::history_insertOrUpdate_connectByIp(typed("10.0.0.1", 1700000000.5)));
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore()); // next start: nothing is migrated
    // A second migration would have cleared this time to 0.0, as the version 0 test shows. The
    // half second also proves that fractions are kept.
    EXPECT_EQ(sqlite(path, "SELECT timeInterval FROM ConnectByIpDeviceList"), "1700000000.5");
}

TEST_F(HistoryStoreTest, VersionZeroStoreMigratesTypedAddressTimesOnly)
{
    // A new SQLite file has user_version 0, so creating the tables by hand without setting it
    // yields a version 0 store.
    sqlite(path, "CREATE TABLE ConnectByIpDeviceList (timeInterval REAL NOT NULL, deviceName TEXT, "
                 "deviceIp TEXT PRIMARY KEY NOT NULL);"
                 "CREATE TABLE HistoryDeviceList (timeInterval REAL NOT NULL, deviceName TEXT, "
                 "deviceIp TEXT PRIMARY KEY NOT NULL);"
                 "INSERT INTO ConnectByIpDeviceList VALUES (1600000000, 'A', '10.0.0.1'), (1600000100, 'B', "
                 "'10.0.0.2');"
                 "INSERT INTO HistoryDeviceList VALUES (1600000200, 'C', '10.0.0.3');");
    ASSERT_EQ(sqlite(path, "PRAGMA user_version"), "0");
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore());
    EXPECT_EQ(sqlite(path, "PRAGMA user_version"), "1");
    // Only the times of typed addresses become 0.0; their names and addresses stay, and the
    // HistoryDeviceList time checked next is untouched.
    EXPECT_EQ(sqlite(path,
                     "SELECT deviceIp || '|' || deviceName || '|' || timeInterval FROM ConnectByIpDeviceList "
                     "ORDER BY deviceIp"),
              "10.0.0.1|A|0.0\n10.0.0.2|B|0.0");
    EXPECT_EQ(sqlite(path, "SELECT timeInterval FROM HistoryDeviceList"), "1600000200.0");
    // Cleared times still sort and still obey the at-most-5 rule.
    ASSERT_TRUE(VorlixGlobal::history_addConnectByIp(typed("10.0.0.9", 1700000000)));
    const auto sorted = VorlixGlobal::history_selectAll_connectByIp_newestFirst();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted.front().deviceIp, "10.0.0.9");
}

TEST_F(HistoryStoreTest, AtMostFiveTypedAddresses)
{
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore());
    // One add and the complete set of addresses expected after it. The store is not emptied
    // between steps, so their order matters.
    struct Step
    {
        const char* ip;
        double time;
        const char* storedAfter; // addresses, sorted
    };
    // Adding .1 again at time 6 replaces its time 1. At time 7 the oldest is therefore .2 with
    // time 2, and at time 8 it is .3 with time 3.
    const Step steps[] = {
        {"10.0.0.1", 1, "10.0.0.1"},
        {"10.0.0.2", 2, "10.0.0.1,10.0.0.2"},
        {"10.0.0.3", 3, "10.0.0.1,10.0.0.2,10.0.0.3"},
        {"10.0.0.4", 4, "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4"},
        {"10.0.0.5", 5, "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5"},
        {"10.0.0.1", 6, "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5"}, // stored: refreshed, all kept
        {"10.0.0.6", 7, "10.0.0.1,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6"}, // new: the oldest (.2) goes
        {"10.0.0.7", 8, "10.0.0.1,10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7"},
        {"10.0.0.7", 9, "10.0.0.1,10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7"},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(VorlixGlobal::history_addConnectByIp(typed(s.ip, s.time)));
        EXPECT_EQ(sqlite(path, "SELECT group_concat(deviceIp, ',') FROM (SELECT deviceIp FROM "
                               "ConnectByIpDeviceList ORDER BY deviceIp)"),
                  s.storedAfter)
            << s.ip << " at " << s.time;
    }
    // Adding a stored address again must move its time forward, here from 1 to 6, and below from 8
    // to 9 for .7.
    EXPECT_EQ(sqlite(path, "SELECT timeInterval FROM ConnectByIpDeviceList WHERE deviceIp='10.0.0.1'"),
              "6.0");
    EXPECT_EQ(sqlite(path, "SELECT timeInterval FROM ConnectByIpDeviceList WHERE deviceIp='10.0.0.7'"),
              "9.0");

    // The remaining times are 9 for .7, 7 for .6, 6 for .1, 5 for .5 and 4 for .4, which gives the
    // order expected below.
    const auto newest = VorlixGlobal::history_selectAll_connectByIp_newestFirst();
    std::vector<std::string> order;
    for (const auto& r : newest)
        order.push_back(r.deviceIp);
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.7", "10.0.0.6", "10.0.0.1", "10.0.0.5", "10.0.0.4"}));
}

TEST_F(HistoryStoreTest, TwoWritersCloseTogetherNeverLeaveSix)
{
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore());
    // Each thread adds 15 different addresses, with times 100 to 114 and 200 to 214. Making room
    // and inserting must act as one step: with four rows stored, two threads could otherwise both
    // find a free place and leave six.
    auto writer = [this](int base) {
        for (int i = 0; i < 15; ++i)
            VorlixGlobal::history_addConnectByIp(
                typed("10.1." + std::to_string(base) + "." + std::to_string(i), base * 100 + i));
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(sqlite(path, "SELECT COUNT(*) FROM ConnectByIpDeviceList"), "5");
}

TEST_F(HistoryStoreTest, HostileNamesRoundTrip)
{
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore());
    // The quotes would end an SQL string if the values were pasted into the statement, and the
    // rest would run as a command. The table list and the names read back below show that they are
    // stored as plain data.
    const std::string name = "Bob's \"TV\"');DROP TABLE HistoryDeviceList;--";
    const std::string ip = "10.0.0.1'); DROP TABLE ConnectByIpDeviceList;--";
    HistoryDeviceList record;
    record.deviceIp = ip;
    record.deviceName = name;
    // A quarter has an exact binary form, so the whole record can be compared for equality after
    // the round trip.
    record.timeInterval = 1700000000.25;
    ASSERT_TRUE(VorlixGlobal::history_insertOrUpdate(record));
    ASSERT_TRUE(VorlixGlobal::history_addConnectByIp(typed(ip, 5, name)));

    const auto found = VorlixGlobal::history_selectByIp(ip);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, record);
    EXPECT_EQ(sqlite(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              "ConnectByIpDeviceList\nHistoryDeviceList");
    EXPECT_EQ(sqlite(path, "SELECT deviceName FROM HistoryDeviceList"), QString::fromStdString(name));
    EXPECT_EQ(sqlite(path, "SELECT deviceName FROM ConnectByIpDeviceList"), QString::fromStdString(name));

    // Replacing by address keeps one record.
    record.deviceName = "Renamed";
    record.timeInterval = 1700000100;
    ASSERT_TRUE(VorlixGlobal::history_insertOrUpdate(record));
    ASSERT_EQ(VorlixGlobal::history_selectAll().size(), 1u);
    EXPECT_EQ(VorlixGlobal::history_selectAll().front(), record);
}

TEST_F(HistoryStoreTest, LookupsAndDeletes)
{
    ASSERT_TRUE(VorlixGlobal::setupHistoryStore());
    // An empty address and an unknown one both give no record.
    EXPECT_FALSE(VorlixGlobal::history_selectByIp(""));
    EXPECT_FALSE(VorlixGlobal::history_selectByIp("10.9.9.9"));
    ASSERT_TRUE(VorlixGlobal::history_insertOrUpdate_connectByIp(typed("10.0.0.1", 1)));
    ASSERT_TRUE(VorlixGlobal::history_insertOrUpdate_connectByIp(typed("10.0.0.2", 2)));
    EXPECT_TRUE(VorlixGlobal::history_deleteByIp_connectByIp("10.0.0.1"));
    EXPECT_TRUE(VorlixGlobal::history_deleteByIp_connectByIp("10.0.0.77")); // absent: nothing to do
    const auto all = VorlixGlobal::history_selectAll_connectByIp();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().deviceIp, "10.0.0.2");

    // Inserts queued on the history queue land there.
    VorlixGlobal::createHistoryQueue();
    HistoryDeviceList r;
    r.deviceIp = "10.0.0.5";
    r.deviceName = "Queued";
    r.timeInterval = 3;
    VorlixGlobal::queueHistory_insertOrUpdate(r);
    // The empty block waits its turn behind the queued insert, so the lookup below cannot run too
    // early. This relies on the queue running its blocks in order.
    VorlixGlobal::getHistoryQueue()->sync([] {});
    EXPECT_EQ(VorlixGlobal::history_selectByIp("10.0.0.5"), r);
}

TEST(HistoryStoreFailure, UnwritableStoreFailsCleanly)
{
    // Folders cannot be created under /proc, even by root, so setup has to fail. Reads then come
    // back empty and writes return false.
    VorlixGlobal::setHistoryStorePath("/proc/no-such-folder/default.sqlite");
    EXPECT_FALSE(VorlixGlobal::setupHistoryStore());
    EXPECT_TRUE(VorlixGlobal::history_selectAll().empty());
    EXPECT_FALSE(VorlixGlobal::history_selectByIp("10.0.0.1"));
    HistoryDeviceList r;
    r.deviceIp = "10.0.0.1";
    EXPECT_FALSE(VorlixGlobal::history_insertOrUpdate(r));
    // There is no fixture here to reset the global path, so the test does it itself.
    VorlixGlobal::setHistoryStorePath({});
}
