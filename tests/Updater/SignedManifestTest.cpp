#include "Platform/SignedManifest.h"

#include "Platform/BundleInfo.h"
#include "UpdaterFixtures.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace updatertest;
namespace fs = std::filesystem;

namespace {

SignedManifest::PublicKey loadKey(const std::string& path)
{
    auto k = SignedManifest::parsePublicKey(readFile(path));
    if (!k)
        throw std::runtime_error("cannot read " + path);
    return *k;
}

} // namespace

class SignedManifestTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        keyA_ = new SigningKey(dir_->path(), "a");
        keyB_ = new SigningKey(dir_->path(), "b");
    }
    static void TearDownTestSuite()
    {
        delete keyA_;
        delete keyB_;
        delete dir_;
    }
    // A signed bundle in a fresh folder.
    std::string signedBundle(const std::string& secretKey)
    {
        const std::string where = dir_->path() + "/case" + std::to_string(counter_++);
        fs::create_directories(where);
        BundleLayout layout;
        layout.withTool = false;
        layout.publicKey = keyA_->publicKey;
        const std::string b = makeBundle(where, layout);
        writeFile(b + "/Resources/data.bin", std::string("\x00\x01\x02 payload", 11));
        fs::create_symlink("../run", b + "/Resources/run-link");
        fs::create_directories(b + "/Resources/empty");
        signBundle(b, secretKey);
        return b;
    }
    static TempDir* dir_;
    static SigningKey* keyA_;
    static SigningKey* keyB_;
    static inline int counter_ = 0;
};
TempDir* SignedManifestTest::dir_ = nullptr;
SigningKey* SignedManifestTest::keyA_ = nullptr;
SigningKey* SignedManifestTest::keyB_ = nullptr;

TEST_F(SignedManifestTest, AcceptsTheBundleAsSignedAndAgreesWithTheReleaseTooling)
{
    const std::string b = signedBundle(keyA_->secretKey);
    SignedManifest::Identity signedAs;
    const auto r = SignedManifest::verifyBundle(b, loadKey(keyA_->publicKey), &signedAs);
    EXPECT_TRUE(r.ok) << r.error;
    // The identity as signed, for the installer's version and identifier checks.
    EXPECT_EQ(signedAs.identifier, "com.vorlix.test");
    EXPECT_EQ(signedAs.version, "100");
    const auto built = SignedManifest::build(b);
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, readFile(b + "/_CodeSignature/Manifest"));
    EXPECT_EQ(built->rfind("vorlix-manifest 2\nidentifier\tcom.vorlix.test\nversion\t100\n", 0), 0u)
        << *built;
    EXPECT_NE(built->find("l\t../run\tResources/run-link\n"), std::string::npos);
    EXPECT_NE(built->find("f\t0755\t"), std::string::npos);
    // minisign itself agrees with the signature.
    EXPECT_EQ(
        run({"/usr/bin/minisign", "-V", "-q", "-p", keyA_->publicKey, "-m", b + "/_CodeSignature/Manifest"})
            .exitCode,
        0);
}

TEST_F(SignedManifestTest, RefusalTable)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> change;
        const char* key = nullptr; // signing key other than A
    } cases[] = {
        {"a byte flipped after signing",
         [](const std::string& b) {
             std::string s = readFile(b + "/Resources/data.bin");
             s[3] ^= 0x01;
             writeFile(b + "/Resources/data.bin", s);
         }},
        {"an extra file", [](const std::string& b) { writeFile(b + "/Resources/extra", "x"); }},
        {"an extra file in _CodeSignature",
         [](const std::string& b) { writeFile(b + "/_CodeSignature/x", "x"); }},
        {"a file removed", [](const std::string& b) { fs::remove(b + "/Resources/data.bin"); }},
        {"a mode changed", [](const std::string& b) { ::chmod((b + "/run").c_str(), 0777); }},
        {"a retargeted symlink",
         [](const std::string& b) {
             fs::remove(b + "/Resources/run-link");
             fs::create_symlink("../Info.json", b + "/Resources/run-link");
         }},
        {"a symlink out of the bundle, listed",
         [](const std::string& b) {
             fs::remove(b + "/Resources/run-link");
             fs::create_symlink("../../../etc", b + "/Resources/run-link");
         }},
        {"_CodeSignature a link out of the bundle",
         [](const std::string& b) {
             fs::rename(b + "/_CodeSignature", b + "/../sig");
             fs::create_directory_symlink("../sig", b + "/_CodeSignature");
         }},
        {"no signature", [](const std::string& b) { fs::remove(b + "/_CodeSignature/Manifest.minisig"); }},
        {"no manifest", [](const std::string& b) { fs::remove(b + "/_CodeSignature/Manifest"); }},
        {"the manifest edited",
         [](const std::string& b) {
             std::string m = readFile(b + "/_CodeSignature/Manifest");
             m += "d\t0755\tResources/new\n";
             writeFile(b + "/_CodeSignature/Manifest", m);
             fs::create_directories(b + "/Resources/new");
             ::chmod((b + "/Resources/new").c_str(), 0755);
         }},
        {"the trusted comment edited",
         [](const std::string& b) {
             std::string s = readFile(b + "/_CodeSignature/Manifest.minisig");
             const auto at = s.find("\ntrusted comment: ") + 1;
             s.insert(at + 17, "X");
             writeFile(b + "/_CodeSignature/Manifest.minisig", s);
         }},
        {"a fifo", [](const std::string& b) { ::mkfifo((b + "/Resources/pipe").c_str(), 0600); }},
        {"another key", [](const std::string&) {}, "b"},
    };
    const auto trusted = loadKey(keyA_->publicKey);
    for (const auto& c : cases) {
        const std::string b = signedBundle(c.key ? keyB_->secretKey : keyA_->secretKey);
        c.change(b);
        const auto r = SignedManifest::verifyBundle(b, trusted);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
}

TEST_F(SignedManifestTest, BuildRefusesWhatNoBundleMayHold)
{
    for (const char* target : {"/etc/passwd", "../../outside", "Resources/../../../x"}) {
        TempDir d;
        fs::create_directories(d / "X.app/Resources");
        fs::create_symlink(target, d / "X.app/Resources/l");
        std::string error;
        EXPECT_FALSE(SignedManifest::build(d / "X.app", &error)) << target;
        EXPECT_NE(error.find("outside"), std::string::npos) << error;
        // The release tooling refuses it as well.
        EXPECT_NE(run({"/usr/bin/python3", sourceDir() + "/packaging/release/make_release.py", "sign",
                       "--bundle", d / "X.app", "--secret-key", keyA_->secretKey})
                      .exitCode,
                  0)
            << target;
    }
    // A link through another link that climbs out.
    TempDir d;
    fs::create_directories(d / "X.app");
    fs::create_directory_symlink(".", d / "X.app/self");
    fs::create_symlink("self/..", d / "X.app/up");
    EXPECT_FALSE(SignedManifest::build(d / "X.app"));
}

TEST(BundleVersions, NewerIsComparedNumberByNumber)
{
    struct Case
    {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"101", "100", true},   {"100", "100", false},
        {"50", "100", false},   {"1.10", "1.9", true},
        {"1.9", "1.10", false}, {"2", "1.99", true},
        {"1.0", "1", false},    {"1.0.1", "1", true},
        {"0100", "99", true},   {"18446744073709551616", "18446744073709551615", true},
        {"", "1", false},       {"1", "", false},
        {"1a", "1", false},     {"2", "x", false},
        {"1..2", "1", false},   {"-5", "1", false},
        {"1.", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BundleInfo::isNewerVersion(c.candidate, c.current), c.newer)
            << c.candidate << " vs " << c.current;
}

TEST(SignedManifestKeys, ParsesMinisignKeysOnly)
{
    EXPECT_FALSE(SignedManifest::parsePublicKey("untrusted comment: x\nnot base64!!\n"));
    EXPECT_FALSE(SignedManifest::parsePublicKey("untrusted comment: x\nAAAA\n"));
    TempDir d;
    SigningKey k(d.path(), "k");
    const auto key = SignedManifest::parsePublicKey(readFile(k.publicKey));
    ASSERT_TRUE(key);
    // minisign names the same key id (without leading zeros).
    std::string id = key->keyIdText();
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_NE(readFile(k.publicKey).find("public key " + id + "\n"), std::string::npos) << id;
}
