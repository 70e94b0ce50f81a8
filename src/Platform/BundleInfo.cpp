/*
 * Works out which application folder the running program belongs to, if any, and compares version
 * texts. main() resolves the executable's real location, hands its folder to load(), and falls
 * back to builtIn() when that folder is no bundle or names another executable. Only load() fills
 * in a path, and the path-building methods test it through isBundle() before joining anything to
 * it. Nothing is cached, so each main() call reads the info file again.
 */
#include "Platform/BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef VORLIX_BUNDLE_IDENTIFIER
#define VORLIX_BUNDLE_IDENTIFIER "com.vorlix.VorlixPub"
#endif
#ifndef VORLIX_VERSION
#define VORLIX_VERSION "0"
#endif

namespace fs = std::filesystem;

std::string BundleInfo::executablePath() const
{
    if (!isBundle() || executable.empty())
        return {};
    return path + "/" + executable;
}

std::string BundleInfo::resourcePath(const std::string& resourceName) const
{
    if (!isBundle())
        return {};
    return path + "/Resources/" + resourceName;
}

std::string BundleInfo::fileNameWithoutExtension() const
{
    if (!isBundle())
        return {};
    return fs::path(path).stem().string();
}

std::optional<BundleInfo> BundleInfo::load(const std::string& bundlePath)
{
    fs::path p(bundlePath);
    // A trailing slash leaves filename() empty: "/opt/X.app/" is cut to "/opt/X.app" so that the
    // extension test sees the folder's name.
    if (p.filename().empty())
        p = p.parent_path();
    if (p.extension() != ".app")
        return std::nullopt;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a bundle folder is refused. With the
    // error code given, a missing path counts as no directory instead of throwing.
    if (!fs::is_directory(fs::symlink_status(p, ec)))
        return std::nullopt;
    QFile file(QString::fromStdString((p / "Info.json").string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.read(1 << 20);
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    BundleInfo info;
    info.path = p.string();
    info.identifier = o.value("CFBundleIdentifier").toString().toStdString();
    info.name = o.value("CFBundleName").toString().toStdString();
    info.version = o.value("CFBundleVersion").toString().toStdString();
    info.shortVersion = o.value("CFBundleShortVersionString").toString().toStdString();
    info.executable = o.value("CFBundleExecutable").toString().toStdString();
    // The name must be a single path component, because executablePath() appends it to the folder
    // and main() compares it with a bare file name. The other fields may be missing and then stay
    // empty.
    if (info.executable.empty() || info.executable.find('/') != std::string::npos)
        return std::nullopt;
    return info;
}

BundleInfo BundleInfo::builtIn()
{
    BundleInfo info;
    info.identifier = VORLIX_BUNDLE_IDENTIFIER;
    info.name = "Vorlix";
    info.version = VORLIX_VERSION;
    info.shortVersion = VORLIX_VERSION;
    info.executable = "vorlix";
    return info;
}

BundleInfo BundleInfo::main()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        if (auto info = load(exe.parent_path().string())) {
            // Another program lying in the same folder must not take on the bundle's identity.
            if (info->executable == exe.filename().string())
                return *info;
        }
    }
    return builtIn();
}

namespace {

// The version's numbers without leading zeros; nothing for a text that is not a version.
std::optional<std::vector<std::string>> versionParts(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        // "007" becomes "7" and "000" becomes empty: no other digit is found, so min() limits the
        // erase to the whole text. Zero is thus the same empty text that isNewerVersion() uses for
        // a missing part.
        part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
        parts.push_back(part);
        if (dot == std::string::npos)
            break;
        // After a final dot, as in "1.", the next round finds an empty part and refuses the text.
        start = dot + 1;
    }
    return parts;
}

} // namespace

bool BundleInfo::isNewerVersion(const std::string& candidate, const std::string& current)
{
    const auto a = versionParts(candidate);
    const auto b = versionParts(current);
    if (!a || !b)
        return false;
    // "1.10" against "1.9": the first parts tie, then "10" has more digits than "9", so the result
    // is true. "1.0" against "1" ties throughout and gives false.
    for (size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        const std::string x = i < a->size() ? (*a)[i] : std::string();
        const std::string y = i < b->size() ? (*b)[i] : std::string();
        // Numbers of any length: the longer is larger, else the texts compare as numbers do.
        if (x.size() != y.size())
            return x.size() > y.size();
        if (x != y)
            return x > y;
    }
    return false;
}
