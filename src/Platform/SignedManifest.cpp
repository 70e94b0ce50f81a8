/*
 * Lists the contents of a bundle folder as text and checks a folder against a stored listing
 * signed in minisign's format. A check first examines the folders and the two signature files,
 * then verifies the signature over the stored manifest, and last has build() produce the text
 * afresh from disk for a byte-for-byte comparison. A change to the wording, order or fields that
 * build() writes therefore makes manifests stored before it fail. The first failure ends the work
 * and is reported as text.
 */
#include "Platform/SignedManifest.h"

#include "Platform/BundleInfo.h"

#include <QByteArray>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// The views point into text, so the caller's buffer must outlive them. A newline ends a line
// rather than separating two: "a\r\n\nb\n" gives "a", "" and "b", with no empty entry after the
// last newline, and an empty text gives no lines.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// Decoding gives nothing when it meets an invalid character, instead of skipping it. An empty text
// decodes to zero bytes, so callers must check the size as well.
std::optional<QByteArray> decodeBase64(std::string_view text)
{
    auto r = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return *r;
}

// sig must point to 64 readable bytes; the length is not passed, so callers check it first. Only a
// return of exactly 1 counts as a match, because OpenSSL reports a mismatch as 0 and other
// failures with other values.
bool ed25519Verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, const uint8_t* msg, size_t len)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

bool digest(const EVP_MD* md, const uint8_t* data, size_t len, std::vector<uint8_t>& out)
{
    out.assign(EVP_MAX_MD_SIZE, 0);
    unsigned int n = 0;
    if (EVP_Digest(data, len, out.data(), &n, md, nullptr) != 1)
        return false;
    out.resize(n);
    return true;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i)
        s += fmt::format("{:02x}", p[i]);
    return s;
}

std::optional<std::string> sha256File(const std::string& path, std::string* error)
{
    // O_NOFOLLOW makes the open fail if the last path component is a link, so a file swapped for a
    // link after build() looked at it with lstat() is not followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, fmt::format("cannot read {}: {}", path, strerror(errno)));
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setError(error, fmt::format("cannot read {}: {}", path, strerror(errno)));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n));
    }
    ::close(fd);
    uint8_t md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hex(md, len);
}

// Manifest lines end in newlines and their fields are split by tabs, so a name with either
// character could read as another field or entry. Bytes from 0x80 up pass, which lets UTF-8 names
// through.
bool isPlainName(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A relative target that stays inside the bundle, both as written and as the file system resolves it.
bool symlinkStaysInside(const fs::path& root, const std::string& rel, const std::string& target)
{
    if (target.empty() || target.front() == '/')
        return false;
    // Taken as text, starting from the link's own folder: for rel "a/b/link", target "../../x"
    // becomes "x" and passes, while "../../../x" becomes "../x" and is refused.
    const fs::path lexical = (fs::path(rel).parent_path() / target).lexically_normal();
    if (!lexical.empty() && *lexical.begin() == "..")
        return false;
    std::error_code ec;
    // The root is resolved too, since a link above the bundle would otherwise make resolved paths
    // inside it look foreign.
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec)
        return false;
    // Following the link on disk catches a target that looks inside as text but passes through
    // another link on its way out. The weak form does not fail merely because the target is
    // missing.
    const fs::path resolved = fs::weakly_canonical(root / rel, ec);
    if (ec)
        return false;
    const auto r = resolved.lexically_relative(realRoot);
    return !r.empty() && *r.begin() != "..";
}

} // namespace

std::string SignedManifest::PublicKey::keyIdText() const
{
    std::string s;
    // The id is stored low byte first, so it is printed from the end: bytes 01 02 03 04 05 06 07
    // 08 give "0807060504030201".
    for (int i = 7; i >= 0; --i)
        s += fmt::format("{:02X}", keyId[size_t(i)]);
    return s;
}

std::optional<SignedManifest::PublicKey> SignedManifest::parsePublicKey(std::string_view text,
                                                                        std::string* error)
{
    std::string_view keyLine;
    for (auto line : splitLines(text)) {
        if (line.empty() || line.starts_with("untrusted comment:"))
            continue;
        keyLine = line;
        break;
    }
    const auto raw = decodeBase64(keyLine);
    // 42 bytes are the two algorithm letters "Ed", 8 of key id and 32 of key, which is where the
    // offsets 2 and 10 below come from. A text without a key line decodes to zero bytes and fails
    // here too.
    if (!raw || raw->size() != 42 || raw->at(0) != 'E' || raw->at(1) != 'd') {
        setError(error, "not a minisign Ed25519 public key");
        return std::nullopt;
    }
    PublicKey key;
    const std::string_view bytes(raw->constData(), size_t(raw->size()));
    bytes.copy(reinterpret_cast<char*>(key.keyId.data()), 8, 2);
    bytes.copy(reinterpret_cast<char*>(key.key.data()), 32, 10);
    return key;
}

SignedManifest::Result SignedManifest::verifySignature(const PublicKey& key, std::string_view data,
                                                       std::string_view signatureText)
{
    const auto lines = splitLines(signatureText);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: "))
        return {false, "malformed signature file"};
    const auto sig = decodeBase64(lines[1]);
    if (!sig || sig->size() != 74)
        return {false, "malformed signature"};
    // The second letter tells what was signed: "ED" the BLAKE2b-512 hash of the data, "Ed" the
    // data itself.
    const bool prehashed = sig->at(0) == 'E' && sig->at(1) == 'D';
    const bool plain = sig->at(0) == 'E' && sig->at(1) == 'd';
    if (!prehashed && !plain)
        return {false, "unsupported signature algorithm"};
    if (memcmp(sig->constData() + 2, key.keyId.data(), 8) != 0) {
        PublicKey other;
        memcpy(other.keyId.data(), sig->constData() + 2, 8);
        return {false, fmt::format("signed by key {}, expected {}", other.keyIdText(), key.keyIdText())};
    }
    const auto* sigBytes = reinterpret_cast<const uint8_t*>(sig->constData() + 10);
    bool good = false;
    if (prehashed) {
        std::vector<uint8_t> h;
        if (!digest(EVP_blake2b512(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), h))
            return {false, "digest failed"};
        good = ed25519Verify(key.key, sigBytes, h.data(), h.size());
    } else {
        good = ed25519Verify(key.key, sigBytes, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    if (!good)
        return {false, "signature does not match"};
    const std::string_view trusted = lines[2].substr(strlen("trusted comment: "));
    const auto global = decodeBase64(lines[3]);
    if (!global || global->size() != 64)
        return {false, "malformed global signature"};
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, so a comment cannot be moved to another signature. A 5-character comment makes 69
    // signed bytes.
    std::string signedPart(sig->constData() + 10, 64);
    signedPart.append(trusted);
    if (!ed25519Verify(key.key, reinterpret_cast<const uint8_t*>(global->constData()),
                       reinterpret_cast<const uint8_t*>(signedPart.data()), signedPart.size()))
        return {false, "trusted comment signature does not match"};
    return {true, {}};
}

std::optional<std::string> SignedManifest::build(const std::string& bundlePath, std::string* error)
{
    const fs::path root(bundlePath);
    std::error_code ec;
    // Keyed by relative path, so the lines come out sorted and do not depend on the order in which
    // the file system lists a folder.
    std::map<std::string, std::string> entries;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        setError(error, fmt::format("cannot list {}: {}", bundlePath, ec.message()));
        return std::nullopt;
    }
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string rel = it->path().lexically_relative(root).generic_string();
        // Skipping the folder here does not stop the iterator from entering it, so anything in it
        // besides the two signature files is treated like other entries. Those two must be left
        // out because the manifest cannot contain its own hash.
        if (rel == "_CodeSignature" || rel == kManifestPath || rel == kSignaturePath)
            continue;
        if (!isPlainName(rel)) {
            setError(error, fmt::format("entry name with control characters under {}", bundlePath));
            return std::nullopt;
        }
        struct stat st
        {
        };
        if (::lstat(it->path().c_str(), &st) != 0) {
            setError(error, fmt::format("cannot read {}: {}", rel, strerror(errno)));
            return std::nullopt;
        }
        // The mask keeps the set-user-id, set-group-id and sticky bits with the permissions, so a
        // change to any of them alters the line of a file or folder.
        const unsigned mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            const auto h = sha256File(it->path().string(), error);
            if (!h)
                return std::nullopt;
            entries[rel] = fmt::format("f\t{:04o}\t{}\t{}", mode, *h, rel);
        } else if (S_ISDIR(st.st_mode)) {
            entries[rel] = fmt::format("d\t{:04o}\t{}", mode, rel);
        } else if (S_ISLNK(st.st_mode)) {
            const std::string target = fs::read_symlink(it->path(), ec).string();
            if (ec || !isPlainName(target) || !symlinkStaysInside(root, rel, target)) {
                setError(error, fmt::format("symlink {} points outside the bundle", rel));
                return std::nullopt;
            }
            entries[rel] = fmt::format("l\t{}\t{}", target, rel);
        } else {
            setError(error, fmt::format("{} is a device, fifo or socket", rel));
            return std::nullopt;
        }
    }
    // A failed increment() turns the iterator into the end, so the loop stops without entering its
    // body; this test keeps a partial listing from passing as a whole one.
    if (ec) {
        setError(error, fmt::format("cannot list {}: {}", bundlePath, ec.message()));
        return std::nullopt;
    }
    const auto info = BundleInfo::load(bundlePath);
    if (!info || info->identifier.empty() || info->version.empty() || !isPlainName(info->identifier) ||
        !isPlainName(info->version) || info->identifier.find('\t') != std::string::npos ||
        info->version.find('\t') != std::string::npos) {
        setError(error, fmt::format("{} has no info file with a plain identifier and version", bundlePath));
        return std::nullopt;
    }
    std::string text = "vorlix-manifest 2\n";
    text += "identifier\t" + info->identifier + "\n";
    text += "version\t" + info->version + "\n";
    for (const auto& [path, line] : entries)
        text += line + "\n";
    return text;
}

SignedManifest::Result SignedManifest::verifyBundle(const std::string& bundlePath, const PublicKey& trusted,
                                                    Identity* signedAs)
{
    // Fails on a link, on a read error, or when more data comes after over 64 MiB has been
    // gathered, which bounds the memory an oversized file can take.
    auto readSmall = [](const fs::path& p, std::string& out) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        out.clear();
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || out.size() > (64u << 20)) {
                ::close(fd);
                return n == 0;
            }
            out.append(buf, size_t(n));
        }
    };
    struct stat st
    {
    };
    if (::lstat(bundlePath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {false, fmt::format("{} is not a bundle folder", bundlePath)};
    // The signature folder must be the bundle's own: a link could carry in a manifest and a
    // signature from anywhere, as every other escaping link could.
    const fs::path sigDir = fs::path(bundlePath) / "_CodeSignature";
    if (::lstat(sigDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {false, "_CodeSignature is not a folder of the bundle"};
    std::string manifest, signature;
    if (!readSmall(fs::path(bundlePath) / kManifestPath, manifest))
        return {false, "no manifest"};
    if (!readSmall(fs::path(bundlePath) / kSignaturePath, signature))
        return {false, "no signature"};
    std::error_code ec;
    // build() would list an extra entry found here, and a manifest might name it; it is refused
    // even then.
    for (fs::directory_iterator d(sigDir, ec), end; !ec && d != end; d.increment(ec)) {
        const auto n = d->path().filename().string();
        if (n != "Manifest" && n != "Manifest.minisig")
            return {false, fmt::format("unexpected entry _CodeSignature/{}", n)};
    }
    auto sigResult = verifySignature(trusted, manifest, signature);
    if (!sigResult.ok)
        return sigResult;
    std::string error;
    const auto actual = build(bundlePath, &error);
    if (!actual)
        return {false, error};
    if (*actual != manifest) {
        // Name the first entry that differs, for the log.
        std::istringstream a(*actual), m(manifest);
        std::string la, lm;
        while (true) {
            const bool ha = bool(std::getline(a, la));
            const bool hm = bool(std::getline(m, lm));
            // Both texts are walked in step, and the one that runs out first is shown as "<end>".
            // If an entry is missing from the folder, the reported pair is the line that follows
            // it and the missing line itself.
            if (!ha && !hm)
                break;
            if (la != lm || ha != hm)
                return {false, fmt::format("bundle differs from its manifest at \"{}\" (listed \"{}\")",
                                           ha ? la : std::string("<end>"), hm ? lm : std::string("<end>"))};
        }
        // Reached when the lines agree but the bytes do not, as with a missing final newline,
        // which getline() does not tell apart.
        return {false, "bundle differs from its manifest"};
    }
    // The identity as signed (the manifest matched what the info file says): the lines after
    // the first.
    if (signedAs) {
        // *signedAs is written only after all checks have passed, so on failure it keeps its old
        // value.
        const auto lines = splitLines(manifest);
        *signedAs = {};
        if (lines.size() > 2 && lines[1].starts_with("identifier\t") && lines[2].starts_with("version\t")) {
            signedAs->identifier = std::string(lines[1].substr(strlen("identifier\t")));
            signedAs->version = std::string(lines[2].substr(strlen("version\t")));
        }
    }
    return {true, {}};
}
