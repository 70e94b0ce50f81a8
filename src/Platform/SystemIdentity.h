#pragma once

#include <optional>
#include <string>
#include <vector>

// This machine's identity: hardware address, model and own IPv4 address.
namespace SystemInfo {

// One network interface as /sys/class/net and getifaddrs describe it.
struct InterfaceRecord
{
    std::string name;
    std::string ipv4;      // dotted, "" when none
    std::string hwAddress; // "xx:xx:xx:xx:xx:xx" as the kernel reports it, "" when none
    bool up = false;
    bool loopback = false;
    bool physical = false; // backed by a device (/sys/class/net/<name>/device)
};

// Every interface, one record per interface and IPv4 address (an interface without IPv4 appears
// once with ipv4 ""), in the kernel's list order.
std::vector<InterfaceRecord> interfaces();
// The interface of the IPv4 default route (/proc/net/route), "" when none.
std::string defaultRouteInterface();

// "xx:xx:xx:xx:xx:xx" (lower case) of the first physical interface in name order, else "".
std::string primaryMacAddress();
std::string pickPrimaryMacAddress(const std::vector<InterfaceRecord>& records);
// The primary address without ":" (12 lower-case hex digits), or "".
std::string macAddress();
// The product name from /sys/class/dmi/id, else "Just an Apple Computer".
std::string model();
std::string pickModel(const std::string& productName);
// Own IPv4: interfaces named en0 or en1 first (list order), then the default-route interface,
// then the first up physical interface, then the first up interface other than loopback; never
// "127.0.0.1".
std::optional<std::string> ownIPv4Address();
std::optional<std::string> pickOwnIPv4(const std::vector<InterfaceRecord>& records,
                                       const std::string& defaultRouteInterface);

} // namespace SystemInfo
