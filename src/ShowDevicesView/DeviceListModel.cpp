/*
 * Keeps the receivers discovery has heard and turns them into sorted display rows, without
 * touching a view. A reply goes through addDevices, which updates both the lasting list and the
 * list heard since the last tick; deviceListConverToInformationDevice then rebuilds the rows and
 * tells the caller whether to redraw. compareDeviceList, the ageing tick, drops whatever the heard
 * list no longer backs. Rows can therefore outlive their receiver until the next rebuild, so row
 * lookups go by address.
 */
#include "ShowDevicesView/DeviceListModel.h"

#include "Toolbox/Device.h"

#include <algorithm>

namespace {

// Ageing needs all three values to match, whereas addDevices finds a known receiver by address
// alone.
bool sameReceiver(const Device& a, const Device& b)
{
    return a.mHostIp() == b.mHostIp() && a.mDevicename() == b.mDevicename() &&
           a.mServer_features() == b.mServer_features();
}

} // namespace

void DeviceListModel::addDevices(const std::shared_ptr<Device>& device)
{
    if (!device)
        return;
    auto list = device_list_;
    const std::string address = device->mHostIp();
    const auto it = std::find_if(list.begin(), list.end(), [&address](const std::shared_ptr<Device>& d) {
        return d->mHostIp() == address;
    });
    if (it == list.end()) {
        list.push_back(device);
    } else if ((*it)->mDevicename() != device->mDevicename() ||
               (*it)->mServer_features() != device->mServer_features()) {
        list.erase(it);
        list.push_back(device);
    }
    device_list_ = std::move(list);
    // Recorded even when the list did not change, because this entry is what keeps the receiver
    // through the next tick.
    device_update_list_.push_back(device);
}

bool DeviceListModel::compareDeviceList()
{
    if (device_update_list_.empty()) {
        clearRows();
        return true;
    }
    // With A and B listed and only A heard since the last tick, B is dropped and false is
    // returned. The rows still hold B until the next rebuild.
    device_list_.erase(std::remove_if(device_list_.begin(), device_list_.end(),
                                      [this](const std::shared_ptr<Device>& listed) {
                                          return std::none_of(
                                              device_update_list_.begin(), device_update_list_.end(),
                                              [&listed](const std::shared_ptr<Device>& heard) {
                                                  return sameReceiver(*listed, *heard);
                                              });
                                      }),
                       device_list_.end());
    device_update_list_.clear();
    return false;
}

bool DeviceListModel::deviceListConverToInformationDevice()
{
    if (device_list_.empty())
        return false;
    oldDeviceListArray_ = deviceListArray_;
    std::vector<DeviceInformation> rows;
    rows.reserve(device_list_.size());
    for (const auto& device : device_list_) {
        DeviceInformation row;
        row.setDeviceName(device->mDevicename());
        row.setDeviceIP(device->mHostIp());
        rows.push_back(std::move(row));
    }
    // Plain byte comparison: case-sensitive, not localized.
    if (rows.size() > 1)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const DeviceInformation& a, const DeviceInformation& b) {
                             return a.deviceName() < b.deviceName();
                         });
    deviceListArray_ = std::move(rows);
    return !compareDeviceArray(oldDeviceListArray_, deviceListArray_);
}

bool DeviceListModel::compareDeviceArray(const std::vector<DeviceInformation>& oldRows,
                                         const std::vector<DeviceInformation>& newRows)
{
    if (oldRows.size() != newRows.size())
        return false;
    for (std::size_t i = 0; i < oldRows.size(); ++i) {
        if (oldRows[i].deviceIP() != newRows[i].deviceIP() ||
            oldRows[i].deviceName() != newRows[i].deviceName())
            return false;
    }
    return true;
}

// With the rows empty, the next rebuild that has a receiver reports a change, so the table is
// filled again.
void DeviceListModel::clear()
{
    device_list_.clear();
    device_update_list_.clear();
    deviceListArray_.clear();
}

void DeviceListModel::clearRows()
{
    device_list_.clear();
    deviceListArray_.clear();
}

std::shared_ptr<Device> DeviceListModel::deviceForAddress(const std::string& address) const
{
    const auto it =
        std::find_if(device_list_.begin(), device_list_.end(),
                     [&address](const std::shared_ptr<Device>& d) { return d->mHostIp() == address; });
    return it == device_list_.end() ? nullptr : *it;
}

std::shared_ptr<Device> DeviceListModel::deviceForRow(std::size_t row) const
{
    // The unsigned index needs only an upper bound; SIZE_MAX, passed for a negative row, ends here
    // too. Rows are ordered by name and the list is not, hence the lookup by address.
    if (row >= deviceListArray_.size())
        return nullptr;
    return deviceForAddress(deviceListArray_[row].deviceIP());
}

bool shouldAutoConnect(const std::optional<std::string>& firstTimeInstallValue,
                       const std::vector<DeviceInformation>& rows)
{
    if (firstTimeInstallValue && *firstTimeInstallValue == "isFirstTimeInstall")
        return false;
    if (rows.size() != 1)
        return false;
    const std::string& address = rows.front().deviceIP();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = address.find('.', start);
        parts.push_back(address.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts.size() == 4 && parts[3] == "1";
}
