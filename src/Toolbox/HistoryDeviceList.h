#pragma once

#include <string>

// A stored receiver a session was held with (one record per address).
struct HistoryDeviceList
{
    double timeInterval = 0.0; // seconds since 1970: end of the last session
    std::string deviceName;
    std::string deviceIp; // primary key

    static const char* primaryKey() { return "deviceIp"; }
    static const char* tableName() { return "HistoryDeviceList"; }
    bool operator==(const HistoryDeviceList&) const = default;
};
