/*
 * Checks what is reported about the machine and the user: the processor brand, the login name, and
 * the cache, config and runtime folders. The parser is fed fixed texts, while the folder tests
 * point XDG variables at temporary folders. Those variables belong to the whole process, so they
 * are put back before the next test runs.
 */
#include "Platform/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(SystemInfo, ProcessorBrandFromCpuinfoTexts)
{
    // Intel is expected for the vendor_id GenuineIntel and Apple for the implementer 0x61; the
    // rest give "unknow", spelled exactly so. The whole value has to match, so 0x610 is not 0x61,
    // and a missing final newline does no harm.
    const std::pair<const char*, const char*> cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Core(TM) "
         "i7-8700\n"
         "processor\t: 1\nvendor_id\t: GenuineIntel\n",
         "Intel"},
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X\n", "unknow"},
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x61\nCPU architecture: 8\nCPU part\t: "
         "0x022\n",
         "Apple"},
        {"processor\t: 0\nCPU implementer\t: 0x41\nCPU part\t: 0xd0c\n", "unknow"},
        // A model name that merely mentions a vendor does not count.
        {"processor\t: 0\nmodel name\t: Virtual CPU (not GenuineIntel)\n", "unknow"},
        {"CPU implementer : 0x61", "Apple"},
        {"CPU implementer\t: 0x610\n", "unknow"},
        {"", "unknow"},
        {"garbage without colons\n\n\n", "unknow"},
    };
    for (const auto& [text, brand] : cases)
        EXPECT_EQ(SystemInfo::processorBrandFromCpuinfo(text), brand) << text;
    // The result depends on the machine running the test, so it is only checked against the three
    // possible answers.
    const std::string own = SystemInfo::processorBrand();
    EXPECT_TRUE(own == "Apple" || own == "Intel" || own == "unknow") << own;
}

namespace {

// Redirects the cache location into a temporary folder and works out the path that cacheFolder
// should return. TearDown also runs after a failed or skipped test, so the variable does not leak
// into others.
struct CacheFolder : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        saved = qgetenv("XDG_CACHE_HOME");
        // Nothing exists at this path yet, so cacheFolder has to create the parent as well. Tests
        // that plant something there first make the folders themselves.
        base = tmp.filePath("xdg-cache").toStdString();
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(base));
        expected = base + "/" + SystemInfo::bundleIdentifier();
    }
    void TearDown() override { qputenv("XDG_CACHE_HOME", saved); }

    QTemporaryDir tmp;
    QByteArray saved;
    std::string base;
    std::string expected;
};

} // namespace

TEST_F(CacheFolder, CreatedPrivateUnderTheXdgCacheFolder)
{
    EXPECT_EQ(SystemInfo::cacheFolder(), expected);
    struct stat st = {};
    // lstat does not follow links, so a symlink to a folder would fail the check for a directory.
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(SystemInfo::cacheFolder(), expected); // and found again
}

TEST_F(CacheFolder, RefusedWhenASymlinkOrNotAFolder)
{
    const std::string target = tmp.filePath("attacker").toStdString();
    // The link gets an existing folder as its target, so a check that followed links would accept
    // it.
    QDir().mkpath(QString::fromStdString(target));
    QDir().mkpath(QString::fromStdString(base));
    ASSERT_EQ(symlink(target.c_str(), expected.c_str()), 0);
    EXPECT_EQ(SystemInfo::cacheFolder(), "");

    ASSERT_EQ(unlink(expected.c_str()), 0);
    QFile file(QString::fromStdString(expected));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(SystemInfo::cacheFolder(), "");
}

TEST_F(CacheFolder, RefusedWhenOwnedBySomeoneElse)
{
    QDir().mkpath(QString::fromStdString(expected));
    const struct passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    // What stands at the path is a real folder, so this refusal cannot come from the symlink or
    // file type checks.
    ASSERT_EQ(chown(expected.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(SystemInfo::cacheFolder(), "");
}

TEST(SystemInfo, UserFacts)
{
    const struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    // The reference is the password entry of the effective user.
    EXPECT_EQ(SystemInfo::loginName(), pw->pw_name);
    EXPECT_FALSE(SystemInfo::homeFolder().empty());
    EXPECT_EQ(SystemInfo::bundleIdentifier(), VORLIX_BUNDLE_IDENTIFIER);

    QTemporaryDir tmp;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", tmp.path().toUtf8());
    EXPECT_EQ(SystemInfo::configFolder(), tmp.path().toStdString() + "/" + SystemInfo::bundleIdentifier());
    qputenv("XDG_CONFIG_HOME", savedConfig);

    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", tmp.path().toUtf8());
    EXPECT_EQ(SystemInfo::runtimeFolder(), tmp.path().toStdString());
    qunsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = SystemInfo::runtimeFolder();
    // Restored before the assertions, since a failing ASSERT would leave the variable unset for
    // later tests.
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    ASSERT_FALSE(fallback.empty());
    struct stat st = {};
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    // The fallback must already exist when its path is returned, open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
