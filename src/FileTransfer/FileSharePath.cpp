/*
 * Decides whether a requested path names the shared file, by comparing normalized text.
 * sharedPathFor builds the escaped path on offer, and requestMatchesSharedPath passes both that
 * path and the request through resolveRequestPath, so they are compared in the same decoded form.
 * Path handling never touches the disk, so symbolic links aren't followed; only bootVolumeName
 * asks the system.
 */
#include "FileTransfer/FileSharePath.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>
#include <sys/stat.h>
#include <vector>

namespace FileSharePath {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // The sequence is cut off by the end of the text.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values beyond Unicode. The bytes C0 AF would
        // yield 0x2F, a "/", but two-byte forms must reach 0x80.
        if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string pathOfTarget(const std::string& target)
{
    const auto query = target.find_first_of("?#");
    return query == std::string::npos ? target : target.substr(0, query);
}

// "\x20"-style escapes of udev's by-label names.
std::string unescapeUdev(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Turns "My\x20Disk" into "My Disk"; an incomplete or non-hex escape is kept as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = hexValue(name[i + 2]);
            const int lo = hexValue(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

} // namespace

std::optional<std::string> percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both hex digits must be present: "%41" passes, "%4" fails.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so a raw NUL is refused as well as "%00".
        if (c == '\0')
            return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// Works on components, so the result starts with "/" even for relative input and has no trailing
// slash except for the root itself. A ".." with nothing left to remove is dropped: "/a/../../b"
// becomes "/b".
std::string standardize(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string escapePath(const std::string& path)
{
    // A file URL's escaping: QUrl keeps "/" and the unreserved characters as they are.
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(path), "/!$&'()*+,;=:@~");
    // "%" isn't among the kept characters, so "50%.txt" becomes "50%25.txt" and one decoding
    // restores it.
    return encoded.toStdString();
}

std::string sharedPathFor(const std::string& volumeName, const std::string& absoluteFilePath)
{
    // Nothing extra is kept here, so a "/" in the volume name becomes "%2F" and the name stays one
    // component. "My Disk" with "/home/a.txt" gives "/My%20Disk/home/a.txt".
    const QByteArray volume = QUrl::toPercentEncoding(QString::fromStdString(volumeName));
    return standardize("/" + volume.toStdString() + "/" + escapePath(absoluteFilePath));
}

std::optional<std::string> resolveRequestPath(const std::string& target, bool twice)
{
    const std::string raw = pathOfTarget(target);
    if (raw.empty() || raw.front() != '/')
        return std::nullopt;
    auto decoded = percentDecode(raw);
    if (!decoded)
        return std::nullopt;
    // Decoding comes before standardize, so escaped dots count as dots: "/%2e%2e/etc/x" becomes
    // "/Volumes/../etc/x", then "/etc/x", and fails the root test below.
    std::string full = std::string(kDocumentRoot) + *decoded;
    if (twice) {
        auto again = percentDecode(full);
        if (!again)
            return std::nullopt;
        full = *again;
    }
    if (!isValidUtf8(full))
        return std::nullopt;
    std::string resolved = standardize(full);
    // The trailing slash keeps a sibling such as "/VolumesX" from passing as the root. The bare
    // root fails too, having lost its slash in standardize.
    const std::string root = std::string(kDocumentRoot) + "/";
    if (resolved.compare(0, root.size(), root) != 0 || resolved.size() == root.size())
        return std::nullopt;
    return resolved;
}

bool requestMatchesSharedPath(const std::string& target, const std::string& sharedPath)
{
    if (sharedPath.empty())
        return false;
    const auto shared = resolveRequestPath(sharedPath, false);
    if (!shared)
        return false;
    // The second pass serves requests whose escapes were escaped again: "/My%2520Disk/a" needs two
    // decodings to reach "My Disk". A pass that fails to decode simply doesn't match.
    for (const bool twice : {false, true}) {
        const auto request = resolveRequestPath(target, twice);
        if (request && *request == *shared)
            return true;
    }
    return false;
}

std::string bootVolumeName()
{
    struct stat root
    {
    };
    if (::stat("/", &root) == 0) {
        const QDir labels("/dev/disk/by-label");
        // The labels are links to device nodes, which the System filter lets through.
        for (const QFileInfo& entry :
             labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            struct stat device
            {
            };
            // stat follows the link, and the device's own number must equal the one the root file
            // system is on. If no label matches, the host name is used.
            if (::stat(entry.absoluteFilePath().toLocal8Bit().constData(), &device) == 0 &&
                S_ISBLK(device.st_mode) && device.st_rdev == root.st_dev)
                return unescapeUdev(entry.fileName().toStdString());
        }
    }
    const std::string host = QSysInfo::machineHostName().toStdString();
    return host.empty() ? std::string("localhost") : host;
}

} // namespace FileSharePath
