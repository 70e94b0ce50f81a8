#pragma once

#include <string>

// One row of a device table or of the address suggestions.
class DeviceInformation
{
public:
    const std::string& deviceIP() const { return deviceIP_; }
    void setDeviceIP(const std::string& ip) { deviceIP_ = ip; }
    const std::string& deviceName() const { return deviceName_; }
    void setDeviceName(const std::string& name) { deviceName_ = name; }

private:
    std::string deviceIP_;
    std::string deviceName_;
};
