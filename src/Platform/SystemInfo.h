#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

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

// The brand named by a /proc/cpuinfo text: "Apple" (ARM implementer 0x61), "Intel"
// (vendor GenuineIntel), else "unknow".
std::string processorBrandFromCpuinfo(std::string_view cpuinfo);
// parent/name as a private folder: made 0700 when missing (parent too); empty (and logged)
// when it is a symlink, not a folder, or owned by someone else.
std::string privateFolder(const std::string& parent, const std::string& name);
// mkdir -p with 0700 for what it creates; existing folders are left as they are. False when
// the path (or a part of it) is not a folder or cannot be made.
bool makeFolders(const std::string& path);

// Who listens on a local TCP port (IPv4 or IPv6), from /proc: nobody, the process pid, or
// another process.
enum class TcpListener
{
    None,
    Process,
    OtherProcess
};
TcpListener tcpPortListener(uint16_t port, pid_t pid);
// The listening-socket inodes of the port in a /proc/net/tcp or tcp6 text.
std::vector<uint64_t> listeningInodes(const std::string& procNetTcp, uint16_t port);

} // namespace SystemInfo
