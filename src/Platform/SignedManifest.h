#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The code signature of a bundle: a manifest of the bundle's identifier and version (from its
// info file) and of every entry (files with their sha256 and mode, directories with their mode,
// symlinks with their target) in "_CodeSignature/Manifest", with a detached Ed25519 signature in
// minisign's format in "_CodeSignature/Manifest.minisig". The signing identity is the key id of
// the signing key. The identity lines let an installer refuse an older release or another
// application signed with the same key.
class SignedManifest
{
public:
    static constexpr const char* kManifestPath = "_CodeSignature/Manifest";
    static constexpr const char* kSignaturePath = "_CodeSignature/Manifest.minisig";

    struct PublicKey
    {
        std::array<uint8_t, 8> keyId{};
        std::array<uint8_t, 32> key{};
        // As minisign prints it: 16 upper-case hex digits.
        std::string keyIdText() const;
    };

    struct Result
    {
        bool ok = false;
        std::string error; // why the check failed
    };
    // The identity a manifest signs.
    struct Identity
    {
        std::string identifier;
        std::string version;
    };

    // A minisign public key file (comment line, then the base64 key line), or its key line alone.
    static std::optional<PublicKey> parsePublicKey(std::string_view text, std::string* error = nullptr);
    // Checks a minisign signature file against the data: algorithm, key id, the signature
    // (plain or BLAKE2b-prehashed) and the global signature over the trusted comment.
    static Result verifySignature(const PublicKey& key, std::string_view data,
                                  std::string_view signatureText);
    // The manifest text of the bundle folder (its "_CodeSignature" entries excluded), or an
    // error for entries that may not be in a bundle or an info file without identifier or version.
    static std::optional<std::string> build(const std::string& bundlePath, std::string* error = nullptr);
    // The whole check: a valid signature by the trusted key and every entry exactly as listed.
    // When it passes, *signedAs gets the identity the manifest names.
    static Result verifyBundle(const std::string& bundlePath, const PublicKey& trusted,
                               Identity* signedAs = nullptr);
};
