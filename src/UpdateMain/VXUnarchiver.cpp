#include "UpdateMain/VXUnarchiver.h"

#include "UpdateMain/VXDiskImageUnarchiver.h"

std::shared_ptr<VXUnarchiverProtocol>
VXUnarchiver::unarchiverForPath(const std::string& path, const std::string& /*hostBundlePath*/,
                                const std::optional<std::string>& password, const std::string& mountRoot)
{
    if (VXDiskImageUnarchiver::canUnarchivePath(path))
        return std::make_shared<VXDiskImageUnarchiver>(path, password, mountRoot);
    return nullptr;
}
