#pragma once

#include <string>

namespace SystemInfo {

// XDG cache folder + the bundle identifier (else the temporary folder), created 0700;
// refused (empty result, logged) when it is a symlink or not ours.
std::string cacheFolder();
std::string bundleIdentifier();
// "Apple", "Intel" or "unknow", from /proc/cpuinfo.
std::string processorBrand();
std::string loginName();
std::string homeFolder();
// The per-user runtime folder (XDG_RUNTIME_DIR, else a 0700 folder under the temporary folder).
std::string runtimeFolder();
// The XDG config folder of the application (where the user defaults live).
std::string configFolder();

} // namespace SystemInfo
