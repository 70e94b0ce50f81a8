/*
 * Turns a package path into an unarchiver that is ready to start, or into a null pointer, which
 * callers must test for, when the path is not a supported image.
 */
#include "UpdateMain/VXUnarchiver.h"

#include "UpdateMain/VXDiskImageUnarchiver.h"

std::shared_ptr<VXUnarchiverProtocol>
VXUnarchiver::unarchiverForPath(const std::string& path, const std::string& /*hostBundlePath*/,
                                const std::optional<std::string>& password, const std::string& mountRoot,
                                int64_t maxUnpackedBytes)
{
    if (!VXDiskImageUnarchiver::canUnarchivePath(path))
        return nullptr;
    auto u = std::make_shared<VXDiskImageUnarchiver>(path, password, mountRoot);
    u->maxUnpackedBytes = maxUnpackedBytes;
    return u;
}
