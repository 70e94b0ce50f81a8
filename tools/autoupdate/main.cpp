// Autoupdate <host bundle> <bundle to relaunch> <pid> <update folder> <relaunch 0|1> <show UI 0|1>
//
// Waits for the process to end, replaces the host bundle by the signed-and-checked bundle that
// the application left in the update folder (an atomic exchange of two folders on the host's
// file system), and starts the relaunch bundle's executable when asked to. Nothing more.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

void say(const std::string& text)
{
    std::fprintf(stderr, "Autoupdate: %s\n", text.c_str());
}

// Uses lstat, so a symlink to a directory does not count as one.
bool isDirectory(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the program's name from the bundle's Info.json, reading at most 1 MiB. The result is empty
// when the file cannot be opened, the name is missing, or it contains a slash: "bin/app" is
// refused, "app" gives "<bundle>/app".
std::string executableOf(const std::string& bundle)
{
    QFile f(QString::fromStdString(bundle + "/Info.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto o = QJsonDocument::fromJson(f.read(1 << 20)).object();
    const std::string exe = o.value("CFBundleExecutable").toString().toStdString();
    if (exe.empty() || exe.find('/') != std::string::npos)
        return {};
    return bundle + "/" + exe;
}

// Waits without a time limit for a process that need not be a child of this one. If no pidfd can
// be had, also because the process is already gone, it falls back to polling.
void waitForExit(pid_t pid)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        // Readable once the process has ended.
        fd_set set;
        for (;;) {
            // select overwrites the set, so it is filled again before each call.
            FD_ZERO(&set);
            FD_SET(pidfd, &set);
            const int r = ::select(pidfd + 1, &set, nullptr, nullptr, nullptr);
            if (r > 0 || (r < 0 && errno != EINTR))
                break;
        }
        ::close(pidfd);
        return;
    }
    // Signal 0 only tests for existence; EPERM means the process is there but belongs to someone
    // else.
    while (::kill(pid, 0) == 0 || errno == EPERM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Copies a tree keeping modes and symlinks; false on any failure.
bool copyTree(const std::string& from, const std::string& to)
{
    struct stat st
    {
    };
    // lstat describes a link itself, so links are recreated below instead of being followed.
    if (::lstat(from.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = fs::read_symlink(from, ec);
        // The target text is copied as it stands, so a relative link resolves within the new tree.
        return !ec && ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat.
        const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return false;
        // O_EXCL refuses an existing target. The file stays private to the owner until its
        // contents are complete and the real mode is set.
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            ::close(in);
            return false;
        }
        bool ok = true;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            // write may take less than asked: if 40000 of 65536 bytes go out, the next round
            // writes the remaining 25536 from offset 40000.
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buf + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    ok = false;
                else
                    done += w;
            }
            if (!ok)
                break;
        }
        // fchmod is not subject to the umask, so the mode matches the source exactly. fsync puts
        // the contents on disk before the bundle is swapped in.
        ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
        // close stands first so that it runs even when ok is already false, and its own error
        // counts as a failed copy.
        ok = ::close(out) == 0 && ok;
        ::close(in);
        return ok;
    }
    // Sockets, pipes and devices make the whole copy fail.
    if (!S_ISDIR(st.st_mode))
        return false;
    // Starts writable for the owner and gets the source's mode last; a read-only directory could
    // not be filled otherwise.
    if (::mkdir(to.c_str(), 0700) != 0)
        return false;
    DIR* dir = ::opendir(from.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!copyTree(from + "/" + name, to + "/" + name)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

// The new bundle: the one named like the host, else the only bundle in the folder.
std::string findNewBundle(const std::string& updateFolder, const std::string& hostName)
{
    std::vector<std::string> bundles;
    std::error_code ec;
    for (fs::directory_iterator it(updateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".app" && isDirectory(it->path().string()))
            bundles.push_back(it->path().string());
    }
    // A matching name wins however many bundles there are. For the host C.app, a folder with only
    // A.app gives A.app, but A.app and B.app together give an empty string and nothing is
    // installed.
    for (const auto& b : bundles)
        if (fs::path(b).filename() == hostName)
            return b;
    return bundles.size() == 1 ? bundles.front() : std::string();
}

bool swapIn(const std::string& newBundle, const std::string& host)
{
    const fs::path hostPath(host);
    // Staging sits beside the host because a rename cannot cross file systems. For /opt/Vorlix.app
    // and process 4321 it is /opt/.Vorlix.app.update-4321.
    const std::string staging = (hostPath.parent_path() / ("." + hostPath.filename().string() + ".update-" +
                                                           std::to_string(::getpid())))
                                    .string();
    std::error_code ec;
    // A leftover of the same name would make the mkdir in copyTree fail.
    fs::remove_all(staging, ec);
    if (!copyTree(newBundle, staging)) {
        say("cannot copy " + newBundle + " next to " + host + ": " + std::strerror(errno));
        fs::remove_all(staging, ec);
        return false;
    }
    // The exchange is one step, so the host path names a complete bundle at every moment, first
    // the old one and then the new.
    if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, host.c_str(),
                  2 /* RENAME_EXCHANGE */) == 0) {
        fs::remove_all(staging, ec); // now the old bundle
        return true;
    }
    // No exchange on this file system: move the old one aside, then the new one in.
    const std::string old = staging + ".old";
    // Here the host path is briefly absent between the two renames. If the second one fails, the
    // old bundle is moved back.
    if (::rename(host.c_str(), old.c_str()) != 0) {
        say("cannot move " + host + " aside: " + std::strerror(errno));
        fs::remove_all(staging, ec);
        return false;
    }
    if (::rename(staging.c_str(), host.c_str()) != 0) {
        say("cannot move the new bundle in: " + std::string(std::strerror(errno)));
        ::rename(old.c_str(), host.c_str());
        fs::remove_all(staging, ec);
        return false;
    }
    fs::remove_all(old, ec);
    return true;
}

bool relaunch(const std::string& bundle)
{
    const std::string exe = executableOf(bundle);
    if (exe.empty()) {
        say("no executable in " + bundle);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors from 3 up are closed in the child, so the application inherits only the standard
    // streams. The new session set below detaches it from this process's session and terminal.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        say("cannot start " + exe + ": " + std::strerror(rc));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        say("usage: Autoupdate <host bundle> <relaunch bundle> <pid> <update folder> <relaunch> <show UI>");
        return 64;
    }
    // Resolves "." and ".." as text, without touching the disk. A trailing slash survives, so
    // "/opt/Vorlix.app/" has no file name and fails the ".app" check below.
    const std::string host = fs::path(argv[1]).lexically_normal().string();
    const std::string relaunchBundle = fs::path(argv[2]).lexically_normal().string();
    char* end = nullptr;
    const long pid = std::strtol(argv[3], &end, 10);
    const std::string updateFolder = argv[4];
    const bool shouldRelaunch = std::string(argv[5]) == "1";
    // *end catches text after the number, such as "12x"; an empty pid parses as 0 and is refused
    // by the range check.
    if (!end || *end || pid <= 0 || host.empty() || host[0] != '/' || relaunchBundle[0] != '/' ||
        fs::path(host).extension() != ".app" || updateFolder.empty() || updateFolder[0] != '/') {
        say("invalid arguments");
        return 64;
    }
    // Keeps the update going when the terminal or session it was started from closes.
    std::signal(SIGHUP, SIG_IGN);
    // Nothing is searched or replaced while the old process still runs from the host bundle.
    waitForExit(pid_t(pid));
    const std::string newBundle = findNewBundle(updateFolder, fs::path(host).filename().string());
    if (newBundle.empty()) {
        say("no new bundle in " + updateFolder);
        return 1;
    }
    const bool swapped = swapIn(newBundle, host);
    if (swapped)
        say("installed " + newBundle + " as " + host);
    // Relaunching does not depend on the swap, so after a failed update the application still
    // comes back; the exit code is 1 all the same.
    if (shouldRelaunch && !relaunch(relaunchBundle))
        return 1;
    return swapped ? 0 : 1;
}
