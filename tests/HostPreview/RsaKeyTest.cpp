// The receiver key (made once, private) and the signed answer to a challenge, checked with openssl.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/rsakey.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/base64.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/receiver_settings.h"
#include "ReceiverTestTools.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using namespace receivertest;

namespace {

const char* kChallenge = "sWvqhlF8xL0YTa6eI0E/yA=="; // 16 bytes
const unsigned char kAddress[4] = {192, 168, 7, 42};
const unsigned char kHwaddr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

std::string signWith(rsakey_t* key, const char* challenge, int* result)
{
    char out[1024];
    out[0] = '\0';
    *result = rsakey_sign(key, out, sizeof(out), challenge, kAddress, 4, kHwaddr, 6);
    return out;
}

} // namespace

TEST(ReceiverKey, MadeOncePrivateAndKept)
{
    const std::string& pem = testKeyPem();
    const std::string path = testKeyFolder() + "/receiver_key.pem";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(pem.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    // openssl reads it as a 2048-bit RSA key.
    const ToolResult text = runTool({"/usr/bin/openssl", "rsa", "-in", path, "-noout", "-text"});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("2048 bit"), std::string::npos);
    // A second load gives the same key, it is not made again.
    std::string again;
    ASSERT_TRUE(receiver_settings_load_key(again));
    EXPECT_EQ(again, pem);
    // A key file others may read is refused.
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(receiver_settings_load_key(again));
    chmod(path.c_str(), 0600);

    unsigned char hw1[6], hw2[6];
    ASSERT_TRUE(receiver_settings_load_hwaddr(hw1));
    ASSERT_TRUE(receiver_settings_load_hwaddr(hw2));
    EXPECT_EQ(0, memcmp(hw1, hw2, 6));
    EXPECT_EQ(hw1[0] & 0x03, 0x02); // locally administered, unicast
}

TEST(ReceiverRsaSign, ChallengeAnswerRecoversTheBlock)
{
    rsakey_t* key = rsakey_init_pem(testKeyPem().c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(rsakey_size(key), 256);
    int result = 0;
    const std::string answer = signWith(key, kChallenge, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(answer.size(), 342u);
    EXPECT_EQ(answer.find('='), std::string::npos);
    // No random padding: the same answer every time, with or without the challenge's "=".
    EXPECT_EQ(signWith(key, kChallenge, &result), answer);
    EXPECT_EQ(signWith(key, "sWvqhlF8xL0YTa6eI0E/yA", &result), answer);

    // openssl, with the public key only, raises it to e and gives back the block Python builds.
    const std::string dir = makeTempDir();
    ASSERT_EQ(runTool({"/usr/bin/openssl", "rsa", "-in", testKeyFolder() + "/receiver_key.pem", "-pubout",
                       "-out", dir + "/pub.pem"},
                      {}, true)
                  .status,
              0);
    const std::vector<uint8_t> sig = fromHex(runPython({"b64decode", answer}).output);
    ASSERT_EQ(sig.size(), 256u);
    writeFile(dir + "/sig.bin", std::string(sig.begin(), sig.end()));
    const ToolResult recovered =
        runTool({"/usr/bin/openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir + "/pub.pem",
                 "-pkeyopt", "rsa_padding_mode:none", "-in", dir + "/sig.bin"});
    ASSERT_EQ(recovered.status, 0);
    const std::string expected = runPython({"rsa-block", kChallenge, toHex({kAddress, kAddress + 4}),
                                            toHex({kHwaddr, kHwaddr + 6}), "256"})
                                     .output;
    EXPECT_EQ(toHex(std::vector<uint8_t>(recovered.output.begin(), recovered.output.end())), expected);
    rsakey_destroy(key);
}

namespace {

// A blinding source that counts its draws and gives a different value each time.
struct CountingSource
{
    int draws = 0;
    bool fails = false;
    static int fill(void* context, unsigned char* buf, int len)
    {
        auto* self = static_cast<CountingSource*>(context);
        if (self->fails)
            return -1;
        ++self->draws;
        for (int i = 0; i < len; i++)
            buf[i] = static_cast<unsigned char>(self->draws * 131 + i * 7 + 1);
        return 0;
    }
};

// The same key with the version, n, e and d only.
rsakey_t* withoutPrimes(const std::string& pem)
{
    const size_t begin = pem.find('\n') + 1;
    const size_t end = pem.find("-----END");
    base64_t* b64 = base64_init(nullptr, 1, 1);
    unsigned char* der = nullptr;
    const int len = base64_decode(b64, &der, pem.c_str() + begin, static_cast<int>(end - begin));
    if (len < 4) {
        base64_destroy(b64);
        return nullptr;
    }
    // SEQUENCE, two length bytes; then the first four INTEGERs.
    size_t pos = 4;
    for (int i = 0; i < 4; i++) {
        size_t n = der[pos + 1];
        size_t head = 2;
        if (n == 0x81) {
            n = der[pos + 2];
            head = 3;
        } else if (n == 0x82) {
            n = (size_t(der[pos + 2]) << 8) | der[pos + 3];
            head = 4;
        }
        pos += head + n;
    }
    std::vector<unsigned char> cut(der, der + pos);
    free(der);
    cut[2] = static_cast<unsigned char>((pos - 4) >> 8);
    cut[3] = static_cast<unsigned char>(pos - 4);
    char text[4096];
    const int n = base64_encode(b64, text, sizeof(text), cut.data(), static_cast<int>(cut.size()));
    base64_destroy(b64);
    if (n < 0)
        return nullptr;
    const std::string shortPem =
        "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(text) + "\n-----END RSA PRIVATE KEY-----\n";
    return rsakey_init_pem(shortPem.c_str());
}

} // namespace

// The private-key operation runs blinded by a fresh value every time, and the answer stays the
// one openssl recovers (the test above): the blinding never shows in the result.
TEST(ReceiverRsaSign, BlindedByAFreshValueEachTimeWithTheSameAnswer)
{
    for (const bool crt : {true, false}) {
        SCOPED_TRACE(crt ? "with the prime factors" : "with the private exponent only");
        rsakey_t* key = crt ? rsakey_init_pem(testKeyPem().c_str()) : withoutPrimes(testKeyPem());
        ASSERT_NE(key, nullptr);
        int result = 0;
        const std::string plain = signWith(key, kChallenge, &result);
        ASSERT_EQ(result, 0);
        CountingSource source;
        rsakey_set_random_source(key, &CountingSource::fill, &source);
        for (int i = 1; i <= 3; i++) {
            EXPECT_EQ(signWith(key, kChallenge, &result), plain);
            EXPECT_EQ(result, 0);
            EXPECT_GE(source.draws, i) << "a blinding value for every signature";
        }
        // Without a blinding value nothing is signed.
        source.fails = true;
        char out[1024] = "untouched";
        EXPECT_EQ(rsakey_sign(key, out, sizeof(out), kChallenge, kAddress, 4, kHwaddr, 6), -4);
        EXPECT_STREQ(out, "untouched");
        rsakey_set_random_source(key, nullptr, nullptr);
        EXPECT_EQ(signWith(key, kChallenge, &result), plain);
        rsakey_destroy(key);
    }
}

TEST(ReceiverRsaSign, Refusals)
{
    rsakey_t* key = rsakey_init_pem(testKeyPem().c_str());
    ASSERT_NE(key, nullptr);
    int result = 0;
    EXPECT_TRUE(signWith(key, "sWvq*lF8", &result).empty());
    EXPECT_EQ(result, -2);
    // 300 bytes do not fit a 2048-bit key.
    std::vector<uint8_t> big(300, 7);
    base64_t* b64 = base64_init(nullptr, 1, 0);
    char text[512];
    base64_encode(b64, text, sizeof(text), big.data(), 300);
    base64_destroy(b64);
    signWith(key, text, &result);
    EXPECT_EQ(result, -3);
    char small[100];
    EXPECT_EQ(rsakey_sign(key, small, sizeof(small), kChallenge, kAddress, 4, kHwaddr, 6), -1);
    rsakey_destroy(key);
}

TEST(ReceiverRsaKey, PemRefusals)
{
    // A DER length that does not match its header.
    const std::string& pem = testKeyPem();
    const size_t begin = pem.find('\n') + 1;
    const size_t end = pem.find("-----END");
    std::string body;
    for (size_t i = begin; i < end; i++) {
        if (pem[i] != '\n') {
            body += pem[i];
        }
    }
    std::vector<uint8_t> der = fromHex(runPython({"b64decode", body}).output);
    ASSERT_GT(der.size(), 4u);
    der[3] = static_cast<uint8_t>(der[3] + 1);
    const std::string wrongLength = runPython({"b64", toHex(der)}).output;
    const std::string badPem =
        "-----BEGIN RSA PRIVATE KEY-----\n" + wrongLength + "\n-----END RSA PRIVATE KEY-----\n";
    EXPECT_EQ(rsakey_init_pem(badPem.c_str()), nullptr);
    EXPECT_EQ(rsakey_init_pem("-----BEGIN RSA PRIVATE KEY-----\nMIIB\n"), nullptr);

    // A 4096-bit modulus is stored in 513 bytes: refused.
    const std::string dir = makeTempDir();
    ASSERT_EQ(
        runTool({"/usr/bin/openssl", "genrsa", "-traditional", "-out", dir + "/big.pem", "4096"}, {}, true)
            .status,
        0);
    const std::string bigPem = readFile(dir + "/big.pem");
    ASSERT_NE(bigPem.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(rsakey_init_pem(bigPem.c_str()), nullptr);
}

namespace {

// A PKCS#1 key text whose modulus has the given bytes; the other numbers are small stand-ins.
std::string pemWithModulus(const std::vector<uint8_t>& modulus)
{
    auto integer = [](const std::vector<uint8_t>& v) {
        std::vector<uint8_t> out = {0x02};
        if (v.size() >= 0x80)
            out.push_back(0x81);
        out.push_back(uint8_t(v.size()));
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    std::vector<uint8_t> body;
    for (const auto& v : std::vector<std::vector<uint8_t>>{
             {0}, modulus, {1, 0, 1}, {0x35}, {0x0b}, {0x0d}, {0x07}, {0x05}, {0x03}}) {
        const auto i = integer(v);
        body.insert(body.end(), i.begin(), i.end());
    }
    std::vector<uint8_t> der = {0x30, 0x82, uint8_t(body.size() >> 8), uint8_t(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return "-----BEGIN RSA PRIVATE KEY-----\n" + runPython({"b64", toHex(der)}).output +
           "\n-----END RSA PRIVATE KEY-----\n";
}

} // namespace

TEST(ReceiverRsaKey, ModulusTooShortForTheSignedBlockIsRefused)
{
    // Below 35 bytes the block's 0xff padding would have a negative length at the first challenge.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> modulus;
        bool accepted;
    };
    auto odd = [](size_t n, size_t leadingZeros = 0) {
        std::vector<uint8_t> v(leadingZeros, 0);
        v.push_back(0xc1);
        v.resize(leadingZeros + n, 0x5a);
        v.back() = 0x3b;
        return v;
    };
    const std::vector<Case> cases = {
        {"34 bytes", odd(34), false},
        {"34 bytes behind a zero byte", odd(34, 1), false},
        {"one byte", {0x0b}, false},
        {"35 bytes", odd(35), true},
        {"35 bytes behind a zero byte", odd(35, 1), true},
    };
    for (const auto& c : cases) {
        rsakey_t* key = rsakey_init_pem(pemWithModulus(c.modulus).c_str());
        EXPECT_EQ(key != nullptr, c.accepted) << c.name;
        if (key) {
            // The shortest key takes the shortest challenge; the usual one does not fit it.
            char out[128];
            EXPECT_EQ(rsakey_sign(key, out, sizeof(out), "AAAAAAAAAAA=", nullptr, 0, nullptr, 0), 0)
                << c.name;
            EXPECT_EQ(rsakey_sign(key, out, sizeof(out), kChallenge, kAddress, 4, kHwaddr, 6), -3) << c.name;
            rsakey_destroy(key);
        }
    }
}

TEST(ReceiverKey, MadeInAFolderThatDoesNotExistYet)
{
    testKeyPem();
    const std::string previous = receiver_settings_folder();
    const std::string folder = makeTempDir() + "/config/com.vorlix.VorlixPub";
    receiver_settings_set_folder(folder);
    std::string pem;
    EXPECT_TRUE(receiver_settings_load_key(pem));
    EXPECT_NE(pem, testKeyPem()); // a key of its own, never a shared one
    unsigned char hw[6];
    EXPECT_TRUE(receiver_settings_load_hwaddr(hw));
    receiver_settings_set_folder(previous);
}
