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

    static UpdateContext current();

    // Wiping the cache folder needs a non-empty identifier and a folder strictly below the root,
    // not a symlink.
    bool cacheFolderIsWipeable(std::string* why) const;
};
