#pragma once

#include <string>

// A stored receiver reached by a typed IPv4 address (at most 5 are kept).
struct ConnectByIpDeviceList
{
    double timeInterval = 0.0; // seconds since 1970: last accepted typed-address connection
    std::string deviceName;
    std::string deviceIp; // primary key

    static const char* primaryKey() { return "deviceIp"; }
    static const char* tableName() { return "ConnectByIpDeviceList"; }
    bool operator==(const ConnectByIpDeviceList&) const = default;
};
