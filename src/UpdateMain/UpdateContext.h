#pragma once

#include "Platform/BundleInfo.h"

#include <cstdint>
#include <string>

// What an update works with: the running bundle, the per-application cache folder and the
// root it must lie directly below, where images are mounted, and the process to replace.
struct UpdateContext
{
    BundleInfo runningBundle;
    std::string cacheFolder; // cacheRoot + "/" + the bundle identifier
    std::string cacheRoot;   // XDG cache folder (the temporary folder when there is none)
    std::string mountRoot;   // the runtime folder
    int64_t processId = 0;
    // Caps on the downloaded package and on what it unpacks to: the user defaults
    // "VorlixUpdateMaxPackageBytes" and "VorlixUpdateMaxUnpackedBytes", 1 GiB each when unset.
    int64_t maxPackageBytes = kDefaultMaxBytes;
    int64_t maxUnpackedBytes = kDefaultMaxBytes;

    static constexpr int64_t kDefaultMaxBytes = int64_t(1) << 30;

    static UpdateContext current();

    // Wiping the cache folder needs a non-empty identifier and a folder strictly below the root,
    // not a symlink.
    bool cacheFolderIsWipeable(std::string* why) const;
};
