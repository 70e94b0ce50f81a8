// A downloaded bundle's signature file checked against its manifest with the trusted key, as
// the updater checks it before it installs anything. Input: the manifest, a NUL, the signature
// file. The seeds are signed with the key below (made for this target only).
#include "Platform/SignedManifest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kTrustedKey = "untrusted comment: minisign public key 928A14666F0BDB9A\n"
                                    "RWSa2wtvZhSKkj8+7qh9pF7GI1s7zWl6YjMFPtQLbV2jqx3IqFs8i7iG\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto key = SignedManifest::parsePublicKey(kTrustedKey);
    if (!key)
        abort();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view manifest = input.substr(0, nul);
    const std::string_view signature =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    const auto result = SignedManifest::verifySignature(*key, manifest, signature);
    if (result.ok == !result.error.empty())
        __builtin_trap();
    return 0;
}
