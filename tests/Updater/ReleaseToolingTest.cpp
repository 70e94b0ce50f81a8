#include "Platform/BundleInfo.h"
#include "Platform/SignedManifest.h"
#include "UpdateMain/VXUnarchiver.h"
#include "UpdaterFixtures.h"
#include "support/MainLoop.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace updatertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The release tooling end to end: bundle, manifest and signature, image; then the image unpacked
// by the updater and checked like an update.
TEST(ReleaseTooling, AllMakesASignedImageTheUpdaterAccepts)
{
    TempDir d;
    SigningKey key(d.path(), "release");
    fs::create_directories(d / "build/bin");
    writeFile(d / "build/bin/vorlix", "#!/bin/sh\nexit 0\n", 0755);
    fs::copy_file(binaryDir() + "/bin/Autoupdate", d / "build/bin/Autoupdate");
    ::chmod((d / "build/bin/Autoupdate").c_str(), 0755);
    const auto r = run({"/usr/bin/python3", sourceDir() + "/packaging/release/make_release.py", "all",
                        "--build-dir", d / "build", "--out", d / "out", "--version", "101", "--short-version",
                        "1.0.1", "--public-key", key.publicKey, "--secret-key", key.secretKey});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string image = d / "out/Vorlix-1.0.1.sqfs";
    ASSERT_TRUE(fs::exists(image)) << r.output;
    // The image as squashfs-tools list it.
    const auto list = run({"/usr/bin/unsquashfs", "-l", "-d", "", image}).output;
    for (const char* entry :
         {"/Vorlix.app/vorlix", "/Vorlix.app/Info.json", "/Vorlix.app/Resources/Autoupdate.app/Autoupdate",
          "/Vorlix.app/Resources/update-signing.pub", "/Vorlix.app/_CodeSignature/Manifest.minisig"})
        EXPECT_NE(list.find(entry), std::string::npos) << entry << "\n" << list;

    fs::create_directories(d / "update");
    fs::create_directories(d / "run");
    fs::permissions(d / "run", fs::perms::owner_all);
    fs::copy_file(image, d / "update/Vorlix-1.0.1.sqfs");
    auto u = VXUnarchiver::unarchiverForPath(d / "update/Vorlix-1.0.1.sqfs", {}, std::nullopt, d / "run");
    ASSERT_TRUE(u);
    bool done = false;
    std::optional<UpdateError> error;
    u->unarchiveWithCompletionBlock(
        [&](const std::optional<UpdateError>& e) {
            error = e;
            done = true;
        },
        {});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return done; }, 30000ms));
    ASSERT_FALSE(error) << error->text();
    const auto bundle = BundleInfo::load(d / "update/Vorlix.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier, "com.vorlix.VorlixPub");
    EXPECT_EQ(bundle->version, "101");
    EXPECT_EQ(bundle->shortVersion, "1.0.1");
    EXPECT_EQ(bundle->executablePath(), d / "update/Vorlix.app/vorlix");
    const auto trusted = SignedManifest::parsePublicKey(readFile(key.publicKey));
    ASSERT_TRUE(trusted);
    const auto check = SignedManifest::verifyBundle(d / "update/Vorlix.app", *trusted);
    EXPECT_TRUE(check.ok) << check.error;
}

TEST(BundleInfoMain, FoundFromTheRunningExecutable)
{
    TempDir d;
    const std::string b = d / "My Vorlix.app";
    fs::create_directories(b);
    fs::copy_file(binaryDir() + "/bin/updater_fileop_driver", b + "/updater_fileop_driver");
    ::chmod((b + "/updater_fileop_driver").c_str(), 0755);
    writeFile(
        b + "/Info.json",
        R"({"CFBundleIdentifier":"com.example.x","CFBundleName":"Vorlix","CFBundleExecutable":"updater_fileop_driver"})");
    auto out = run({b + "/updater_fileop_driver", "bundle"}).output;
    EXPECT_EQ(out, b + "|com.example.x|" + b + "/updater_fileop_driver\n");
    // Outside a bundle (as from a distribution package): no path, the built-in identity.
    out = run({binaryDir() + "/bin/updater_fileop_driver", "bundle"}).output;
    EXPECT_EQ(out.substr(0, 1), "|");
    // An info file naming another executable does not make a bundle.
    writeFile(b + "/Info.json", R"({"CFBundleIdentifier":"com.example.x","CFBundleExecutable":"other"})");
    EXPECT_EQ(run({b + "/updater_fileop_driver", "bundle"}).output.substr(0, 1), "|");
}
