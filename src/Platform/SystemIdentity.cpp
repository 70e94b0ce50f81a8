/*
 * Collects the machine's network interfaces and model name from getifaddrs, /sys and /proc, and
 * derives one hardware address and one IPv4 address from them. interfaces() builds the records;
 * the pick functions choose from what they are given without touching the system, and
 * ownIPv4Address(), primaryMacAddress() and model() feed them live data. Nothing is cached, so a
 * later call sees the current state. Failures come back as an empty list, an empty string or
 * nullopt.
 */
#include "Platform/SystemIdentity.h"

#include "Platform/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// Strips white space from both ends of the line. A missing file, an empty file and a blank line
// all give "".
std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // The cast matters: isspace is undefined for negative char values.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
        ++start;
    return line.substr(start);
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool pathExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

bool isValidDottedIPv4(const std::string& text)
{
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

} // namespace

namespace SystemInfo {

// getifaddrs lists an interface once per address, so one name can come up several times. The first
// pass makes a record per IPv4 address and notes the names; the second adds a record for names
// that had none, so those follow at the end. The /sys details are filled in last.
std::vector<InterfaceRecord> interfaces()
{
    std::vector<InterfaceRecord> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        VLOG_WARN("getifaddrs failed");
        return out;
    }
    std::vector<std::string> withIPv4;
    std::vector<std::string> seen;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        const std::string name = a->ifa_name;
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        const bool isV4 = a->ifa_addr && a->ifa_addr->sa_family == AF_INET;
        if (std::find(seen.begin(), seen.end(), name) == seen.end())
            seen.push_back(name);
        if (!isV4)
            continue;
        InterfaceRecord r;
        r.name = name;
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
        r.ipv4 = buf;
        r.up = (a->ifa_flags & IFF_UP) != 0;
        r.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(r);
        withIPv4.push_back(name);
    }
    // Interfaces without IPv4 (they still carry a hardware address).
    for (const auto& name : seen) {
        if (std::find(withIPv4.begin(), withIPv4.end(), name) != withIPv4.end())
            continue;
        InterfaceRecord r;
        r.name = name;
        // Flags are merged over the entries of this name, as no single entry stands for the
        // interface.
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (a->ifa_name && name == a->ifa_name) {
                r.up = r.up || (a->ifa_flags & IFF_UP) != 0;
                r.loopback = r.loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
            }
        }
        out.push_back(r);
    }
    // The records hold their own copies of the names, so the list can go before the /sys reads.
    freeifaddrs(list);
    for (auto& r : out) {
        const std::string base = "/sys/class/net/" + r.name;
        r.hwAddress = readFirstLine(base + "/address");
        r.physical = pathExists(base + "/device");
    }
    return out;
}

std::string defaultRouteInterface()
{
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        if (destination == "00000000" && mask == "00000000")
            return iface;
    }
    return {};
}

std::string pickPrimaryMacAddress(const std::vector<InterfaceRecord>& records)
{
    std::vector<const InterfaceRecord*> physical;
    for (const auto& r : records)
        if (r.physical && !r.loopback)
            physical.push_back(&r);
    // Sorting by name makes the choice independent of the order in which the kernel lists the
    // interfaces.
    std::sort(physical.begin(), physical.end(),
              [](const InterfaceRecord* a, const InterfaceRecord* b) { return a->name < b->name; });
    for (const auto* r : physical) {
        std::string mac = r->hwAddress;
        std::transform(mac.begin(), mac.end(), mac.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Six two-digit groups; anything else is not an Ethernet address.
        if (mac.size() != 17)
            return {};
        for (size_t i = 0; i < mac.size(); ++i) {
            // 17 characters are six digit pairs and five colons; the colons sit at indexes 2, 5,
            // 8, 11 and 14, where i % 3 is 2.
            const bool colon = (i % 3) == 2;
            if (colon ? mac[i] != ':' : !std::isxdigit(static_cast<unsigned char>(mac[i])))
                return {};
        }
        return mac;
    }
    return {};
}

std::string primaryMacAddress()
{
    return pickPrimaryMacAddress(interfaces());
}

std::string macAddress()
{
    std::string mac = primaryMacAddress();
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    return mac;
}

std::string pickModel(const std::string& productName)
{
    return productName.empty() ? std::string("Just an Apple Computer") : productName;
}

std::string model()
{
    return pickModel(readFirstLine("/sys/class/dmi/id/product_name"));
}

std::optional<std::string> pickOwnIPv4(const std::vector<InterfaceRecord>& records,
                                       const std::string& defaultRouteInterface)
{
    auto usable = [](const InterfaceRecord& r) {
        return !r.ipv4.empty() && r.ipv4 != "127.0.0.1" && isValidDottedIPv4(r.ipv4);
    };
    for (const auto& r : records)
        if ((r.name == "en0" || r.name == "en1") && usable(r))
            return r.ipv4;
    // An empty name means no default route was found, and the rule is skipped.
    if (!defaultRouteInterface.empty())
        for (const auto& r : records)
            if (r.name == defaultRouteInterface && r.up && !r.loopback && usable(r))
                return r.ipv4;
    // No default route: a real network card before bridges, veth pairs and tunnels (docker0 or
    // virbr0 would aim PINs at a network no receiver is on).
    for (const auto& r : records)
        if (r.up && !r.loopback && r.physical && usable(r))
            return r.ipv4;
    // Last resort: bridges and tunnels are accepted here too.
    for (const auto& r : records)
        if (r.up && !r.loopback && usable(r))
            return r.ipv4;
    return std::nullopt;
}

std::optional<std::string> ownIPv4Address()
{
    return pickOwnIPv4(interfaces(), defaultRouteInterface());
}

} // namespace SystemInfo
