/*
 * Copies files and folder trees without overwriting, and strips the quarantine attribute from a
 * tree. copyItemAtURL checks both paths first, lets copyTree do the work, and clears up a partial
 * result; copyTree can also be called directly, and then it reports a bare errno value and leaves
 * partial copies to its caller. Both public operations that fill an UpdateError turn a denied
 * permission into the same refusal error instead of trying again with higher rights. The manager's
 * methods keep no state between calls.
 */
#include "UpdateMain/VXFileManager.h"

#include "Platform/UserDefaults.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The bound is exclusive: a path of 1023 bytes fits, one of 1024 does not.
constexpr size_t kMaxPathBytes = 1024;

// Uses lstat, so a dangling symbolic link counts as existing and blocks a copy onto its name.
bool exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

// A trailing slash is dropped first: "/a/b/" and "/a/b" both give "b".
std::string lastComponent(const std::string& path)
{
    fs::path p(path);
    if (p.filename().empty())
        p = p.parent_path();
    return p.filename().string();
}

// Treats a trailing slash like lastComponent, so "/a/b/" gives "/a". A bare name such as "b" gives
// ".", which keeps the later joins with "/" relative to the working directory.
std::string parentOf(const std::string& path)
{
    fs::path p(path);
    if (p.filename().empty())
        p = p.parent_path();
    const auto parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool fitsPathForm(const std::string& path)
{
    return path.size() < kMaxPathBytes && path.find('\0') == std::string::npos;
}

// Callers may pass a null error when they only need the true or false result.
void set(UpdateError* error, UpdateError value)
{
    if (error)
        *error = std::move(value);
}

UpdateError refusal()
{
    return {UpdateError::kVorlixDomain, 4001,
            "Unable to grant authorization to perform action because it is explicitly turned off", nullptr};
}

bool isAccessDenied(int err)
{
    return err == EACCES || err == EPERM;
}

// Copies contents and permission bits of one regular file and returns 0 or an errno value. Owner,
// times and extended attributes are not carried over.
int copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    // O_EXCL makes an existing file or link an error instead of a target to write through. The
    // file stays at 0600 until its contents are complete.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int result = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (n == 0)
            break;
        // write may take less than asked: if 40000 of 65536 bytes go out, the next round writes
        // the remaining 25536 from that offset.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                result = errno;
                break;
            }
            done += w;
        }
        if (result)
            break;
    }
    // fchmod ignores the umask, so the copy gets the exact bits of the source.
    if (!result && ::fchmod(out, mode & 07777) != 0)
        result = errno;
    // close can still report a failed write, so it counts, but it does not replace an earlier
    // error.
    if (::close(out) != 0 && !result)
        result = errno;
    ::close(in);
    return result;
}

} // namespace

VXFileManager VXFileManager::defaultManager()
{
    return VXFileManager();
}

std::string VXFileManager::quarantineAttribute()
{
    const auto v = UserDefaults::standard().string("VorlixQuarantineAttribute");
    return v && !v->empty() ? *v : std::string("user.xdg.origin.url");
}

// Recursive copy that returns 0 or the errno of the first failure. Whatever was copied before the
// failure stays in place.
int VXFileManager::copyTree(const std::string& from, const std::string& to)
{
    struct stat st
    {
    };
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    // Links are recreated with the same target text, not followed, so a relative link resolves
    // from its new location.
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = fs::read_symlink(from, ec);
        if (ec)
            return ec.value();
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st.st_mode);
    // Devices, sockets and pipes are refused, which fails the whole tree.
    if (!S_ISDIR(st.st_mode))
        return ENOTSUP;
    // An existing folder gives EEXIST, so trees are not merged. The temporary 0700 lets the
    // children be written even if the source folder is read-only, such as 0555; its real mode is
    // set only after they are in place.
    if (::mkdir(to.c_str(), 0700) != 0)
        return errno;
    DIR* dir = ::opendir(from.c_str());
    if (!dir)
        return errno;
    int result = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        result = copyTree(from + "/" + name, to + "/" + name);
        if (result)
            break;
    }
    ::closedir(dir);
    if (!result && ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        result = errno;
    return result;
}

// Returns true only after a complete copy. The checks run from missing source to missing parent to
// occupied destination, so the first one that applies decides the error.
bool VXFileManager::copyItemAtURL(const std::string& source, const std::string& destination,
                                  UpdateError* error) const
{
    using E = UpdateError;
    if (!exists(source)) {
        set(error, {E::kCocoaDomain, 4,
                    fmt::format("Source file to copy ({}) does not exist.", lastComponent(source)), nullptr});
        return false;
    }
    const std::string parent = parentOf(destination);
    if (!exists(parent)) {
        set(error, {E::kCocoaDomain, 4,
                    fmt::format("Destination parent directory to copy into ({}) does not exist.",
                                lastComponent(parent)),
                    nullptr});
        return false;
    }
    if (exists(destination)) {
        set(error,
            {E::kCocoaDomain, 516,
             fmt::format("Destination file to copy to ({}) already exists.", lastComponent(destination)),
             nullptr});
        return false;
    }
    for (const auto* p : {&source, &parent}) {
        if (!fitsPathForm(*p)) {
            set(error,
                {E::kCocoaDomain, 258,
                 fmt::format("URL of the file ({}) cannot be represented as a file path", lastComponent(*p)),
                 nullptr});
            return false;
        }
    }
    // The references: the source itself (not a final symlink's target) and the parent folder.
    for (const auto& [p, flags] :
         {std::pair{&source, O_PATH | O_NOFOLLOW}, {&parent, O_PATH | O_DIRECTORY}}) {
        // O_PATH needs no read permission on the item itself; the descriptor only proves that the
        // path resolves, and that the parent is a folder.
        const int fd = ::open(p->c_str(), flags | O_CLOEXEC);
        if (fd < 0) {
            set(error,
                {E::kOSStatusDomain, errno,
                 fmt::format("Failed to create file system reference for {}", lastComponent(*p)), nullptr});
            return false;
        }
        ::close(fd);
    }
    // Rebuilt from its parts, so a destination of "/a/b/" becomes "/a/b".
    const std::string target = parent + "/" + lastComponent(destination);
    const int status = copyTree(source, target);
    if (status == 0)
        return true;
    // EEXIST can mean that something else took the name after the check above, and deleting it
    // would destroy data this copy did not make. For other errors the partial copy is removed, and
    // a failed removal does not hide the original status.
    if (status != EEXIST) {
        std::error_code ec;
        fs::remove_all(target, ec);
    }
    if (isAccessDenied(status)) {
        if (!fitsPathForm(target)) {
            set(error,
                {E::kCocoaDomain, 258,
                 fmt::format("Destination to copy file to ({}) cannot be represented as a valid file name.",
                             lastComponent(destination)),
                 nullptr});
            return false;
        }
        set(error, refusal());
        return false;
    }
    set(error, {E::kOSStatusDomain, status, fmt::format("Failed to copy file ({})", lastComponent(source)),
                nullptr});
    return false;
}

// Handles the root first and then, for a real folder, everything the walk reaches below it. A root
// that is a symbolic link is handled as the link itself, without entering its target.
bool VXFileManager::releaseItemFromQuarantineAtRootURL(const std::string& root, UpdateError* error) const
{
    using E = UpdateError;
    struct stat st
    {
    };
    if (::lstat(root.c_str(), &st) != 0) {
        set(error,
            {E::kCocoaDomain, 4,
             fmt::format("Failed to remove quarantine because {} does not exist.", lastComponent(root)),
             nullptr});
        return false;
    }
    // Read once, so the whole walk uses the same attribute name even if the setting changes
    // meanwhile.
    const std::string attr = quarantineAttribute();
    bool result = true;
    bool haveError = false;
    // false: the walk must stop (the error is set).
    auto handle = [&](const std::string& path) {
        // A size of 0 only asks whether the attribute is there; an item without it needs no work.
        // The "l" calls act on a link, not on its target.
        if (::lgetxattr(path.c_str(), attr.c_str(), nullptr, 0) < 0)
            return true;
        if (::lremovexattr(path.c_str(), attr.c_str()) == 0)
            return true;
        const int err = errno;
        // EACCES ends the walk at once, and its error replaces one kept from an earlier item.
        if (err == EACCES) {
            if (!exists(quarantineToolPath))
                set(error, {E::kCocoaDomain, 4, "xattr utility does not exist on this system.", nullptr});
            else if (!fitsPathForm(root))
                set(error, {E::kCocoaDomain, 258,
                            fmt::format("File to remove ({}) cannot be represented as a valid file name.",
                                        lastComponent(root)),
                            nullptr});
            else
                set(error, refusal());
            return false;
        }
        // Other errors do not stop the walk. If a and c fail but b does not, b is still cleared,
        // the error names a, and the result is false.
        result = false;
        if (!haveError) {
            haveError = true;
            set(error,
                E::posix(err, fmt::format("Failed to remove file quarantine on {}.", lastComponent(path))));
        }
        return true;
    };
    if (!handle(root))
        return false;
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!handle(it->path().string()))
                return false;
        }
    }
    return result;
}
