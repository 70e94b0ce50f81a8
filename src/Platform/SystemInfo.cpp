/*
 * Finds the user's folders and login name, the processor brand, and who listens on a TCP port. The
 * folder functions build on one another: the environment or the passwd entry gives a base,
 * makeFolders() creates missing parents, and privateFolder() checks the last folder before its
 * path is handed out. The port check joins two /proc sources by socket inode: the kernel's TCP
 * tables and the descriptors of the process. Most failures come back as an empty result, so
 * callers must test for it.
 */
#include "Platform/SystemInfo.h"

#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef VORLIX_BUNDLE_IDENTIFIER
// Used unless the build defines its own. It names the cache folder, the config folder and the
// settings file, so changing it makes the application look in new places.
#define VORLIX_BUNDLE_IDENTIFIER "com.vorlix.VorlixPub"
#endif

namespace SystemInfo {
namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG says relative paths in these variables are to be ignored.
std::string absoluteEnv(const char* name)
{
    std::string v = env(name);
    return (!v.empty() && v[0] == '/') ? v : std::string();
}

// Reads the passwd entry of the effective user. A missing entry is not an error for getpwuid_r: it
// returns 0 with a null result, hence the two checks. The fields point into buffer and are copied
// before it goes.
std::string passwdField(bool wantHome)
{
    std::vector<char> buffer(16384);
    struct passwd pw = {};
    struct passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result)
        return {};
    const char* field = wantHome ? result->pw_dir : result->pw_name;
    return field ? std::string(field) : std::string();
}

std::string tempFolder()
{
    std::string t = absoluteEnv("TMPDIR");
    if (t.empty())
        t = "/tmp";
    // Callers append "/" and a name, so "/var/tmp//" becomes "/var/tmp"; a lone "/" is kept.
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    return t;
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    // A blank text has no first character to keep, so it ends here, before the length is computed.
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

} // namespace

// Works from the deepest folder upwards: for "/a/b/c" with only "/a" present, it calls itself for
// "/a/b" and then makes "c". The slash > 0 test ends the recursion below the root.
bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st = {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash)))
        return false;
    // EEXIST counts as success because another process may make the folder between stat and mkdir.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string bundleIdentifier()
{
    return VORLIX_BUNDLE_IDENTIFIER;
}

std::string homeFolder()
{
    std::string h = absoluteEnv("HOME");
    if (h.empty())
        h = passwdField(true);
    return h;
}

// The passwd entry comes before the environment here, the reverse of homeFolder().
std::string loginName()
{
    std::string n = passwdField(false);
    if (n.empty())
        n = env("LOGNAME");
    if (n.empty())
        n = env("USER");
    return n;
}

// An existing entry passes the mkdir step with EEXIST and is judged by the checks that follow.
std::string privateFolder(const std::string& parent, const std::string& name)
{
    const std::string path = parent + "/" + name;
    if (!makeFolders(parent)) {
        VLOG_ERROR("cannot create folder {}: {}", parent, std::strerror(errno));
        return {};
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        VLOG_ERROR("cannot create folder {}: {}", path, std::strerror(errno));
        return {};
    }
    struct stat st = {};
    // lstat, unlike stat, describes a link itself and not its target; with stat the symbolic link
    // test could not match.
    if (lstat(path.c_str(), &st) != 0) {
        VLOG_ERROR("cannot read folder {}: {}", path, std::strerror(errno));
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        VLOG_ERROR("refusing folder {}: it is a symbolic link", path);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        VLOG_ERROR("refusing folder {}: not a folder", path);
        return {};
    }
    if (st.st_uid != geteuid()) {
        VLOG_ERROR("refusing folder {}: owned by uid {}", path, st.st_uid);
        return {};
    }
    return path;
}

// The temporary folder is used only when the base is unknown or cannot be made. If privateFolder()
// refuses the folder under a good base, that empty result is returned as it is.
std::string cacheFolder()
{
    std::string base = absoluteEnv("XDG_CACHE_HOME");
    if (base.empty()) {
        const std::string home = homeFolder();
        if (!home.empty())
            base = home + "/.cache";
    }
    if (!base.empty() && makeFolders(base))
        return privateFolder(base, bundleIdentifier());
    return privateFolder(tempFolder(), bundleIdentifier());
}

std::string runtimeFolder()
{
    const std::string xdg = absoluteEnv("XDG_RUNTIME_DIR");
    struct stat st = {};
    if (!xdg.empty() && stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return xdg;
    // The uid in the name keeps users who share the temporary folder apart, as in
    // "vorlix-runtime-1000".
    return privateFolder(tempFolder(), "vorlix-runtime-" + std::to_string(geteuid()));
}

std::string configFolder()
{
    std::string base = absoluteEnv("XDG_CONFIG_HOME");
    if (base.empty())
        base = homeFolder() + "/.config";
    return base + "/" + bundleIdentifier();
}

// An Apple implementer line decides at once, while an Intel vendor line is only remembered until
// the text ends.
std::string processorBrandFromCpuinfo(std::string_view cpuinfo)
{
    bool intel = false;
    size_t pos = 0;
    // pos may equal the size once, after a final newline; that empty line has no colon, and pos
    // then moves past the size and ends the loop.
    while (pos <= cpuinfo.size()) {
        auto end = cpuinfo.find('\n', pos);
        if (end == std::string_view::npos)
            end = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(pos, end - pos);
        pos = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (key == "CPU implementer") {
            char* rest = nullptr;
            // Base 0 takes both "0x61" and "97". The checks on rest reject an empty value and
            // trailing characters.
            const long implementer = std::strtol(value.c_str(), &rest, 0);
            if (rest != value.c_str() && *rest == '\0' && implementer == 0x61)
                return "Apple";
        } else if (key == "vendor_id" && value == "GenuineIntel") {
            intel = true;
        }
    }
    return intel ? "Intel" : "unknow";
}

std::string processorBrand()
{
    std::ifstream in("/proc/cpuinfo");
    if (!in) {
        VLOG_WARN("cannot read /proc/cpuinfo");
        return "unknow";
    }
    std::stringstream text;
    text << in.rdbuf();
    return processorBrandFromCpuinfo(text.str());
}

namespace {

std::string wholeFile(const char* path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

std::vector<uint64_t> socketInodesOf(pid_t pid)
{
    std::vector<uint64_t> inodes;
    const QString folder = QString("/proc/%1/fd").arg(pid);
    // The descriptors of sockets are links without a real target, which QDir lists only with the
    // System filter. A folder that cannot be read gives no inodes, and tcpPortListener() then
    // answers OtherProcess.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(entry.absoluteFilePath());
        // readlink gives "socket:[12345]" (symLinkTarget resolves it against the folder).
        const int at = target.lastIndexOf("socket:[");
        if (at < 0)
            continue;
        bool ok = false;
        // Skips the 8 characters of "socket:[" and drops the closing "]", so "socket:[12345]"
        // gives 12345.
        const uint64_t inode = target.mid(at + 8).chopped(1).toULongLong(&ok);
        if (ok)
            inodes.push_back(inode);
    }
    return inodes;
}

} // namespace

// Keeps rows in state 0A (listening) whose local port matches. The port is the hexadecimal part
// after the last colon: "0100007F:1F90" is port 8080. Rows with too few fields are skipped.
std::vector<uint64_t> listeningInodes(const std::string& procNetTcp, uint16_t port)
{
    std::vector<uint64_t> inodes;
    std::istringstream lines(procNetTcp);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        uint64_t inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != "0A")
            continue;
        char* end = nullptr;
        const unsigned long localPort = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (*end == '\0' && localPort == port)
            inodes.push_back(inode);
    }
    return inodes;
}

TcpListener tcpPortListener(uint16_t port, pid_t pid)
{
    std::vector<uint64_t> listening = listeningInodes(wholeFile("/proc/net/tcp"), port);
    const std::vector<uint64_t> six = listeningInodes(wholeFile("/proc/net/tcp6"), port);
    listening.insert(listening.end(), six.begin(), six.end());
    if (listening.empty())
        return TcpListener::None;
    const std::vector<uint64_t> own = socketInodesOf(pid);
    // One shared inode is enough for Process, even if another process listens on the same port
    // too.
    for (uint64_t inode : listening)
        if (std::find(own.begin(), own.end(), inode) != own.end())
            return TcpListener::Process;
    return TcpListener::OtherProcess;
}

} // namespace SystemInfo
