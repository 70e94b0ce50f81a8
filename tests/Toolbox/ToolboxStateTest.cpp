/*
 * Checks the state VorlixGlobal keeps for the whole process, its number, JSON and time helpers,
 * and the stored aspect setting, all without a network. The setters leave their marks for later
 * tests, so the test of the empty start has to run before them. The helpers are checked with
 * tables of inputs and results, and the current time is passed in as an argument so that no result
 * depends on the clock.
 */
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "Toolbox/settings.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(VorlixGlobalState, EverythingStartsEmpty)
{
    EXPECT_EQ(VorlixGlobal::getOnlyWindow(), nullptr);
    EXPECT_EQ(VorlixGlobal::getSearchView(), nullptr);
    EXPECT_EQ(VorlixGlobal::getChoseDevice(), nullptr);
    EXPECT_EQ(VorlixGlobal::getTempChoseDevice(), nullptr);
    EXPECT_EQ(VorlixGlobal::getH264Decoder(), nullptr);
    EXPECT_EQ(VorlixGlobal::getConnectPin(), "");
    EXPECT_EQ(VorlixGlobal::getSharedFilePath(), "");
    EXPECT_EQ(VorlixGlobal::getCastMode(), 0);
    EXPECT_EQ(VorlixGlobal::getMorvaAtvVersion(), 0);
    EXPECT_EQ(VorlixGlobal::getDefaultAudioId(), 0u);
    EXPECT_EQ(VorlixGlobal::getVirtualDisplayID(), 0);
    EXPECT_FALSE(VorlixGlobal::getIsCasting());
    EXPECT_FALSE(VorlixGlobal::getIsFirstSearchDevice());
    EXPECT_FALSE(VorlixGlobal::getIsSupportHostPreviewV2());
    EXPECT_FALSE(VorlixGlobal::getControlSocket());
    EXPECT_FALSE(VorlixGlobal::getPingQueue());
    EXPECT_FALSE(VorlixGlobal::getHistoryQueue());
}

TEST(VorlixGlobalState, FeatureBits)
{
    struct Case
    {
        int64_t feature;
        bool hostPreviewV2; // bit 21
        bool masterControl; // bit 20
        bool morva;         // bit 24
    };
    // 0x200000 is bit 21 alone. 0x1FFFFF has bits 0 to 20 set, so it stops just short of bit 21
    // but includes bit 20. -1 has all bits set and shows that a negative value is still read bit
    // by bit.
    const Case cases[] = {
        {0x200000, true, false, false}, {0x1FFFFF, false, true, false},  {-1, true, true, true},
        {0, false, false, false},       {0x1000000, false, false, true},
    };
    for (const auto& c : cases) {
        // The setter takes the whole feature word and keeps just the answer for its bit. The
        // second row must turn the flag off again after the first has set it.
        VorlixGlobal::setIsSupportHostPreviewV2(c.feature);
        EXPECT_EQ(VorlixGlobal::getIsSupportHostPreviewV2(), c.hostPreviewV2) << c.feature;
        EXPECT_EQ(VorlixGlobal::isSupportMasterCon(c.feature), c.masterControl) << c.feature;
        EXPECT_EQ(VorlixGlobal::judgeMorvaAtv(c.feature), c.morva) << c.feature;
    }
    // isSupportMasterCon: only asks; the flag is set on its own.
    EXPECT_FALSE(VorlixGlobal::getIsSupportMasterCon());
    VorlixGlobal::setIsSupportMasterCon(true);
    EXPECT_TRUE(VorlixGlobal::getIsSupportMasterCon());
}

TEST(VorlixGlobalState, WindowAndDevicesAreShared)
{
    QWidget window;
    VorlixGlobal::setOnlyWindow(&window);
    // A null window is ignored, so the one stored first stays.
    VorlixGlobal::setOnlyWindow(nullptr);
    EXPECT_EQ(VorlixGlobal::getOnlyWindow(), &window);

    VorlixGlobal::setChoseDeviceName("ignored"); // nothing stored: no effect
    auto device = std::make_shared<Device>();
    EXPECT_EQ(device->mDevicename(), "");
    EXPECT_EQ(device->mServer_features(), 0);
    device->setMHostIp("192.168.1.20");
    // The device is shared, not copied: the rename through VorlixGlobal shows in the test's own
    // pointer.
    VorlixGlobal::setChoseDevice(device);
    VorlixGlobal::setChoseDeviceName("Boardroom");
    EXPECT_EQ(device->mDevicename(), "Boardroom"); // the holder sees the change
    EXPECT_EQ(VorlixGlobal::getChoseDevice(), device);

    // The id is an unsigned 32-bit value kept in a wider signed one; sign extension would turn it
    // into -1.
    VorlixGlobal::setVirtualDisplayID(0xFFFFFFFFu);
    EXPECT_EQ(VorlixGlobal::getVirtualDisplayID(), 0xFFFFFFFFll); // zero-extended
}

TEST(VorlixGlobalText, NumberWithHexString)
{
    // Eight digits are read as a signed 32-bit number, so ffffffff is -1 and 80000000 is
    // INT32_MIN. Leading blanks and a 0x or 0X prefix are skipped, reading stops at the first
    // character that is no hex digit (12zz gives 0x12), and without digits the result is 0. Both
    // rows too wide for 32 bits give -1.
    const std::pair<const char*, int64_t> cases[] = {
        {"ffffffff", -1},
        {"40", 64},
        {"", 0},
        {"  0x1A", 26},
        {"0X7fffffff", 0x7fffffff},
        {"80000000", INT32_MIN},
        {"1ffffffff", -1},
        {"fffffffffffffffffff", -1},
        {"zz", 0},
        {"12zz", 0x12},
        {"0x", 0},
        {"\t100100", 0x100100},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(VorlixGlobal::numberWithHexString(text), value) << text;
}

TEST(VorlixGlobalText, JsonHelpers)
{
    const auto json = VorlixGlobal::jsonStringWithDict({{"a", 1}, {"b", QVariantList{true, "x/y"}}});
    ASSERT_TRUE(json);
    // The exact layout counts: two blanks of indent per level, a blank on both sides of the colon,
    // and the slash escaped.
    EXPECT_EQ(*json, "{\n  \"a\" : 1,\n  \"b\" : [\n    true,\n    \"x\\/y\"\n  ]\n}");
    // Raw line breaks go even inside a string, turning a, break, b into ab, while indent blanks
    // stay. One newline is added at the end, also for empty input.
    EXPECT_EQ(VorlixGlobal::jsonStrReplacelinebreak("{\n \"t\" : \"a\nb\"\n}"), "{ \"t\" : \"ab\"}\n");
    EXPECT_EQ(VorlixGlobal::jsonStrReplacelinebreak(""), "\n");
    // NaN and a QSize have no JSON form, so the whole conversion yields no string instead of a
    // partial one.
    EXPECT_FALSE(VorlixGlobal::jsonStringWithDict({{"bad", std::nan("")}}));
    EXPECT_FALSE(VorlixGlobal::jsonStringWithDict({{"bad", QVariant::fromValue(QSize(1, 2))}}));

    // Empty or malformed text gives an invalid QVariant, which callers can tell from an empty map.
    EXPECT_FALSE(VorlixGlobal::dictionaryWithJsonString("").isValid());
    EXPECT_FALSE(VorlixGlobal::dictionaryWithJsonString("{not json").isValid());
    const QVariantMap parsed =
        VorlixGlobal::dictionaryWithJsonString(R"({"castMode":2,"name":"TV"})").toMap();
    EXPECT_EQ(parsed.value("castMode").toLongLong(), 2);
    EXPECT_EQ(parsed.value("name").toString(), "TV");
}

TEST(VorlixGlobalText, UsageHistoryTable)
{
    const double now = 1700000000;
    struct Case
    {
        double ago;
        const char* key;
        int64_t count;
    };
    // The rows sit at the edges of the units. 59 s still counts as one minute; 61 s already takes
    // the plural key but with count 1; 3599 s is 59 whole minutes, as the division drops the rest;
    // 3600 s starts the hours. A time 600 s in the future is treated like the present.
    const Case cases[] = {
        {59, "Timestamp_minute", 1},        {61, "Timestamp_minutes", 1},
        {3599, "Timestamp_minutes", 59},    {3600, "Timestamp_hours", 1},
        {36 * 3600, "Timestamp_day", 1},    {3 * 86400, "Timestamp_days", 3},
        {30 * 86400, "Timestamp_month", 1}, {90 * 86400, "Timestamp_months", 3},
        {365 * 86400, "Timestamp_year", 1}, {730 * 86400, "Timestamp_years", 2},
        {-600, "Timestamp_minute", 1},      {0, "Timestamp_minute", 1},
    };
    for (const auto& c : cases) {
        const auto [key, count] = VorlixGlobal::usageHistoryKey(now - c.ago, now);
        // The key is a C string, so its characters are compared, not its address.
        EXPECT_STREQ(key, c.key) << c.ago;
        EXPECT_EQ(count, c.count) << c.ago;
    }
    // The key from the table is turned into display text with the count put in: 730 days give 2
    // years, 61 s give 1 min.
    EXPECT_EQ(VorlixGlobal::usageHistory(now - 730 * 86400, now), "2 years ago");
    EXPECT_EQ(VorlixGlobal::usageHistory(now - 61, now), "1 min ago");
}

TEST(Settings, KeepAspectValue)
{
    auto& defaults = UserDefaults::standard();
    // The setting outlives a single test, so the key is removed before and after to start from
    // nothing and leave nothing behind.
    defaults.remove("kKeepScreenRatioKey");
    // A missing key reads as 0, the same as a stored 0, so the initializer treats both alike and
    // leaves other values such as 5 alone.
    EXPECT_EQ(settings::getKeepAspectValue(), 0);
    settings::initKeepAspectValue();
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
    settings::setKeepAspectValue(0);
    settings::initKeepAspectValue(); // a stored 0 also turns into 1
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
    settings::setKeepAspectValue(5);
    settings::initKeepAspectValue();
    EXPECT_EQ(settings::getKeepAspectValue(), 5);
    defaults.remove("kKeepScreenRatioKey");
}
