/*
 * Runs the updater against a local HTTPS server: a new bundle is signed, packed into a squashfs
 * image and served, then VXBasicUpdateDriver downloads, unpacks and verifies it and hands over to
 * a relaunch tool. The fixture shares the server, its certificates and the signing keys, while
 * each SetUp() makes a new folder with a running bundle, a cache and a mount folder. The driver
 * advances on the main loop, so tests wait for a final state before checking files and processes.
 * The tests outside the fixture cover the pieces: download cap, file names, package URLs, the
 * cache wipe and the tool's folder.
 */
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdateHooks.h"
#include "UpdateMain/VXBasicUpdateDriver.h"
#include "UpdaterFixtures.h"
#include "support/MainLoop.h"

#include <QJsonDocument>
#include <QPushButton>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace updatertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// posix_spawn() takes the child's environment as an argument, and POSIX leaves declaring environ
// to the program.
extern char** environ;

namespace {

// A process standing in for the running application, so the relaunch tool has someone to wait for.
struct Sleeper
{
    pid_t pid = -1;
    Sleeper()
    {
        // The 120 seconds bound the child's life should the test die without running the
        // destructor.
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("120"), nullptr};
        posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ);
    }
    // Reaps the child as well as ending it, since a killed but unreaped child keeps its process
    // entry as a zombie.
    void end()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            // Makes a second call harmless: the destructor would otherwise signal a number the
            // system may have given to another process.
            pid = -1;
        }
    }
    ~Sleeper() { end(); }
};

// Each argument in /proc/PID/cmdline ends with a zero byte, so "a\0b\0" gives {a, b}. Empty
// arguments are kept, and text after the last zero byte would be dropped.
std::vector<std::string> cmdline(pid_t pid)
{
    const std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return args;
}

// The states in which waitFor() stops waiting; a new end state has to be added here, or the tests
// reaching it would run into the timeout.
bool isFinal(VXBasicUpdateDriver::State s)
{
    using S = VXBasicUpdateDriver::State;
    return s == S::Done || s == S::Failed || s == S::Ignored;
}

} // namespace

// What is slow to make and is not altered by a test is static; the folders, routes and counters
// belong to one test. SetUp() may be called again within a test to start over with an untouched
// bundle and cache, as the refusal table does.
class InstallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because the others are set up inside it, and the certificates
        // come before the server that presents them. Teardown deletes the folder last.
        dir_ = new TempDir();
        ca_ = new TestCa(dir_->path());
        server_ = new UpdateServer(dir_->path(), ca_->serverPem, ca_->serverKey);
        keyA_ = new SigningKey(dir_->path(), "a");
        keyB_ = new SigningKey(dir_->path(), "b");
    }
    static void TearDownTestSuite()
    {
        delete keyA_;
        delete keyB_;
        delete server_;
        delete ca_;
        delete dir_;
    }
    void SetUp() override
    {
        // The mark is process-wide and outlives the driver that set it. Left from an earlier test,
        // it would make the next update end as Ignored.
        VXBasicUpdateDriver::clearHandedOverMarkForTesting();
        // The static counter gives each call its own folder (t0, t1 and so on), even when SetUp()
        // runs repeatedly in one test.
        root_ = dir_->path() + "/t" + std::to_string(counter_++);
        fs::create_directories(root_ + "/apps");
        fs::create_directories(root_ + "/cache/com.vorlix.test");
        fs::create_directories(root_ + "/run");
        fs::permissions(root_ + "/run", fs::perms::owner_all);
        marker_ = root_ + "/marker.txt";
        BundleLayout running;
        running.publicKey = keyA_->publicKey;
        // Both versions append a line of their own to the marker, so its content tells which one
        // was started and how often.
        running.script = "#!/bin/sh\necho started-v1 >> " + marker_ + "\n";
        runningBundle_ = makeBundle(root_ + "/apps", running);
        // Points the updater at the local server and adds the test authority to the certificates
        // it accepts. Defaults are shared by the process, so TearDown() removes both again.
        UserDefaults::standard().setString("VorlixUpdateHost",
                                           "127.0.0.1:" + std::to_string(server_->port()));
        UserDefaults::standard().setString("VorlixExtraCACertificates", ca_->caPem);
        token_ = NotificationCenter::defaultCenter().addObserver("TerminateSelfForUpdate", nullptr,
                                                                 [this](const Notification&) { ++quits_; });
    }
    void TearDown() override
    {
        UserDefaults::standard().remove("VorlixUpdateHost");
        UserDefaults::standard().remove("VorlixExtraCACertificates");
        VXBasicUpdateDriver::clearHandedOverMarkForTesting();
    }
    // Describes the installation to update. The bundle is loaded from disk at the time of the call
    // and the result is dereferenced unchecked, so a loadable bundle must be in place. The pid is
    // that of the process the relaunch tool waits for: a Sleeper, not the test itself.
    UpdateContext context(pid_t pid)
    {
        UpdateContext c;
        c.runningBundle = *BundleInfo::load(runningBundle_);
        c.cacheRoot = root_ + "/cache";
        c.cacheFolder = root_ + "/cache/com.vorlix.test";
        c.mountRoot = root_ + "/run";
        c.processId = pid;
        return c;
    }
    // The release as the tooling makes it: a signed version-2 bundle in a squashfs image, served.
    // change() runs on the staging folder after signing.
    // shape() changes the new bundle's layout before it is made.
    std::string release(const std::string& servedName,
                        const std::function<void(const std::string& staging)>& change = {},
                        const std::string& secretKey = {},
                        const std::function<void(BundleLayout&)>& shape = {})
    {
        // Shares its number with the image made below, so several releases in one test do not
        // overwrite each other.
        const std::string staging = root_ + "/staging-" + std::to_string(images_);
        fs::create_directories(staging);
        BundleLayout next;
        // Newer than the running bundle's version, which is 100.
        next.version = "200";
        next.publicKey = keyA_->publicKey;
        next.script = "#!/bin/sh\necho relaunched-v2 >> " + marker_ + "\n";
        // Runs before signing, so the altered bundle still carries a valid signature. That is how
        // the version and identifier rows get past the signature and reach the later checks.
        if (shape)
            shape(next);
        const std::string b = makeBundle(staging, next);
        // Added before signing so that the signature covers a symlink too; the retargeted symlink
        // row depends on it.
        fs::create_symlink("../run", b + "/Resources/run-link");
        signBundle(b, secretKey.empty() ? keyA_->secretKey : secretKey);
        if (change)
            change(staging);
        const std::string image = root_ + "/image-" + std::to_string(images_++) + ".sqfs";
        makeImage(staging, image);
        // The server is shared, so the test's folder name goes into the path to keep releases
        // apart, for example /pkg/t3/Vorlix-2.sqfs.
        const std::string path = "/pkg/" + fs::path(root_).filename().string() + "/" + servedName;
        routes_[QString::fromStdString(path)] =
            QJsonObject{{"file", QString::fromStdString(image)}, {"type", "application/octet-stream"}};
        // The whole table is passed again, which keeps the routes added earlier in the test.
        server_->setRoutes(routes_);
        servedImage_ = image;
        return server_->url(path);
    }
    void serveReply(const QJsonObject& reply)
    {
        routes_["/app_update.php"] = QJsonObject{{"type", "application/json"},
                                                 {"body", QString::fromUtf8(QJsonDocument(reply).toJson())}};
        server_->setRoutes(routes_);
    }
    // Neither the ASSERT nor a timeout ends the calling test, so callers check the state
    // themselves.
    void waitFor(const std::shared_ptr<VXBasicUpdateDriver>& d)
    {
        ASSERT_TRUE(d);
        testsupport::runMainLoopUntil([&] { return isFinal(d->state()); }, 60000ms);
        // Gives a late or repeated request to quit the time to be counted before quits_ is
        // compared.
        testsupport::runMainLoopFor(50ms);
    }

    static TempDir* dir_;
    static TestCa* ca_;
    static UpdateServer* server_;
    static SigningKey* keyA_;
    static SigningKey* keyB_;
    static inline int counter_ = 0;
    std::string root_, marker_, runningBundle_, servedImage_;
    int images_ = 0;
    // Not reset by a repeated SetUp(), so in the refusal table a quit caused by one row fails the
    // later rows too.
    int quits_ = 0;
    QJsonObject routes_;
    NotificationCenter::Token token_;
};
TempDir* InstallTest::dir_ = nullptr;
TestCa* InstallTest::ca_ = nullptr;
UpdateServer* InstallTest::server_ = nullptr;
SigningKey* InstallTest::keyA_ = nullptr;
SigningKey* InstallTest::keyB_ = nullptr;

// From the start-up query through the dialog's Update button to the relaunched new version.
TEST_F(InstallTest, SignedImageIsInstalledAndRelaunched)
{
    // Stands for the application that has to quit before its bundle may be replaced.
    Sleeper app;
    // A listening socket without close-on-exec, as the built-in receiver keeps them.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const std::string cache = root_ + "/cache/com.vorlix.test";
    // Leftovers of an earlier update, which the wipe has to clear away before the new download.
    writeFile(cache + "/Vorlix.log", "old log");
    writeFile(cache + "/Vorlix 1/stale.sqfs", "old image");
    const std::string url = release("Vorlix-2.0.sqfs");
    // Labelled as gzip: saved as received all the same.
    for (auto it = routes_.begin(); it != routes_.end(); ++it) {
        // The image is not gzip data, so a client that acted on the label would fail or save other
        // bytes than were served.
        if (it.key().endsWith("/Vorlix-2.0.sqfs")) {
            QJsonObject r = it.value().toObject();
            r["type"] = "application/x-gzip";
            r["encoding"] = "gzip";
            // toObject() returned a copy; assigning through the iterator writes the change back
            // into routes_.
            it.value() = r;
        }
    }
    server_->setRoutes(routes_);
    serveReply(
        {{"needUpdate", true}, {"packageUrl", QString::fromStdString(url)}, {"updateInfo", "Version 2"}});

    UpdateHooks hooks(0);
    UserDefaults::standard().remove("ReqUpdateTimeRemain");
    // Makes the controller update the test's bundle and wait for the sleeper, in place of the
    // running test program.
    hooks.controller()->contextProvider = [&] { return context(app.pid); };
    auto tokens = hooks.observe();
    hooks.UpdateNotificationReceived();
    // The dialog appears after the server's reply has been read, so the loop has to run before the
    // button can be clicked.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return hooks.dialog() && hooks.dialog()->isVisible(); },
                                              10000ms));
    hooks.dialog()->updateBtn()->click();
    auto driver = hooks.controller()->lastDriver();
    waitFor(driver);
    ASSERT_EQ(driver->state(), VXBasicUpdateDriver::State::Done);
    EXPECT_EQ(quits_, 1);

    // The stale folder had this very name. updateFolderFor() avoids names that are taken, so
    // getting it again shows that the wipe ran before the name was chosen.
    const std::string tempDir = cache + "/Vorlix 1";
    EXPECT_FALSE(fs::exists(cache + "/Vorlix.log"));
    EXPECT_FALSE(fs::exists(tempDir + "/stale.sqfs"));
    EXPECT_EQ(driver->tempDir(), tempDir);
    EXPECT_EQ(driver->downloadPath(), tempDir + "/Vorlix-2.0.sqfs");
    EXPECT_TRUE(readFile(driver->downloadPath()) == readFile(servedImage_))
        << "image differs from the one served";
    // These values are exact binary fractions, so comparing doubles for equality holds.
    EXPECT_EQ(driver->progressReports(), (std::vector<double>{0.125, 0.5, 1.0}));
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string tool = cache + "/Vorlix (Autoupdate).app";
    EXPECT_EQ(driver->relaunchPath(), tool);
    // The argument order is a contract with the relaunch tool: its own path, the bundle's path
    // twice, the process to wait for and the download folder come before the two flags.
    const std::vector<std::string> expected{
        tool + "/Autoupdate", runningBundle_, runningBundle_, std::to_string(app.pid), tempDir, "1", "1"};
    ASSERT_GT(driver->relaunchToolPid(), 0);
    EXPECT_EQ(cmdline(driver->relaunchToolPid()), expected);
    // Only the standard descriptors reach the tool.
    // Only the standard descriptors reach the tool (it opens a pidfd of its own to wait).
    for (const auto& e :
         fs::directory_iterator("/proc/" + std::to_string(driver->relaunchToolPid()) + "/fd")) {
        // The listener opened above would appear here as a socket if it had been inherited.
        const std::string n = e.path().filename().string();
        if (n != "0" && n != "1" && n != "2") {
            EXPECT_EQ(fs::read_symlink(e.path()).string(), "anon_inode:[pidfd]") << n;
        }
    }
    // The sleeper is still alive, so the old bundle must still be in place although the driver is
    // done.
    EXPECT_EQ(readFile(runningBundle_ + "/run").find("relaunched-v2"), std::string::npos)
        << "swapped too early";

    ::close(listener);
    app.end(); // the application has quit: the tool swaps and relaunches
    // The exact match also rules out a start of the old version or a second start of the new one.
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return readFile(marker_) == "relaunched-v2\n"; }, 20000ms))
        << readFile(marker_);
    EXPECT_EQ(BundleInfo::load(runningBundle_)->version, "200");
    EXPECT_EQ(fs::read_symlink(runningBundle_ + "/Resources/run-link"), "../run");
    int entries = 0;
    for (const auto& e : fs::directory_iterator(root_ + "/apps")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no staging folder left beside the bundle";
    EXPECT_TRUE(fs::is_empty(root_ + "/run"));
}

// Each row spoils one thing in an otherwise good release or running bundle and names the state it
// must fail in, which shows that the intended check refused it and not an earlier one. Afterwards
// the running bundle is unchanged, no quit was requested and no tool was started.
TEST_F(InstallTest, RefusalTableEndsWithoutQuitting)
{
    struct Case
    {
        const char* what;
        VXBasicUpdateDriver::State failsIn;
        std::function<std::string()> prepare; // gives the package URL
        // Optional last change to the context; rows that leave it out get an empty function, which
        // the loop skips.
        std::function<void(UpdateContext&)> context = {};
    };
    using S = VXBasicUpdateDriver::State;
    // The lambdas run later, inside the loop, so they see the folders made by that row's SetUp().
    const std::vector<Case> cases = {
        {"a byte flipped after signing", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 std::string t = readFile(s + "/Vorlix.app/run");
                 // The script begins with "#!/bin/sh" and a newline, ten bytes, so index 12 is the
                 // h of echo and becomes H. The length stays the same, so the change shows in the
                 // content alone.
                 t[12] ^= 0x20;
                 writeFile(s + "/Vorlix.app/run", t, 0755);
             });
         }},
        {"an extra file", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 // The signed files are all intact here; the check also has to notice a file that
                 // was not there at signing.
                 writeFile(s + "/Vorlix.app/Resources/extra.so", "x");
             });
         }},
        {"a retargeted symlink", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 fs::remove(s + "/Vorlix.app/Resources/run-link");
                 // The new target lies inside the bundle and exists, so the link is refused for
                 // differing from the signed "../run", not for leaving the bundle.
                 fs::create_symlink("../Info.json", s + "/Vorlix.app/Resources/run-link");
             });
         }},
        {"another key", S::Verifying, [&] { return release("Vorlix-2.sqfs", {}, keyB_->secretKey); }},
        {"_CodeSignature a link out of the bundle", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 fs::rename(s + "/Vorlix.app/_CodeSignature", s + "/sig");
                 // The signature files are intact and can be read through the link; what is wrong
                 // is that they lie outside the bundle.
                 fs::create_directory_symlink("../sig", s + "/Vorlix.app/_CodeSignature");
             });
         }},
        {"no signature", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 fs::remove(s + "/Vorlix.app/_CodeSignature/Manifest.minisig");
             });
         }},
        {"no bundle in the image", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 fs::remove_all(s + "/Vorlix.app");
                 writeFile(s + "/README", "nothing here");
             });
         }},
        // Signed with the trusted key, but not a newer release of this application.
        {"a signed older version", S::Verifying,
         [&] { return release("Vorlix-2.sqfs", {}, {}, [](BundleLayout& b) { b.version = "50"; }); }},
        {"the running version signed again", S::Verifying,
         [&] { return release("Vorlix-2.sqfs", {}, {}, [](BundleLayout& b) { b.version = "100"; }); }},
        {"a signed foreign identifier", S::Verifying,
         [&] {
             return release("Vorlix-2.sqfs", {}, {},
                            [](BundleLayout& b) { b.identifier = "com.example.other"; });
         }},
        {"a .zip package", S::Unpacking, [&] { return release("Vorlix-2.zip"); }},
        {"a running bundle without a key", S::Downloading,
         [&] {
             // The key has to come from the running bundle. The new one carries its own copy,
             // which does not help here.
             fs::remove(runningBundle_ + "/Resources/update-signing.pub");
             return release("Vorlix-2.sqfs");
         }},
        {"a tool that cannot start", S::HandingOver,
         [&] {
             ::chmod((runningBundle_ + "/Resources/Autoupdate.app/Autoupdate").c_str(), 0644);
             // With no execute bit set, not even root can start the file, so the row holds for
             // each user the tests run as.
             return release("Vorlix-2.sqfs");
         }},
        {"no relaunch tool", S::HandingOver,
         [&] {
             fs::remove_all(runningBundle_ + "/Resources/Autoupdate.app");
             return release("Vorlix-2.sqfs");
         }},
        {"not running from a bundle", S::Downloading, [&] { return release("Vorlix-2.sqfs"); },
         [](UpdateContext& c) { c.runningBundle = BundleInfo::builtIn(); }},
        {"a redirect from https to http", S::Downloading,
         [&] {
             // Called for the route it adds. The URL used is that of the redirect, which leads to
             // the same image over plain http.
             release("Vorlix-2.sqfs");
             routes_["/pkg/redirect"] = QJsonObject{
                 {"status", 302},
                 {"location",
                  QString::fromStdString("http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg/" +
                                         fs::path(root_).filename().string() + "/Vorlix-2.sqfs")}};
             server_->setRoutes(routes_);
             return server_->url("/pkg/redirect");
         }},
        {"a file URL", S::Downloading, [&] { return std::string("file:///etc/passwd"); }},
        {"a package over the download cap", S::Downloading, [&] { return release("Vorlix-2.sqfs"); },
         [](UpdateContext& c) { c.maxPackageBytes = 1024; }},
        {"an image that unpacks over the cap", S::Unpacking,
         [&] {
             // Compresses to little, unpacks to 256 KiB.
             return release("Vorlix-2.sqfs", [](const std::string& s) {
                 // These 262144 bytes are twice the 131072 allowed below, while the image itself
                 // stays small enough to be downloaded.
                 writeFile(s + "/filler.bin", std::string(256 * 1024, '\0'));
             });
         },
         [](UpdateContext& c) { c.maxUnpackedBytes = 128 * 1024; }},
        {"a file name of ..", S::Downloading,
         [&] {
             // As a path component, ".." would name the parent of the download folder instead of a
             // file in it.
             release("Vorlix-2.sqfs");
             routes_["/pkg/dots"] = QJsonObject{{"file", QString::fromStdString(servedImage_)},
                                                {"disposition", "attachment; filename=\"..\""}};
             server_->setRoutes(routes_);
             return server_->url("/pkg/dots");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp(); // a fresh running bundle and cache for each case
        Sleeper app;
        // Runs before context(), because a row may alter the running bundle on disk and context()
        // loads it from there.
        const std::string url = c.prepare();
        UpdateContext ctx = context(app.pid);
        if (c.context)
            c.context(ctx);
        auto driver = std::make_shared<VXBasicUpdateDriver>(ctx);
        driver->downloadUpdate(QUrl(QString::fromStdString(url)));
        waitFor(driver);
        EXPECT_EQ(driver->state(), S::Failed);
        // Cast to int so that a mismatch is printed as two readable numbers.
        EXPECT_EQ(int(driver->failedIn()), int(c.failsIn));
        EXPECT_EQ(quits_, 0);
        EXPECT_EQ(driver->relaunchToolPid(), 0);
        // A failed update has to give up the process-wide mark, or no later attempt could start.
        EXPECT_FALSE(VXBasicUpdateDriver::isUpdateRunning());
        EXPECT_TRUE(fs::is_empty(root_ + "/run"));
        // The first load() guards the second, so a bundle that has vanished compares as "" instead
        // of being dereferenced.
        EXPECT_EQ(BundleInfo::load(runningBundle_) ? BundleInfo::load(runningBundle_)->version : "", "100");
    }
}

// A plain-http package could be chosen by anyone on the path: refused before the cache is touched
// or a byte is fetched.
TEST_F(InstallTest, AnHttpPackageUrlIsRefusedWithoutADownload)
{
    Sleeper app;
    const std::string cache = root_ + "/cache/com.vorlix.test";
    writeFile(cache + "/Vorlix.log", "kept");
    std::string url = release("Vorlix-2.sqfs");
    // Replaces the first five characters, leaving the host, port and path as they were.
    url.replace(0, strlen("https"), "http");
    // Counted after the release is in place, so a request made by the update itself would stand
    // out.
    const int before = server_->requests().size();
    auto driver = std::make_shared<VXBasicUpdateDriver>(context(app.pid));
    driver->downloadUpdate(QUrl(QString::fromStdString(url)));
    // Checked before the main loop has run, so the refusal must happen inside downloadUpdate().
    EXPECT_EQ(driver->state(), VXBasicUpdateDriver::State::Failed) << "refused at once";
    EXPECT_EQ(int(driver->failedIn()), int(VXBasicUpdateDriver::State::Downloading));
    waitFor(driver);
    // An update that gets further wipes this folder, so the surviving file shows that the refusal
    // came first.
    EXPECT_EQ(readFile(cache + "/Vorlix.log"), "kept");
    EXPECT_EQ(server_->requests().size(), before);
    EXPECT_EQ(quits_, 0);
}

// The cap counts what arrives, not only what the server announces.
TEST(HttpDownloadCap, ABodyOverTheCapFailsWithoutAnAnnouncedLength)
{
    TempDir d;
    TestCa ca(d.path());
    UpdateServer server(d.path(), ca.serverPem, ca.serverKey);
    // Its 300000 bytes lie between the two caps used below, so the same file fails at 100000 and
    // passes at 400000.
    writeFile(d / "big.bin", std::string(300000, 'x'));
    // A chunked reply carries no Content-Length, so the cap can take effect just by counting what
    // arrives. The body "tiny" has four bytes and is fetched with a cap of 4, which shows that
    // reaching the cap is allowed.
    server.setRoutes(
        {{"/big", QJsonObject{{"file", QString::fromStdString(d / "big.bin")}, {"chunked", true}}},
         {"/small", QJsonObject{{"body", "tiny"}}}});
    UserDefaults::standard().setString("VorlixExtraCACertificates", ca.caPem);
    for (auto [path, cap, ok] :
         {std::tuple{"/big", 100000, false}, {"/big", 400000, true}, {"/small", 4, true}}) {
        HttpClient client;
        // Declared after the client, so the download is destroyed before the client that made it.
        std::unique_ptr<HttpClient::Download> dl(
            client.download(QUrl(QString::fromStdString(server.url(path)))));
        // The cap and the callbacks are set before the main loop runs again, so they are in place
        // when the reply arrives.
        dl->maxBytes = cap;
        dl->decideDestination = [&](const QString&, const QByteArray&) {
            return QString::fromStdString(d / "out");
        };
        // Empty while the download runs, then true or false; the wait below ends on either.
        std::optional<bool> done;
        QString why;
        dl->finished = [&] { done = true; };
        dl->failed = [&](const QString& e) {
            why = e;
            done = false;
        };
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return done.has_value(); }, 20000ms)) << path;
        EXPECT_EQ(*done, ok) << path << " cap " << cap << ": " << why.toStdString();
        if (!ok) {
            // Makes sure the cap was the reason, not a failed connection or certificate.
            EXPECT_TRUE(why.startsWith("larger than")) << why.toStdString();
        }
    }
    UserDefaults::standard().remove("VorlixExtraCACertificates");
}

TEST_F(InstallTest, OneUpdateAtATime)
{
    Sleeper app;
    const std::string url = release("Vorlix-2.sqfs");
    // The tool stays waiting for the sleeper; both drivers share the process-wide mark.
    auto first = std::make_shared<VXBasicUpdateDriver>(context(app.pid));
    auto second = std::make_shared<VXBasicUpdateDriver>(context(app.pid));
    first->downloadUpdate(QUrl(QString::fromStdString(url)));
    // The main loop has not run since the first call, so the first update is still at its
    // beginning. The second driver must give way at once, without waiting for the outcome.
    second->downloadUpdate(QUrl(QString::fromStdString(url)));
    EXPECT_EQ(second->state(), VXBasicUpdateDriver::State::Ignored);
    waitFor(first);
    EXPECT_EQ(first->state(), VXBasicUpdateDriver::State::Done);
    EXPECT_EQ(quits_, 1);
    // After the hand-over nothing else may start while the application quits.
    auto third = std::make_shared<VXBasicUpdateDriver>(context(app.pid));
    third->downloadUpdate(QUrl(QString::fromStdString(url)));
    // The first driver is done by now but its mark stays set after a hand-over, unlike after a
    // failure.
    EXPECT_EQ(third->state(), VXBasicUpdateDriver::State::Ignored);
    // The sleeper is still running, so neither version may have been started.
    EXPECT_EQ(readFile(marker_), "");
}

TEST(UpdateDriverNames, FolderImageNameAndPackageUrl)
{
    TempDir d;
    EXPECT_EQ(VXBasicUpdateDriver::updateFolderFor(d.path(), "Vorlix"), d / "Vorlix 1");
    // With both names taken, a second number is appended and raised, giving "Vorlix 1 2" and not
    // "Vorlix 2".
    fs::create_directories(d / "Vorlix 1");
    fs::create_directories(d / "Vorlix 1 1");
    EXPECT_EQ(VXBasicUpdateDriver::updateFolderFor(d.path(), "Vorlix"), d / "Vorlix 1 2");

    // Just the last path component counts. One that starts with the application's name is kept;
    // another keeps its extension and gets that name in front, so "update.sqfs" becomes
    // "Vorlix.sqfs" and "package", having no extension, becomes "Vorlix.". An empty name, a dot
    // name or an embedded zero character gives no name at all.
    struct Name
    {
        QString suggested;
        std::optional<std::string> name;
    } names[] = {
        {"Vorlix-2.0.sqfs", "Vorlix-2.0.sqfs"},
        {"update.sqfs", "Vorlix.sqfs"},
        {"a/b/Vorlix.sqfs", "Vorlix.sqfs"},
        {"../../evil.sqfs", "Vorlix.sqfs"},
        {"package", "Vorlix."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"/", std::nullopt},
        {QString("Vorlix") + QChar(0) + ".sqfs", std::nullopt},
    };
    for (const auto& n : names)
        EXPECT_EQ(VXBasicUpdateDriver::imageFileName(n.suggested, "Vorlix"), n.name)
            << n.suggested.toStdString();

    // Existing escapes must survive without being encoded twice: %20 stays %20 and %2F does not
    // turn into a slash. The percent sign in "100%.sqfs" starts no valid escape and becomes %25,
    // and ö becomes its two UTF-8 bytes, %C3%B6.
    struct Url
    {
        const char* in;
        const char* out;
    } urls[] = {
        {"https://h.example/dl/Vorlix 2.sqfs", "https://h.example/dl/Vorlix%202.sqfs"},
        {"https://h.example/dl/Vorlix%202.sqfs", "https://h.example/dl/Vorlix%202.sqfs"},
        {"https://h.example/dl/a%2Fb.sqfs?x=%26", "https://h.example/dl/a%2Fb.sqfs?x=%26"},
        {"https://h.example/dl/100%.sqfs", "https://h.example/dl/100%25.sqfs"},
        {"https://h.example/dl/Vörlix.sqfs", "https://h.example/dl/V%C3%B6rlix.sqfs"},
    };
    for (const auto& u : urls)
        EXPECT_EQ(VXBasicUpdateDriver::packageUrl(QString::fromUtf8(u.in)).toEncoded().toStdString(), u.out)
            << u.in;
}

TEST(UpdateContextWipe, OnlyAPrivateFolderDirectlyBelowTheRoot)
{
    TempDir d;
    fs::create_directories(d / "cache/other");
    // The link lies directly below the root and leads to a folder of the same user, so being a
    // link is the one thing that rules it out.
    fs::create_directory_symlink(d / "cache/other", d / "cache/com.link");
    auto ctx = [&](const std::string& folder, const std::string& id = "com.vorlix.test") {
        UpdateContext c;
        c.runningBundle.identifier = id;
        c.cacheRoot = d / "cache";
        c.cacheFolder = folder;
        return c;
    };
    // The folder has not been created, so one that does not exist yet is acceptable as well.
    EXPECT_TRUE(ctx(d / "cache/com.vorlix.test").cacheFolderIsWipeable(nullptr));
    EXPECT_FALSE(ctx(d / "cache").cacheFolderIsWipeable(nullptr));
    // A trailing slash still means the root itself, and ".." on the next lines would climb above
    // it.
    EXPECT_FALSE(ctx(d / "cache/").cacheFolderIsWipeable(nullptr));
    EXPECT_FALSE(ctx(d / "cache/a/b").cacheFolderIsWipeable(nullptr));
    EXPECT_FALSE(ctx(d / "cache/..").cacheFolderIsWipeable(nullptr));
    EXPECT_FALSE(ctx(d / "cache/com.link").cacheFolderIsWipeable(nullptr));
    EXPECT_FALSE(ctx("").cacheFolderIsWipeable(nullptr));
    EXPECT_FALSE(ctx("relative/com.vorlix.test").cacheFolderIsWipeable(nullptr));
    // A folder of another user is never wiped, even by root.
    if (::geteuid() == 0) {
        // Giving a folder to another user takes root, so this part runs for root alone.
        fs::create_directories(d / "cache/com.vorlix.other");
        ASSERT_EQ(::chown((d / "cache/com.vorlix.other").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ctx(d / "cache/com.vorlix.other").cacheFolderIsWipeable(nullptr));
    }
}

TEST(UpdateContextWipe, TheApplicationsOwnCacheFolderIsWipeable)
{
    const UpdateContext c = UpdateContext::current();
    ASSERT_FALSE(c.cacheFolder.empty());
    // XDG_CACHE_HOME has to be set for the test run, since a path or string cannot be built from
    // the null pointer getenv() returns otherwise.
    EXPECT_EQ(fs::path(c.cacheFolder).parent_path(), fs::path(std::getenv("XDG_CACHE_HOME")));
    EXPECT_EQ(c.cacheRoot, std::getenv("XDG_CACHE_HOME"));
    EXPECT_TRUE(c.cacheFolderIsWipeable(nullptr));
    EXPECT_EQ(c.processId, ::getpid());
}

// The wipe removes the open log file; the update's own error lines still reach a log file.
TEST_F(InstallTest, ErrorLinesSurviveTheCacheWipe)
{
    Sleeper app;
    const std::string cache = root_ + "/cache/com.vorlix.test";
    // Logging goes to the very folder the update wipes, so the log file is open when its name
    // disappears. On Linux, lines written to it after that would succeed but could no longer be
    // found by name.
    Log::start(cache);
    VLOG_ERROR("a line before the update");
    // Puts the line on disk before the update starts, so its absence afterwards is due to the wipe
    // and not to buffering.
    Log::flush();
    // Signed with the other key, so the update fails at verification, after the wipe, and has an
    // error to log.
    const std::string url = release("Vorlix-2.sqfs", {}, keyB_->secretKey);
    auto driver = std::make_shared<VXBasicUpdateDriver>(context(app.pid));
    driver->downloadUpdate(QUrl(QString::fromStdString(url)));
    waitFor(driver);
    EXPECT_EQ(driver->state(), VXBasicUpdateDriver::State::Failed);
    Log::flush();
    // Collects each regular file in the folder, so the test does not depend on the log file's
    // name.
    std::string all;
    for (const auto& e : fs::directory_iterator(cache))
        if (e.is_regular_file())
            all += readFile(e.path().string());
    Log::stop();
    EXPECT_EQ(all.find("a line before the update"), std::string::npos) << "the old log went with the wipe";
    EXPECT_NE(all.find("the update's code signature check failed"), std::string::npos) << all;
}

// A file name in the disposition header wins over the URL. Otherwise the URL's last path component
// is used, decoded and without its query, and a URL ending in a slash gives an empty name. Folder
// parts in the header's name are passed on as they are, which leaves it to imageFileName() to
// reduce them.
TEST(HttpClientNames, SuggestedFileName)
{
    struct Case
    {
        const char* disposition;
        const char* url;
        const char* name;
    } cases[] = {
        {"", "https://h/dl/Vorlix-2.sqfs", "Vorlix-2.sqfs"},
        {"", "https://h/dl/Vorlix%202.sqfs?x=1", "Vorlix 2.sqfs"},
        {"attachment; filename=\"Vorlix 3.sqfs\"", "https://h/dl/x", "Vorlix 3.sqfs"},
        {"attachment; filename=Vorlix.sqfs; size=3", "https://h/dl/x", "Vorlix.sqfs"},
        {"attachment; filename=\"../../x.sqfs\"", "https://h/dl/x",
         "../../x.sqfs"}, // the driver keeps "x.sqfs"
        {"inline", "https://h/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::suggestedFileName(c.disposition, QUrl(c.url)).toStdString(), c.name)
            << c.disposition;
}

TEST(UpdateDriverRelaunchTool, AnEarlierCopyIsRemovedAndAMissingParentMade)
{
    TempDir d;
    // An empty context is enough, because no download is started.
    VXBasicUpdateDriver driver{UpdateContext{}};
    writeFile(d / "Vorlix (Autoupdate).app/Autoupdate", "old");
    // Deleting the earlier copy must remove this link itself and leave its target alone.
    fs::create_symlink("/etc", d / "Vorlix (Autoupdate).app/link");
    UpdateError e;
    EXPECT_TRUE(driver.preparePathForRelaunchTool(d / "Vorlix (Autoupdate).app", &e));
    EXPECT_FALSE(fs::exists(d / "Vorlix (Autoupdate).app"));
    EXPECT_TRUE(fs::exists("/etc/passwd")) << "never through the link";
    EXPECT_TRUE(driver.preparePathForRelaunchTool(d / "new/parent/Tool.app", &e));
    EXPECT_TRUE(fs::is_directory(d / "new/parent"));
}
