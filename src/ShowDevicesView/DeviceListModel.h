#pragma once

#include "Toolbox/DeviceInformation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Device;

// The receivers the device list has heard, without any view: the merge rule of one
// reply, the ageing tick, the sorted rows and the reload rule.
class DeviceListModel
{
public:
    // Merges one receiver: new addresses are appended; a known address with another name or
    // feature word moves to the end with the new values; the same receiver changes nothing.
    void addDevices(const std::shared_ptr<Device>& device);
    // The ageing tick. Returns true when nothing was heard since the last tick (the list is emptied).
    bool compareDeviceList();
    // Rebuilds the rows from the list (nothing when the list is empty). Returns true when the rows changed.
    bool deviceListConverToInformationDevice();
    // True when the old and new rows match position by position (two empty lists match).
    static bool compareDeviceArray(const std::vector<DeviceInformation>& oldRows,
                                   const std::vector<DeviceInformation>& newRows);
    void clear();     // stopDeviceSearch: everything but the old rows
    void clearRows(); // an ageing tick that heard nothing

    // The first listed receiver at the address, if any.
    std::shared_ptr<Device> deviceForAddress(const std::string& address) const;
    // The row's receiver, resolved by the row's address; nullptr for a row whose receiver has gone.
    std::shared_ptr<Device> deviceForRow(std::size_t row) const;

    const std::vector<std::shared_ptr<Device>>& deviceList() const { return device_list_; }
    const std::vector<std::shared_ptr<Device>>& updateList() const { return device_update_list_; }
    const std::vector<DeviceInformation>& rows() const { return deviceListArray_; }
    const std::vector<DeviceInformation>& oldRows() const { return oldDeviceListArray_; }

private:
    std::vector<std::shared_ptr<Device>> device_list_;
    std::vector<std::shared_ptr<Device>> device_update_list_;
    std::vector<DeviceInformation> deviceListArray_;
    std::vector<DeviceInformation> oldDeviceListArray_;
};

// Auto-connect at the first reply of a run: not at the first launch, exactly one receiver
// listed, and its address's fourth part exactly "1".
bool shouldAutoConnect(const std::optional<std::string>& firstTimeInstallValue,
                       const std::vector<DeviceInformation>& rows);
