/*
 * Tests how DeviceListModel merges discovery replies, turns them into sorted rows and drops
 * receivers that fall silent, and when shouldAutoConnect agrees to connect. Replies enter through
 * addDevices, the rows are rebuilt by deviceListConverToInformationDevice, and compareDeviceList
 * ends an interval by comparing the list with the replies heard since the previous call. List and
 * rows are separate, so they can differ for a while.
 */
#include "ShowDevicesView/DeviceListModel.h"

#include "Toolbox/Device.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<Device> device(const std::string& name, const std::string& ip, int64_t features = 0x100)
{
    auto d = std::make_shared<Device>();
    d->setMDevicename(name);
    d->setMHostIp(ip);
    d->setMServer_features(features);
    return d;
}

std::vector<std::string> names(const DeviceListModel& model)
{
    std::vector<std::string> out;
    for (const auto& d : model.deviceList())
        out.push_back(d->mDevicename());
    return out;
}

std::vector<std::string> rowNames(const DeviceListModel& model)
{
    std::vector<std::string> out;
    for (const auto& r : model.rows())
        out.push_back(r.deviceName());
    return out;
}

} // namespace

// The address identifies a receiver, and a changed name or feature word replaces its entry and
// moves it to the end. An identical reply leaves list and order alone, yet still counts among the
// five replies kept.
TEST(DeviceListModel, MergeRules)
{
    DeviceListModel model;
    model.addDevices(device("A", "10.0.0.1"));
    model.addDevices(device("B", "10.0.0.2"));
    model.addDevices(device("A", "10.0.0.1")); // same receiver: unchanged
    EXPECT_EQ(names(model), (std::vector<std::string>{"A", "B"}));
    model.addDevices(device("A2", "10.0.0.1")); // renamed: moves to the end
    EXPECT_EQ(names(model), (std::vector<std::string>{"B", "A2"}));
    model.addDevices(device("B", "10.0.0.2", 0x140)); // new feature word: moves too
    EXPECT_EQ(names(model), (std::vector<std::string>{"A2", "B"}));
    EXPECT_EQ(model.updateList().size(), 5u); // every reply is kept until the tick
}

TEST(DeviceListModel, RowsSortCaseSensitivelyAndReloadOnlyOnChange)
{
    DeviceListModel model;
    model.addDevices(device("alpha", "10.0.0.1"));
    EXPECT_TRUE(model.deviceListConverToInformationDevice());
    model.addDevices(device("Bravo", "10.0.0.2"));
    EXPECT_TRUE(model.deviceListConverToInformationDevice());
    // Capital letters sort before small ones by character code, so "Bravo" comes before "alpha".
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"Bravo", "alpha"}));
    model.addDevices(device("alpha", "10.0.0.1"));
    EXPECT_FALSE(model.deviceListConverToInformationDevice()); // same rows: no reload
    EXPECT_TRUE(DeviceListModel::compareDeviceArray({}, {}));
}

// Plays three intervals: both receivers answer, then only A, then none. B is dropped after the
// second. The return value is true only in the third, where nothing was heard and the rows are
// emptied together with the list.
TEST(DeviceListModel, AgeingRemovesSilentReceivers)
{
    DeviceListModel model;
    model.addDevices(device("A", "10.0.0.1"));
    model.addDevices(device("B", "10.0.0.2"));
    model.deviceListConverToInformationDevice();
    EXPECT_FALSE(model.compareDeviceList()); // both heard
    EXPECT_EQ(model.deviceList().size(), 2u);

    model.addDevices(device("A", "10.0.0.1")); // only A answers in the next interval
    EXPECT_FALSE(model.compareDeviceList());
    EXPECT_EQ(names(model), (std::vector<std::string>{"A"}));
    EXPECT_EQ(model.rows().size(), 2u); // rows follow at the next reply
    // A click on B's stale row finds no receiver rather than reading past the list.
    EXPECT_EQ(model.deviceForRow(1), nullptr);
    EXPECT_EQ(model.deviceForRow(7), nullptr);
    ASSERT_NE(model.deviceForRow(0), nullptr);
    EXPECT_EQ(model.deviceForRow(0)->mDevicename(), "A");

    EXPECT_TRUE(model.compareDeviceList()); // nothing heard at all: emptied
    EXPECT_TRUE(model.deviceList().empty());
    EXPECT_TRUE(model.rows().empty());
}

// The second interval hears only "A-new", which has already replaced "A" in the list, so list and
// replies agree and the entry stays.
TEST(DeviceListModel, AgeingComparesNameAndFeaturesToo)
{
    DeviceListModel model;
    model.addDevices(device("A", "10.0.0.1"));
    model.compareDeviceList();
    model.addDevices(device("A-new", "10.0.0.1")); // replaces A in the list
    model.compareDeviceList();
    EXPECT_EQ(names(model), (std::vector<std::string>{"A-new"}));
}

TEST(AutoConnect, Table)
{
    // Builds rows with nothing but an address set.
    const auto rows = [](std::vector<std::string> ips) {
        std::vector<DeviceInformation> out;
        for (auto& ip : ips) {
            DeviceInformation r;
            r.setDeviceIP(ip);
            out.push_back(r);
        }
        return out;
    };
    const struct
    {
        std::optional<std::string> firstRun;
        std::vector<std::string> ips;
        bool connect;
    } cases[] = {
        {std::string("isFirstTimeInstall"), {"192.168.43.1"}, false},
        {std::nullopt, {"192.168.43.1"}, true},
        {std::string("notFirstTimeInstall"), {"192.168.43.1"}, true},
        {std::nullopt, {"192.168.43.10"}, false},
        {std::nullopt, {"192.168.43.1", "192.168.43.2"}, false},
        {std::nullopt, {}, false},
        {std::nullopt, {"10.1.1"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shouldAutoConnect(c.firstRun, rows(c.ips)), c.connect) << (c.ips.empty() ? "" : c.ips[0]);
}
