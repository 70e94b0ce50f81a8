/*
 * Computes digests and HMACs through OpenSSL and turns the bytes into hexadecimal text. hash() and
 * hmac() write into a buffer of the largest digest size and then shrink it to the length reported;
 * the Hex forms pass that result on to toHex(). A failure is logged and comes back as an empty
 * result, in bytes and in text alike, so callers can tell it only by emptiness.
 */
#include "Platform/Digest.h"

#include "Platform/Log.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

const EVP_MD* mdFor(Digest::Algorithm algorithm)
{
    switch (algorithm) {
    case Digest::Algorithm::MD5:
        return EVP_md5();
    case Digest::Algorithm::SHA1:
        return EVP_sha1();
    case Digest::Algorithm::SHA256:
        return EVP_sha256();
    case Digest::Algorithm::SHA512:
        return EVP_sha512();
    }
    // Reached only by a value outside the enumerators.
    return EVP_sha256();
}

} // namespace

namespace Digest {

std::vector<uint8_t> hash(Algorithm algorithm, std::string_view data)
{
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, mdFor(algorithm), nullptr) != 1) {
        VLOG_ERROR("digest failed");
        return {};
    }
    out.resize(len);
    return out;
}

std::string hashHex(Algorithm algorithm, std::string_view data)
{
    return toHex(hash(algorithm, data));
}

std::vector<uint8_t> hmac(Algorithm algorithm, std::string_view key, std::string_view data)
{
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // The key length is passed as an int, so the key's size must fit in one.
    if (!HMAC(mdFor(algorithm), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len)) {
        VLOG_ERROR("hmac failed");
        return {};
    }
    out.resize(len);
    return out;
}

std::string hmacHex(Algorithm algorithm, std::string_view key, std::string_view data)
{
    return toHex(hmac(algorithm, key, data));
}

std::string toHex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives 'a', then 'f'.
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 0x0f]);
    }
    return s;
}

} // namespace Digest
