/*
 * Runs the squashfs unarchiver end to end on images built in a temporary directory and checks the
 * copied files, the reported progress and the error. The usual path is shared: image() packs a
 * staging directory into update/, unpack() starts the unarchiver and turns the main loop until the
 * completion block has fired, and expectClean() looks for leftovers of the mount. Mount points
 * live under run/ while results land beside the image in update/, so the two can be checked apart.
 */
#include "UpdateMain/VXDiskImageUnarchiver.h"
#include "UpdateMain/VXUnarchiver.h"
#include "UpdaterFixtures.h"
#include "support/MainLoop.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace updatertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Outcome
{
    bool done = false;
    std::optional<UpdateError> error;
    std::vector<double> progress;
};

// Turns the callback interface into a blocking call. Both blocks share ownership of the outcome,
// so a callback that arrives after the 30-second wait has ended still writes to live memory. After
// a timeout the returned copy has done == false.
Outcome unpack(const std::shared_ptr<VXUnarchiverProtocol>& u)
{
    auto out = std::make_shared<Outcome>();
    u->unarchiveWithCompletionBlock(
        [out](const std::optional<UpdateError>& e) {
            out->error = e;
            out->done = true;
        },
        [out](double p) { out->progress.push_back(p); });
    testsupport::runMainLoopUntil([&] { return out->done; }, 30000ms);
    return *out;
}

// Looks for the path anywhere in a line of the process's mount table, so it matches a mount source
// as well as a mount point.
bool mountedBelow(const std::string& root)
{
    std::ifstream m("/proc/self/mounts");
    std::string line;
    while (std::getline(m, line))
        if (line.find(root) != std::string::npos)
            return true;
    return false;
}

} // namespace

class UnarchiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(d_ / "run");
        fs::permissions(d_ / "run", fs::perms::owner_all);
        fs::create_directories(d_ / "update");
    }
    // The staging directory is a sibling of update/, so what fill writes cannot be mistaken for
    // files that came out of the image.
    std::string image(const std::string& name, const std::function<void(const std::string&)>& fill)
    {
        const std::string staging = d_ / ("staging-" + name);
        fs::create_directories(staging);
        fill(staging);
        const std::string out = d_ / ("update/" + name);
        makeImage(staging, out);
        return out;
    }
    std::shared_ptr<VXUnarchiverProtocol> unarchiverFor(const std::string& path)
    {
        return VXUnarchiver::unarchiverForPath(path, "/unused/Host.app", std::nullopt, d_ / "run");
    }
    // Checks the two halves of the clean-up separately: an unmount that leaves its directory
    // behind passes the first check and fails the second.
    void expectClean()
    {
        EXPECT_FALSE(mountedBelow(d_ / "run"));
        EXPECT_TRUE(fs::is_empty(d_ / "run")) << "the mount point is removed";
    }
    TempDir d_;
};

TEST_F(UnarchiverTest, TwoItemsAreCopiedOutWithProgress)
{
    const auto img = image("Vorlix.sqfs", [](const std::string& s) {
        writeFile(s + "/Vorlix.app/run", "#!/bin/sh\n", 0755);
        fs::create_symlink("run", s + "/Vorlix.app/link");
        writeFile(s + "/notes.txt", "n");
    });
    const auto r = unpack(unarchiverFor(img));
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.error) << r.error->text();
    // 0.125 and 0.5 come before any copying; the other half is divided among the top-level items.
    // With two items each adds 0.25, giving 0.75 and 1.0, and Vorlix.app counts as one item
    // whatever it contains.
    EXPECT_EQ(r.progress, (std::vector<double>{0.125, 0.5, 0.75, 1.0}));
    EXPECT_EQ(readFile(d_ / "update/Vorlix.app/run"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(d_ / "update/Vorlix.app/run").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(d_ / "update/Vorlix.app/link"), "run");
    EXPECT_EQ(readFile(d_ / "update/notes.txt"), "n");
    expectClean();
}

TEST_F(UnarchiverTest, EmptyImageSucceedsWithNothingCopied)
{
    const auto img = image("Empty.sqfs", [](const std::string&) {});
    const auto r = unpack(unarchiverFor(img));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.progress, (std::vector<double>{0.125, 0.5}));
    // The one entry left in update/ is the image itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(d_ / "update"), fs::directory_iterator()), 1);
    expectClean();
}

TEST_F(UnarchiverTest, AnItemAlreadyPresentFailsAndTheImageIsDetached)
{
    const auto img = image("Vorlix.sqfs", [](const std::string& s) {
        writeFile(s + "/a.txt", "from image");
        writeFile(s + "/b.txt", "from image");
        writeFile(s + "/c.txt", "from image");
    });
    // The collision is on the middle name: a.txt is already out and stays, b.txt keeps its own
    // text, and c.txt is not reached.
    writeFile(d_ / "update/b.txt", "already here");
    const auto r = unpack(unarchiverFor(img));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain, "Vorlix");
    EXPECT_EQ(r.error->code, 3000);
    EXPECT_EQ(r.error->description,
              "An error occurred while extracting the archive. Please try again later.");
    ASSERT_TRUE(r.error->underlying);
    EXPECT_EQ(r.error->underlying->code, EEXIST);
    EXPECT_EQ(readFile(d_ / "update/a.txt"), "from image");
    EXPECT_EQ(readFile(d_ / "update/b.txt"), "already here");
    EXPECT_FALSE(fs::exists(d_ / "update/c.txt"));
    expectClean();
}

TEST_F(UnarchiverTest, OnlyExactSqfsPathsAndRealImages)
{
    // Each name misses the exact ending .sqfs, by its case, by another suffix, by a suffix after
    // it or by having none, and the factory answers with a null pointer.
    for (const char* name : {"Vorlix.SQFS", "Vorlix.dmg", "Vorlix.zip", "Vorlix.sqfs.gz", "Vorlix"})
        EXPECT_FALSE(unarchiverFor(d_ / name)) << name;
    writeFile(d_ / "update/Broken.sqfs", "this is no squashfs image");
    const auto r = unpack(unarchiverFor(d_ / "update/Broken.sqfs"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 3000);
    EXPECT_FALSE(r.error->underlying);
    // The same values as for an empty image: 0.5 is reported for a broken one too, so it does not
    // prove that the image was mounted.
    EXPECT_EQ(r.progress, (std::vector<double>{0.125, 0.5}));
    expectClean();
}

TEST_F(UnarchiverTest, AMountHelperThatNeverReadsItsInputStillMounts)
{
    const auto img = image("Vorlix.sqfs", [](const std::string& s) { writeFile(s + "/x.txt", "x"); });
    // Drops its input at once and mounts a moment later: our "yes\n" meets a closed socket.
    writeFile(d_ / "helper.sh", "#!/bin/sh\nexec 0</dev/null\nsleep 0.3\nexec /usr/bin/squashfuse \"$@\"\n",
              0755);
    // Built directly because mountTool must be replaced before unpacking starts, and the factory
    // hands out only the protocol type.
    auto u = std::make_shared<VXDiskImageUnarchiver>(img, std::nullopt, d_ / "run");
    u->mountTool = d_ / "helper.sh";
    const auto r = unpack(u);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(readFile(d_ / "update/x.txt"), "x");
    expectClean();
}
