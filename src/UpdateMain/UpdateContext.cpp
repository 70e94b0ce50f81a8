/*
 * Gathers the paths, process id and size limits an update works with, and decides whether the
 * cache folder may be wiped. current fills the fields that cacheFolderIsWipeable later compares,
 * chiefly cacheFolder against cacheRoot.
 */
#include "UpdateMain/UpdateContext.h"

#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

UpdateContext UpdateContext::current()
{
    UpdateContext c;
    c.runningBundle = BundleInfo::main();
    c.cacheFolder = SystemInfo::cacheFolder();
    c.cacheRoot = fs::path(c.cacheFolder).parent_path().string();
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored in favour of ".cache" in the home folder.
    if (xdg && xdg[0] == '/')
        c.cacheRoot = xdg;
    else if (const std::string home = SystemInfo::homeFolder(); !home.empty())
        c.cacheRoot = home + "/.cache";
    // When the cache folder lies elsewhere, the temporary folder becomes the root, and the wipe
    // check then passes only for a folder directly below that.
    if (fs::path(c.cacheFolder).parent_path() != fs::path(c.cacheRoot).lexically_normal())
        c.cacheRoot = QDir::tempPath().toStdString();
    c.mountRoot = SystemInfo::runtimeFolder();
    c.processId = ::getpid();
    // An absent, zero or negative setting falls back to the default limit.
    auto cap = [](const char* key) {
        const auto v = UserDefaults::standard().integerValue(key);
        return v && *v > 0 ? *v : kDefaultMaxBytes;
    };
    c.maxPackageBytes = cap("VorlixUpdateMaxPackageBytes");
    c.maxUnpackedBytes = cap("VorlixUpdateMaxUnpackedBytes");
    return c;
}

bool UpdateContext::cacheFolderIsWipeable(std::string* why) const
{
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    const std::string id =
        runningBundle.identifier.empty() ? SystemInfo::bundleIdentifier() : runningBundle.identifier;
    if (id.empty() || cacheFolder.empty() || cacheRoot.empty())
        return fail("no bundle identifier or cache folder");
    // Normalising resolves ".." first, so "/c/app/../b" is judged as "/c/b".
    const fs::path folder = fs::path(cacheFolder).lexically_normal();
    const fs::path root = fs::path(cacheRoot).lexically_normal();
    if (!folder.is_absolute() || folder.parent_path() != root || folder.filename() == "." ||
        folder.filename() == ".." || folder.filename().empty())
        return fail("the cache folder is not directly below the cache root");
    struct stat st
    {
    };
    // lstat looks at the link itself, not its target. A folder that does not exist yet passes.
    if (::lstat(folder.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()))
        return fail("the cache folder is a symlink or not ours");
    return true;
}
