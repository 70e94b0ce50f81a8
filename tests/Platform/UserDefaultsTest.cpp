/*
 * Stores settings in an INI file and checks how they persist, convert between types, fall back to
 * registered values and cope with writers on several threads. Most tests use a file in a temporary
 * folder and open a second instance on the same path to see what reached the disk, often while the
 * first is still alive, so a write must not wait for the store to close. The last test uses the
 * process-wide standard instance, whose location follows an environment variable set before main.
 */
#include "Platform/UserDefaults.h"

#include "Platform/SystemInfo.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The binary's settings live in one private folder, set before anything can read them: the
// standard defaults take their path at first use, whichever test comes first.
struct PrivateConfig
{
    // Members are initialised before the constructor body runs, so dir already has its path here
    // although it is declared below.
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
    QTemporaryDir dir;
} const g_config;

class UserDefaultsFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The prefs subfolder is not created here, so the store itself has to make it before a write
    // can land.
    std::string path() const { return dir.filePath("prefs/defaults.ini").toStdString(); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(UserDefaultsFile, AbsentIsToldApartFromZeroAndEmpty)
{
    auto d = UserDefaults::open(path());
    d->setInteger("zero", 0);
    // A stored 0, a stored empty string and an absent key all read as 0 through integer, so the
    // other accessors have to tell them apart.
    d->setString("empty", "");

    struct Case
    {
        const char* key;
        bool present;
        std::optional<std::string> text;
        std::optional<int64_t> number;
    };
    // Only the absent key gives nullopt. The empty string counts as present and its number is 0,
    // not missing.
    const Case cases[] = {
        {"absent", false, std::nullopt, std::nullopt},
        {"zero", true, "0", 0},
        {"empty", true, "", 0},
    };
    // The same answers from this instance and from one that reads the file afresh.
    auto reread = UserDefaults::open(path());
    for (UserDefaults* u : {d.get(), reread.get()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            EXPECT_EQ(u->contains(c.key), c.present);
            EXPECT_EQ(u->object(c.key).isValid(), c.present);
            EXPECT_EQ(u->string(c.key), c.text);
            EXPECT_EQ(u->integerValue(c.key), c.number);
            EXPECT_EQ(u->integer(c.key), 0);
        }
    }
}

TEST_F(UserDefaultsFile, ValuesPersistAndConvertLikeTheMacDefaults)
{
    {
        // The writer is gone at the end of this block, so the values read below come from the
        // file.
        auto d = UserDefaults::open(path());
        d->setInteger("kKeepScreenRatioKey", 1);
        // Too large for 32 bits, so a narrower integer anywhere on the way would change it.
        d->setInteger("big", 5000000000LL);
        d->setInteger("negative", -42);
        d->setDouble("ReqUpdateTimeRemain", 1766354400.5);
        d->setBool("flag", true);
        d->setBool("off", false);
        // The equals sign, semicolon and brackets have a meaning in INI files, so they must be
        // escaped or quoted to come back unchanged.
        d->setString("VorlixMacClientName", "Meeting Mac = 1; [x]");
        d->setString("numericText", "12abc");
        d->setString("yes", "YES");
        d->setString("word", "abc");
    }
    auto d = UserDefaults::open(path());
    struct Case
    {
        const char* key;
        int64_t integer;
        double real;
        bool boolean;
        std::string text;
    };
    // Text converts by its leading number: "12abc" gives 12 and "abc" gives 0. "YES" counts as 1
    // in the numeric forms too, a fraction is cut off for the integer, and a non-zero number is
    // true, even -42.
    const Case cases[] = {
        {"kKeepScreenRatioKey", 1, 1.0, true, "1"},
        {"big", 5000000000LL, 5000000000.0, true, "5000000000"},
        {"negative", -42, -42.0, true, "-42"},
        {"ReqUpdateTimeRemain", 1766354400, 1766354400.5, true, "1766354400.5"},
        {"flag", 1, 1.0, true, "1"},
        {"off", 0, 0.0, false, "0"},
        {"VorlixMacClientName", 0, 0.0, false, "Meeting Mac = 1; [x]"},
        {"numericText", 12, 12.0, true, "12abc"},
        {"yes", 1, 1.0, true, "YES"},
        {"word", 0, 0.0, false, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d->integer(c.key), c.integer);
        EXPECT_DOUBLE_EQ(d->doubleValue(c.key), c.real);
        EXPECT_EQ(d->boolean(c.key), c.boolean);
        EXPECT_EQ(d->string(c.key).value_or("<absent>"), c.text);
    }
}

TEST_F(UserDefaultsFile, RegisteredDefaultsFillInWithoutBeingStored)
{
    auto d = UserDefaults::open(path());
    // Registered values form a layer below the stored ones and answer only when nothing is stored
    // under the key.
    d->registerDefaults({{"rsAskFirstTime", 1}, {"axAskFirstTime", 1}});
    EXPECT_TRUE(d->contains("rsAskFirstTime"));
    EXPECT_EQ(d->integerValue("rsAskFirstTime"), 1);

    d->setInteger("rsAskFirstTime", 0); // a stored value wins, even 0
    EXPECT_EQ(d->integerValue("rsAskFirstTime"), 0);
    // This takes away the stored 0 only, so the registered 1 shows through again.
    d->remove("rsAskFirstTime");
    EXPECT_EQ(d->integerValue("rsAskFirstTime"), 1);

    auto other = UserDefaults::open(path()); // registration lasts for the run, it is not written
    EXPECT_FALSE(other->contains("axAskFirstTime"));
    EXPECT_FALSE(other->contains("rsAskFirstTime"));
}

TEST_F(UserDefaultsFile, FileIsAPlainIniOthersCanRead)
{
    auto d = UserDefaults::open(path());
    // The keys carry no group, and the script looks for them in the section named General.
    d->setString("VorlixMacClientAutoAccept", "true");
    d->setInteger("kKeepScreenRatioKey", 1);
    // Python's own INI reader must see what we wrote.
    QProcess py;
    py.start("python3",
             {"-c",
              "import configparser,sys\n"
              "c=configparser.RawConfigParser(); c.optionxform=str; c.read(sys.argv[1])\n"
              "print(c['General']['VorlixMacClientAutoAccept'], c['General']['kKeepScreenRatioKey'])",
              QString::fromStdString(path())});
    // This is also false when python3 cannot be started, so a machine without it fails the test
    // instead of skipping it.
    ASSERT_TRUE(py.waitForFinished(20000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    EXPECT_EQ(py.readAllStandardOutput().trimmed().toStdString(), "true 1");
}

TEST_F(UserDefaultsFile, WritesFromSeveralThreadsAllLand)
{
    auto d = UserDefaults::open(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the thread is running.
        threads.emplace_back([&, t] {
            // Key and value both encode the writer: thread 2 at step 7 stores 207 under "t2_7", so
            // a lost or mixed-up write can be traced.
            for (int i = 0; i < 25; ++i)
                d->setInteger("t" + std::to_string(t) + "_" + std::to_string(i), t * 100 + i);
        });
    }
    for (auto& th : threads)
        th.join();
    // Opened after the joins, so all 100 writes have returned by the time the file is read.
    auto reread = UserDefaults::open(path());
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reread->integerValue("t" + std::to_string(t) + "_" + std::to_string(i)), t * 100 + i);
}

TEST_F(UserDefaultsFile, StandardDefaultsLiveUnderTheXdgConfigFolder)
{
    UserDefaults& standard = UserDefaults::standard();
    // The bundle identifier serves twice, as the folder name and as the file name before ".ini".
    const std::string expected = g_config.dir.path().toStdString() + "/" + SystemInfo::bundleIdentifier() +
                                 "/" + SystemInfo::bundleIdentifier() + ".ini";
    // The standard instance is shared by the whole process, so an earlier value is cleared first
    // and the final read can only see this write.
    standard.remove("VorlixClientFirstTimeInstall");
    standard.setString("VorlixClientFirstTimeInstall", "isFirstTimeInstall");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(expected)));
    auto reread = UserDefaults::open(expected);
    EXPECT_EQ(reread->string("VorlixClientFirstTimeInstall"), "isFirstTimeInstall");
}
