/*
 * Checks VXFileManager's copying and quarantine removal on real files in temporary folders,
 * comparing whole error texts. Results are flattened to one string, "ok" or "domain code
 * description", by outcome(). The driver program prints the same form, so the access test can run
 * an operation as another user in a separate process and compare it in the same way. Tests that
 * need root skip themselves without it.
 */
#include "UpdateMain/VXFileManager.h"
#include "UpdaterFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace updatertest;
namespace fs = std::filesystem;

namespace {

const char* kAttr = "user.xdg.origin.url";

// The error is taken by reference and read in the body, so outcome(fm.call(&e), e) sees what the
// call stored whatever order the arguments are evaluated in. On success e is not read, so an error
// left from an earlier call does no harm.
std::string outcome(bool ok, const UpdateError& e)
{
    return ok ? "ok" : e.domain + " " + std::to_string(e.code) + " " + e.description;
}

std::string copyOutcome(const std::string& from, const std::string& to)
{
    UpdateError e;
    const bool ok = VXFileManager::defaultManager().copyItemAtURL(from, to, &e);
    return outcome(ok, e);
}

// Runs the driver program as the given user; the access test passes an empty user for the runs
// that stay root. The trailing newline is stripped so the text can be compared with an outcome()
// string.
std::string driver(const std::vector<std::string>& args, const std::string& user)
{
    std::vector<std::string> argv{binaryDir() + "/bin/updater_fileop_driver"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv, user);
    while (!r.output.empty() && r.output.back() == '\n')
        r.output.pop_back();
    return r.output;
}

// The l variant sets the attribute on the path itself rather than on a link's target. A failed
// ASSERT leaves this helper but not the calling test.
void tag(const std::string& path)
{
    const std::string v = "https://example.invalid/x";
    ASSERT_EQ(::lsetxattr(path.c_str(), kAttr, v.data(), v.size(), 0), 0) << path;
}

bool tagged(const std::string& path)
{
    // With size 0 the call returns the value's length, so an attribute with an empty value still
    // counts and -1 means there is none.
    return ::lgetxattr(path.c_str(), kAttr, nullptr, 0) >= 0;
}

// A folder chain below base whose path is about the given length.
std::string longFolder(const std::string& base, size_t length)
{
    // Adds "/" and 100 letters while the path stays below length, then one last name to fill the
    // rest. From a 30-character base to 1030, nine rounds reach 939 and 90 more letters after a
    // slash end at 1030. The base must be shorter than length, since the subtraction is unsigned.
    // Short names are needed because Linux limits a single name to 255 bytes.
    std::string p = base;
    while (p.size() + 101 < length)
        p += "/" + std::string(100, 'd');
    p += "/" + std::string(length - p.size() - 1, 'e');
    fs::create_directories(p);
    return p;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

TEST(VXFileManagerCopy, ErrorTable)
{
    TempDir d;
    writeFile(d / "src.txt", "source");
    writeFile(d / "existing.txt", "keep me");
    writeFile(d / "plainfile", "not a folder");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    // The system still accepts a path of this length, so the file can be written, while the file
    // manager refuses it as a source.
    const std::string deep = longFolder(d.path(), 1030);
    writeFile(deep + "/f", "x");

    struct Case
    {
        std::string from, to, expected;
    } cases[] = {
        {d / "nope", d / "out", "NSCocoaErrorDomain 4 Source file to copy (nope) does not exist."},
        {d / "src.txt", d / "missing/out",
         "NSCocoaErrorDomain 4 Destination parent directory to copy into (missing) does not exist."},
        {d / "src.txt", d / "existing.txt",
         "NSCocoaErrorDomain 516 Destination file to copy to (existing.txt) already exists."},
        {deep + "/f", d / "out",
         "NSCocoaErrorDomain 258 URL of the file (f) cannot be represented as a file path"},
        {d / "src.txt", d / "plainfile/out",
         "NSOSStatusErrorDomain 20 Failed to create file system reference for plainfile"},
        {d / "fifo", d / "fifo-copy", "NSOSStatusErrorDomain 95 Failed to copy file (fifo)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copyOutcome(c.from, c.to), c.expected) << c.from << " -> " << c.to;
    // A refused copy must leave an existing destination as it was, and a failed one must leave no
    // partial file.
    EXPECT_EQ(readFile(d / "existing.txt"), "keep me");
    EXPECT_FALSE(fs::exists(d / "fifo-copy"));
}

TEST(VXFileManagerCopy, CopiesABundleWhole)
{
    TempDir d;
    writeFile(d / "T.app/Info.json", "{}");
    writeFile(d / "T.app/bin/tool", "#!/bin/sh\n", 0750);
    // A copy that followed the link would produce a second real folder here instead of a link.
    fs::create_directory_symlink("bin", d / "T.app/link");
    ASSERT_EQ(copyOutcome(d / "T.app", d / "Copy.app"), "ok");
    EXPECT_EQ(readFile(d / "Copy.app/bin/tool"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(d / "Copy.app/bin/tool").permissions(), fs::perms(0750));
    EXPECT_TRUE(fs::is_symlink(d / "Copy.app/link"));
    EXPECT_EQ(fs::read_symlink(d / "Copy.app/link"), "bin");
}

TEST(VXFileManagerQuarantine, ReleasesTheWholeTreeWithoutFollowingLinks)
{
    TempDir d;
    UpdateError e;
    const auto fm = VXFileManager::defaultManager();
    EXPECT_EQ(outcome(fm.releaseItemFromQuarantineAtRootURL(d / "nope", &e), e),
              "NSCocoaErrorDomain 4 Failed to remove quarantine because nope does not exist.");

    writeFile(d / "B.app/a", "a");
    writeFile(d / "B.app/.hidden/b", "b");
    writeFile(d / "outside", "o");
    // Resolves to the file beside the bundle, which is tagged below so that a walk following links
    // would show.
    fs::create_symlink("../outside", d / "B.app/link");
    // A missing attribute is not an error.
    EXPECT_EQ(outcome(fm.releaseItemFromQuarantineAtRootURL(d / "B.app", &e), e), "ok"); // nothing tagged

    for (const auto& p :
         {d / "B.app", d / "B.app/a", d / "B.app/.hidden", d / "B.app/.hidden/b", d / "outside"})
        tag(p);
    EXPECT_EQ(outcome(fm.releaseItemFromQuarantineAtRootURL(d / "B.app", &e), e), "ok");
    for (const auto& p : {d / "B.app", d / "B.app/a", d / "B.app/.hidden", d / "B.app/.hidden/b"})
        EXPECT_FALSE(tagged(p)) << p;
    EXPECT_TRUE(tagged(d / "outside"));
    // Checked with a tool of its own as well.
    EXPECT_EQ(run({"/usr/bin/getfattr", "-R", "-P", "-h", "-d", "-m", "-", d / "B.app"}).output, "");
}

TEST(VXFileManagerQuarantine, OtherFailuresLeaveTheRestReleased)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root for an immutable file";
    TempDir d;
    // The names sort on both sides of "locked", so one of them is still reached after the failure
    // in either alphabetical direction.
    writeFile(d / "B.app/a", "a");
    writeFile(d / "B.app/locked", "l");
    writeFile(d / "B.app/z", "z");
    for (const auto& p : {d / "B.app/a", d / "B.app/locked", d / "B.app/z"})
        tag(p);
    if (run({"/usr/bin/chattr", "+i", d / "B.app/locked"}).exitCode != 0)
        GTEST_SKIP() << "no immutable files on this file system";
    UpdateError e;
    const bool ok = VXFileManager::defaultManager().releaseItemFromQuarantineAtRootURL(d / "B.app", &e);
    // The flag has to come off before the test ends, otherwise the temporary folder could not be
    // deleted.
    run({"/usr/bin/chattr", "-i", d / "B.app/locked"});
    EXPECT_EQ(outcome(ok, e), "NSPOSIXErrorDomain 1 Failed to remove file quarantine on locked.");
    EXPECT_FALSE(tagged(d / "B.app/a"));
    EXPECT_FALSE(tagged(d / "B.app/z"));
    EXPECT_TRUE(tagged(d / "B.app/locked"));
}

// The access cases: refused with 4001 (or the path-form and tool errors) for an unprivileged
// user, done for root.
TEST(VXFileManagerAccess, AsRootAndAsNobody)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to switch to nobody";
    TempDir d("/tmp");
    ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    // Opened to everyone because the driver also runs as another user, who could not write to a
    // folder of root's with the usual 0755.
    fs::create_directories(d / "config");
    ::chmod((d / "config").c_str(), 0777);
    writeFile(d / "src.txt", "s");
    fs::create_directories(d / "rootonly"); // 0755, root's
    // The parent fits, but with the slash and a 60-letter name the destination reaches 1061
    // characters, too long for the unprivileged route.
    const std::string deepParent = longFolder(d.path(), 1000);
    writeFile(d / "Q.app/file", "q");
    tag(d / "Q.app/file");
    const std::string deepQ = longFolder(d.path() + "/q", 1030);
    writeFile(deepQ + "/f", "q");
    tag(deepQ + "/f");

    struct Case
    {
        std::vector<std::string> args;
        std::string asNobody;
    } cases[] = {
        {{"copy", d / "src.txt", d / "rootonly/out.txt"},
         "Vorlix 4001 Unable to grant authorization to perform action because it is explicitly turned off"},
        {{"copy", d / "src.txt", deepParent + "/" + std::string(60, 'n')},
         "NSCocoaErrorDomain 258 Destination to copy file to (" + std::string(60, 'n') +
             ") cannot be represented as a valid file name."},
        {{"quarantine", d / "Q.app", "/nonexistent/setfattr"},
         "NSCocoaErrorDomain 4 xattr utility does not exist on this system."},
        {{"quarantine", deepQ},
         "NSCocoaErrorDomain 258 File to remove (" + fs::path(deepQ).filename().string() +
             ") cannot be represented as a valid file name."},
        {{"quarantine", d / "Q.app"},
         "Vorlix 4001 Unable to grant authorization to perform action because it is explicitly turned off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver(c.args, "65534"), c.asNobody) << c.args[0] << " " << c.args[1];
    // Has to come before the root runs, which do change these files.
    EXPECT_TRUE(tagged(d / "Q.app/file"));
    EXPECT_FALSE(fs::exists(d / "rootonly/out.txt"));
    // The same arguments succeed as root, even those with a missing tool or an over-long path, so
    // those errors belong to the unprivileged route alone.
    for (const auto& c : cases)
        EXPECT_EQ(driver(c.args, ""), "ok") << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(tagged(d / "Q.app/file"));
    EXPECT_EQ(readFile(d / "rootonly/out.txt"), "s");
}
