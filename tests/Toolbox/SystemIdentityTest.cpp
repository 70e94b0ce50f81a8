/*
 * Checks how the machine's own IPv4 address, MAC address and model name are chosen. The pick
 * functions receive hand-made interface lists, so their expected results do not depend on the host
 * running the test. The last test then asks VorlixGlobal for the real machine's values and checks
 * just their shape, since the values themselves are unknown. List order matters in the address
 * tests, because a fallback can be the first record that qualifies.
 */
#include "Platform/SystemIdentity.h"

#include "Toolbox/VorlixGlobal.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {
// The defaults describe a physical, non-loopback card without a MAC address, so a case spells out
// just the fields its rule looks at.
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
    // Row by row: loopback gives nothing; en1 beats the default route eth0, and is taken even
    // while down; a 127 address on a card not marked loopback gives nothing; the default route
    // wlan0 beats the earlier eth0; a default route that is down is passed over, so docker0,
    // physical here by rec's default, serves; a card without an address gives nothing.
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

// Bridges, veth pairs and tunnels come up before the real card on many machines: whatever the
// order, the default route's interface wins, and without one a physical interface does.
TEST(SystemIdentity, OwnIPv4PrefersTheDefaultRouteThenAPhysicalInterface)
{
    const std::vector<SystemInfo::InterfaceRecord> all = {
        rec("docker0", "172.17.0.1", true, false), rec("virbr0", "192.168.122.1", true, false),
        rec("veth3f2a", "169.254.7.1", true, false), rec("wlan0", "192.168.1.4", true, true),
        rec("eth0", "10.0.0.2", true, true)};
    // The indices must start in ascending order, because next_permutation ends its cycle there.
    // From 0 1 2 3 4 the loop meets all 5! = 120 orders, which the count at the end confirms.
    std::vector<size_t> order{0, 1, 2, 3, 4};
    int orders = 0;
    do {
        std::vector<SystemInfo::InterfaceRecord> records;
        for (size_t i : order)
            records.push_back(all[i]);
        // Without a default route the list order decides, so the expected address is that of wlan0
        // or eth0, whichever this permutation puts first.
        std::string firstPhysical;
        for (const auto& r : records)
            if (r.physical && firstPhysical.empty())
                firstPhysical = r.ipv4;
        std::string names;
        for (const auto& r : records)
            names += r.name + " ";
        EXPECT_EQ(SystemInfo::pickOwnIPv4(records, ""), firstPhysical) << names;
        EXPECT_EQ(SystemInfo::pickOwnIPv4(records, "eth0"), "10.0.0.2") << names;
        EXPECT_EQ(SystemInfo::pickOwnIPv4(records, "wlan0"), "192.168.1.4") << names;
        // Only virtual interfaces left: the first of them still serves.
        std::vector<SystemInfo::InterfaceRecord> virtualOnly;
        for (const auto& r : records)
            if (!r.physical)
                virtualOnly.push_back(r);
        EXPECT_EQ(SystemInfo::pickOwnIPv4(virtualOnly, ""), virtualOnly.front().ipv4) << names;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 120);
}

TEST(SystemIdentity, PrimaryMacAddress)
{
    // docker0 sorts ahead of both cards but is virtual, so eth0 wins although wlan0 heads the
    // list.
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("wlan0", "", true, true, "AA:BB:CC:00:11:22"),
                                                 rec("eth0", "", true, true, "02:42:ac:11:00:02"),
                                                 rec("docker0", "", true, false, "02:00:00:00:00:01")}),
              "02:42:ac:11:00:02"); // first physical by name
    // The result is lower-cased, whatever case the record used.
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("wlan0", "", true, true, "AA:BB:CC:00:11:22")}),
              "aa:bb:cc:00:11:22");
    // Unlike the address pick, a virtual interface does not serve as a fallback here.
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("veth0", "", true, false, "02:00:00:00:00:01")}), "");
    // Eight octets are not the six of an Ethernet MAC, so the card is passed over.
    EXPECT_EQ(SystemInfo::pickPrimaryMacAddress({rec("ib0", "", true, true, "80:00:02:08:fe:80:00:00")}), "");
    EXPECT_EQ(SystemInfo::pickModel(""), "Just an Apple Computer");
    EXPECT_EQ(SystemInfo::pickModel("ThinkPad X1"), "ThinkPad X1");

    // This form has 12 hex digits without colons. Empty is accepted too, as a host may have no
    // physical card.
    const std::string mac = VorlixGlobal::getMineMacAddress();
    EXPECT_TRUE(mac.empty() || mac.size() == 12) << mac;
    for (const char c : mac)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << mac;
    EXPECT_FALSE(VorlixGlobal::machineModel().empty());
    // A host without a usable address is a valid result, so the format is checked just when there
    // is one.
    if (auto ip = VorlixGlobal::getMineIPAddress()) {
        EXPECT_TRUE(VorlixGlobal::isValidIPAddress(*ip));
    }
}
