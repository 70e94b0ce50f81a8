/*
 * Writes each formatted message straight to a log file whose name carries its creation time.
 * sink_it_() calls ensureOpen() first, which keeps the current file, continues the newest one on
 * disk or starts a new one, pruning the oldest on the way. The names are the only record of age,
 * so fileNameFor() and parseCreated() must agree on the format. fd_, path_ and created_ describe
 * the open file and change together; spdlog's base sink holds mutex_ around sink_it_(), and the
 * public queries take it themselves.
 */
#include "Platform/RollingFileSink.h"

#include "Platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// At least one file is allowed, which also keeps maxFiles_ - 1 in openNewFile() from wrapping
// around.
RollingFileSink::RollingFileSink(std::string folder, std::string prefix, std::chrono::seconds rollPeriod,
                                 size_t maxFiles, Clock clock)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), rollPeriod_(rollPeriod),
      maxFiles_(std::max<size_t>(1, maxFiles)), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return std::chrono::system_clock::now(); };
}

RollingFileSink::~RollingFileSink()
{
    closeFile();
}

// The stamp is UTC with milliseconds: 1500 ms after the epoch gives
// prefix-1970-01-01--00-00-01-500.log. UTC keeps name order equal to time order across daylight
// saving changes.
std::string RollingFileSink::fileNameFor(const std::string& prefix,
                                         std::chrono::system_clock::time_point created)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(created.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t = {};
    gmtime_r(&seconds, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d--%02d-%02d-%02d-%03d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return prefix + "-" + stamp + ".log";
}

bool RollingFileSink::parseCreated(const std::string& name,
                                   std::chrono::system_clock::time_point* created) const
{
    const std::string head = prefix_ + "-";
    const std::string tail = ".log";
    // The stamp is 24 characters long: 10 for the date, 2 dashes, 8 for the time, a dash and 3
    // digits.
    if (name.size() != head.size() + 24 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string stamp = name.substr(head.size(), 24);
    int y, mo, d, h, mi, s, ms;
    char extra;
    // Exactly 7 conversions must succeed; an eighth means that a character follows the
    // milliseconds.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d--%2d-%2d-%2d-%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &extra) !=
        7)
        return false;
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    const time_t seconds = timegm(&t);
    if (seconds == static_cast<time_t>(-1))
        return false;
    *created = std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(ms);
    return true;
}

// The caller must hold mutex_. Taking it here would deadlock, as sink_it_() reaches this method
// with the lock already held.
std::vector<std::string> RollingFileSink::listFilesLocked()
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (!dir)
        return {};
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        std::chrono::system_clock::time_point created;
        if (!parseCreated(name, &created))
            continue;
        struct stat st = {};
        // lstat does not follow links, so a symbolic link with a fitting name is neither listed
        // nor pruned.
        if (lstat((folder_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    // The stamp is fixed-width, so name order is age order.
    std::sort(names.begin(), names.end());
    for (auto& n : names)
        n = folder_ + "/" + n;
    return names;
}

std::vector<std::string> RollingFileSink::logFiles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listFilesLocked();
}

std::string RollingFileSink::currentFilePath()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

// lstat looks at the folder entry itself, so a symbolic link is refused, as is a folder owned by
// another user.
bool RollingFileSink::folderUsable()
{
    if (!SystemInfo::makeFolders(folder_))
        return false;
    struct stat st = {};
    if (lstat(folder_.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && st.st_uid == geteuid();
}

void RollingFileSink::closeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

// Removes the oldest files until keep remain, passing over the open one: with 7 files and keep 4,
// indexes 0 to 2 go. Writing i + keep avoids the unsigned wrap that size() - keep would give with
// fewer files.
void RollingFileSink::prune(size_t keep)
{
    std::vector<std::string> files = listFilesLocked();
    for (size_t i = 0; i + keep < files.size(); ++i) {
        if (files[i] != path_)
            ::unlink(files[i].c_str());
    }
}

bool RollingFileSink::openNewFile(std::chrono::system_clock::time_point now)
{
    closeFile();
    // Room for the new file within the limit.
    prune(maxFiles_ - 1);
    auto stamp = now;
    // O_EXCL refuses a name that exists, so the stamp moves on by 1 ms until one is free. Any
    // error other than EEXIST would recur with the next name and ends the attempts.
    for (int attempt = 0; attempt < 1000; ++attempt, stamp += std::chrono::milliseconds(1)) {
        const std::string path = folder_ + "/" + fileNameFor(prefix_, stamp);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            created_ = stamp;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool RollingFileSink::reuseOrOpen(std::chrono::system_clock::time_point now)
{
    const std::vector<std::string> files = listFilesLocked();
    if (!files.empty()) {
        const std::string& newest = files.back();
        std::chrono::system_clock::time_point created;
        const std::string name = newest.substr(newest.rfind('/') + 1);
        // With a period of one hour, a file created at 10:00 is continued at 10:59 but not at
        // 11:00. One stamped in the future is not continued either.
        if (parseCreated(name, &created) && now >= created && now - created < rollPeriod_) {
            const int fd = ::open(newest.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                fd_ = fd;
                path_ = newest;
                created_ = created;
                // The reused file is already among those counted, so the full limit applies here,
                // not one less.
                prune(maxFiles_);
                return true;
            }
        }
    }
    return openNewFile(now);
}

bool RollingFileSink::ensureOpen(std::chrono::system_clock::time_point now)
{
    if (fd_ >= 0) {
        struct stat st = {};
        // An open descriptor outlives the deletion of its file; a link count of 0 shows that
        // further lines would go to a file without a name.
        if (fstat(fd_, &st) != 0 || st.st_nlink == 0) {
            // Deleted under us (or the whole folder was): start a fresh file.
            closeFile();
            if (!folderUsable())
                return false;
            return openNewFile(now);
        }
        if (now >= created_ + rollPeriod_)
            return openNewFile(now);
        return true;
    }
    if (!folderUsable())
        return false;
    return reuseOrOpen(now);
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (!ensureOpen(clock_())) {
        // Failure is reported once per outage: the flag is cleared as soon as a file can be opened
        // again. The message itself is dropped.
        if (!reportedFailure_) {
            reportedFailure_ = true;
            std::fprintf(stderr, "log: cannot write log files in %s: %s\n", folder_.c_str(),
                         std::strerror(errno));
        }
        return;
    }
    reportedFailure_ = false;
    const char* data = formatted.data();
    size_t left = formatted.size();
    // write() may accept only part of the data, so the loop continues with the rest. On an error
    // other than EINTR the remainder of this message is given up.
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "log: write to %s failed: %s\n", path_.c_str(), std::strerror(errno));
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void RollingFileSink::flush_()
{
    // Lines go to the kernel as they are written; nothing is buffered here.
}
