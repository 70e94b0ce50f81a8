/*
 * Declares hashing and HMAC over byte views, with inline shortcuts that fix the algorithm and go
 * through hashHex(). An empty result means the computation failed, since even empty input has a
 * digest.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Message digests and HMAC (OpenSSL libcrypto). Raw results are bytes; the *Hex forms give
// lower-case hexadecimal text.
namespace Digest {

// A new enumerator also needs its case in mdFor(), which otherwise falls back to SHA-256.
enum class Algorithm
{
    MD5,
    SHA1,
    SHA256,
    SHA512
};

std::vector<uint8_t> hash(Algorithm algorithm, std::string_view data);
std::string hashHex(Algorithm algorithm, std::string_view data);
std::vector<uint8_t> hmac(Algorithm algorithm, std::string_view key, std::string_view data);
std::string hmacHex(Algorithm algorithm, std::string_view key, std::string_view data);

inline std::string md5Hex(std::string_view data)
{
    return hashHex(Algorithm::MD5, data);
}
inline std::string sha1Hex(std::string_view data)
{
    return hashHex(Algorithm::SHA1, data);
}
inline std::string sha256Hex(std::string_view data)
{
    return hashHex(Algorithm::SHA256, data);
}
inline std::string sha512Hex(std::string_view data)
{
    return hashHex(Algorithm::SHA512, data);
}

// The pointer must be good for length bytes; the text has twice as many characters.
std::string toHex(const uint8_t* bytes, size_t length);
inline std::string toHex(const std::vector<uint8_t>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

} // namespace Digest
