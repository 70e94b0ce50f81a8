/*
 * Mounts a squashfs image, copies its top-level items next to the image and reports the outcome
 * through a notifier. The public call only queues the work on the global thread pool; the
 * extraction then mounts, lists, checks the size, copies and unmounts, in that order. Once the
 * image is mounted, every way out calls detach before it reports, so the unmount has been
 * attempted by the time the receiver hears of the result.
 */
#include "UpdateMain/VXDiskImageUnarchiver.h"

#include "Platform/Log.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"
#include "UpdateMain/VXFileManager.h"

#include <QThreadPool>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

VXDiskImageUnarchiver::VXDiskImageUnarchiver(std::string archivePath,
                                             std::optional<std::string> decryptionPassword,
                                             std::string mountRoot)
    : archivePath_(std::move(archivePath)), decryptionPassword_(std::move(decryptionPassword)),
      mountRoot_(std::move(mountRoot))
{}

// The comparison is case-sensitive and needs a stem: "a.sqfs" passes, while "a.SQFS" and a file
// named just ".sqfs" do not.
bool VXDiskImageUnarchiver::canUnarchivePath(const std::string& path)
{
    return fs::path(path).extension() == ".sqfs";
}

std::string VXDiskImageUnarchiver::description() const
{
    return "VXDiskImageUnarchiver <" + archivePath_ + ">";
}

void VXDiskImageUnarchiver::unarchiveWithCompletionBlock(UnarchiverNotifier::Completion completion,
                                                         UnarchiverNotifier::Progress progress)
{
    // The task holds a strong reference, so the caller may drop its own while the extraction is
    // queued or running. This needs an object already owned by a shared_ptr; otherwise
    // shared_from_this throws.
    auto self = shared_from_this();
    auto notifier = std::make_shared<UnarchiverNotifier>(std::move(completion), std::move(progress));
    QThreadPool::globalInstance()->start([self, notifier] { self->extractDMGWithNotifier(*notifier); });
}

void VXDiskImageUnarchiver::extractDMGWithNotifier(const UnarchiverNotifier& notifier)
{
    std::string root = mountRoot_.empty() ? SystemInfo::runtimeFolder() : mountRoot_;
    // With an empty root the mount point would land directly under "/".
    if (root.empty()) {
        VLOG_ERROR("no runtime folder to mount the update image in");
        notifier.notifyFailureWithError(std::nullopt);
        return;
    }
    std::string mountPoint;
    struct stat st
    {
    };
    do {
        mountPoint = root + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    } while (::lstat(mountPoint.c_str(), &st) == 0);
    // Mode 0700 keeps other users out of the folder, and mkdir fails if the name was taken since
    // the check above.
    if (::mkdir(mountPoint.c_str(), 0700) != 0) {
        VLOG_ERROR("cannot make the mount point {}: {}", mountPoint, strerror(errno));
        notifier.notifyFailureWithError(std::nullopt);
        return;
    }

    Shell::Options options;
    options.workingDirectory = "/";
    options.standardInput = std::string("yes\n");
    options.onStarted = [&notifier] { notifier.notifyProgress(0.125); };
    // squashfuse goes to the background once the image is mounted, so a zero exit status means the
    // files can be listed, not that the mount has ended.
    const auto attach = Shell::run({mountTool, archivePath_, mountPoint}, options);
    if (!attach.started || attach.exitStatus != 0) {
        if (!attach.started)
            VLOG_ERROR("cannot start {}: {}", mountTool, strerror(attach.startError));
        else
            notifier.notifyProgress(0.5);
        ::rmdir(mountPoint.c_str());
        notifier.notifyFailureWithError(std::nullopt);
        return;
    }
    notifier.notifyProgress(0.5);

    DIR* dir = ::opendir(mountPoint.c_str());
    if (!dir) {
        // Saved first, because the calls inside detach may overwrite errno.
        const int err = errno;
        detach(mountPoint);
        notifier.notifyFailureWithError(
            UpdateError::posix(err, "Cannot list the update image: " + mountPoint));
        return;
    }
    // The names are gathered before any copying, since the progress formula needs their total
    // number.
    std::vector<std::string> items;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            items.push_back(name);
    }
    ::closedir(dir);

    if (maxUnpackedBytes > 0) {
        // A negative total means the walk failed; an image that cannot be measured is refused just
        // like one that is too large.
        const int64_t total = unpackedSize(mountPoint, maxUnpackedBytes);
        if (total < 0 || total > maxUnpackedBytes) {
            VLOG_ERROR("the update image unpacks to more than {} bytes; refused", maxUnpackedBytes);
            detach(mountPoint);
            notifier.notifyFailureWithError(UpdateError::posix(EFBIG, "The update image is too large"));
            return;
        }
    }

    // Items land beside the image itself. copyTree does not overwrite, so a name already present
    // there fails the extraction with EEXIST.
    const std::string destination = fs::path(archivePath_).parent_path().string();
    size_t n = 0;
    for (const auto& name : items) {
        const std::string from = mountPoint + "/" + name;
        if (::access(from.c_str(), R_OK) != 0)
            continue;
        ++n;
        // The copy fills the second half of the range. With four readable items the reports are
        // 0.625, 0.75, 0.875 and 1.0, each sent before its item is copied, so 1.0 does not yet
        // mean finished.
        notifier.notifyProgress(0.5 + double(n) / (2.0 * double(items.size())));
        const int err = VXFileManager::copyTree(from, destination + "/" + name);
        if (err != 0) {
            detach(mountPoint);
            notifier.notifyFailureWithError(UpdateError::posix(
                err, "Cannot copy " + name + " out of the update image: " + strerror(err)));
            return;
        }
    }
    detach(mountPoint);
    notifier.notifySuccess();
}

// Returns the sum, or -1 when an entry cannot be read. With a cap of 100 and entries of 60, 50 and
// 30, it returns 110 after the second one.
int64_t VXDiskImageUnarchiver::unpackedSize(const std::string& folder, int64_t cap)
{
    // What the copy would write: every entry's own size, links not followed; the walk stops
    // once past the cap.
    int64_t total = 0;
    std::error_code ec;
    // An error in opening or advancing turns the iterator into the end iterator, so the loop just
    // stops; the check of ec after it tells a failed walk from a complete one.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; it != end;
         it.increment(ec)) {
        if (ec)
            return -1;
        struct stat st
        {
        };
        if (::lstat(it->path().c_str(), &st) != 0)
            return -1;
        total += int64_t(st.st_size);
        if (total > cap)
            return total;
    }
    return ec ? -1 : total;
}

// Unmounts lazily, then removes the folder; the order matters because rmdir cannot remove an
// active mount point. Failures are only logged and leave the caller's result unchanged.
void VXDiskImageUnarchiver::detach(const std::string& mountPoint)
{
    const auto r = Shell::run({unmountTool, "-u", "-z", mountPoint});
    if (!r.started || r.exitStatus != 0)
        VLOG_WARN("{} -u -z {} failed ({})", unmountTool, mountPoint,
                  r.started ? std::to_string(r.exitStatus) : std::string(strerror(r.startError)));
    // Only an empty folder goes: never a recursive delete into a mount that may still be live.
    if (::rmdir(mountPoint.c_str()) != 0)
        VLOG_WARN("cannot remove the mount point {}: {}", mountPoint, strerror(errno));
}
