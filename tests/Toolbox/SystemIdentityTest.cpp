#include "Platform/SystemIdentity.h"

#include "Toolbox/VorlixGlobal.h"

#include <gtest/gtest.h>

namespace {
SystemInfo::InterfaceRecord rec(const char* name, const char* ip, bool up, bool physical = true,
                                const char* mac = "", bool loopback = false)
{
    SystemInfo::InterfaceRecord r;
    r.name = name;
    r.ipv4 = ip;
    r.up = up;
    r.physical = physical;
    r.hwAddress = mac;
    r.loopback = loopback;
    return r;
}
} // namespace

TEST(SystemIdentity, OwnIPv4Order)
{
    struct Case
    {
        std::vector<SystemInfo::InterfaceRecord> records;
        std::string defaultRoute;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{rec("lo", "127.0.0.1", true, false, "", true)}, "", std::nullopt},
        {{rec("eth0", "10.0.0.2", true), rec("en1", "10.0.1.2", true)}, "eth0", "10.0.1.2"},
        {{rec("en1", "10.0.1.2", false), rec("en0", "10.0.0.9", true)}, "", "10.0.1.2"},
        {{rec("en0", "127.0.0.1", true)}, "", std::nullopt},
        {{rec("eth0", "10.0.0.2", true), rec("wlan0", "192.168.1.4", true)}, "wlan0", "192.168.1.4"},
        {{rec("docker0", "172.17.0.1", true), rec("wlan0", "192.168.1.4", false)}, "wlan0", "172.17.0.1"},
        {{rec("eth0", "", true)}, "eth0", std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(SystemInfo::pickOwnIPv4(cases[i].records, cases[i].defaultRoute), cases[i].expected) << i;
}

TEST(SystemIdentity, PrimaryMacAddress)
{
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("wlan0", "", true, true, "AA:BB:CC:00:11:22"),
                                                 rec("eth0", "", true, true, "02:42:ac:11:00:02"),
                                                 rec("docker0", "", true, false, "02:00:00:00:00:01")}),
              "02:42:ac:11:00:02"); // first physical by name
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("wlan0", "", true, true, "AA:BB:CC:00:11:22")}),
              "aa:bb:cc:00:11:22");
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("veth0", "", true, false, "02:00:00:00:00:01")}), "");
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("ib0", "", true, true, "80:00:02:08:fe:80:00:00")}), "");
    EXPECT_EQ(SystemInfo::pickModel(""), "Just an Apple Computer");
    EXPECT_EQ(SystemInfo::pickModel("ThinkPad X1"), "ThinkPad X1");

    const std::string mac = VorlixGlobal::getMineMacAddress();
    EXPECT_TRUE(mac.empty() || mac.size() == 12) << mac;
    for (const char c : mac)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << mac;
    EXPECT_FALSE(VorlixGlobal::machineModel().empty());
    if (auto ip = VorlixGlobal::getMineIPAddress()) {
        EXPECT_TRUE(VorlixGlobal::isValidIPAddress(*ip));
    }
}
