#pragma once

#include "UpdateMain/VXUnarchiverProtocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Picks the unarchiver for a package path.
class VXUnarchiver
{
public:
    // A disk-image unarchiver when the path is a "sqfs" image, else nothing. The host bundle
    // path is not used.
    static std::shared_ptr<VXUnarchiverProtocol> unarchiverForPath(const std::string& path,
                                                                   const std::string& hostBundlePath,
                                                                   const std::optional<std::string>& password,
                                                                   const std::string& mountRoot = {},
                                                                   int64_t maxUnpackedBytes = 0);
};
