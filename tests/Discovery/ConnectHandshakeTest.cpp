/*
 * Drives ConnectHandshake against an emulated receiver on a loopback address, then checks what it
 * asked of its UI, what it left in VorlixGlobal and which commands reached the receiver. A typical
 * test starts the receiver, builds a handshake on the same port, triggers a connect and runs the
 * main loop until FakeUi has recorded an expected event or a time limit passes. VorlixGlobal is
 * shared by the whole process, so the fixture resets it before and after each test, and several
 * tests that loop over cases reset it between passes too.
 */
#include "Discovery/ConnectHandshake.h"

#include "EmulatorProcess.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Records what the handshake asks of its screen and windows.
class FakeUi : public ConnectHandshakeUi
{
public:
    void showConnectTip(const std::string& id) override
    {
        tipVisible = true;
        events.push_back("tip:" + id);
    }
    void closeConnectTip() override { tipVisible = false; }
    void showPasswordWindow(const std::string& name) override
    {
        passwordVisible = true;
        events.push_back("password:" + name);
    }
    bool isPasswordWindowVisible() const override { return passwordVisible; }
    // The flag is left out of the recorded event, so tests can't tell its two values apart.
    void showFailureWindow(const std::string& id, bool) override { events.push_back("failure:" + id); }
    void showTimeoutWindow() override { events.push_back("timeout"); }
    bool isWarnWindowVisible() const override { return false; }
    // Returns at once instead of blocking, so the test's main loop goes on and the event can be
    // checked.
    void runWarnWindowModal(const QString&, const std::string& id) override
    {
        events.push_back("warn:" + id);
    }
    void clearEntryField() override {}
    std::string entryFieldText() const override { return entry; }
    void hideEmptyInputTip() override {}
    // Hands out the one listed device only when the address matches exactly; with no device set,
    // or another address, the handshake gets null.
    std::shared_ptr<Device> listedDevice(const std::string& address) override
    {
        return listed && listed->mHostIp() == address ? listed : nullptr;
    }
    void acceptReceiver(bool byTypedAddress) override
    {
        events.push_back(byTypedAddress ? "accept:address" : "accept");
    }

    // Compares whole strings: "accept" does not match a recorded "accept:address", which lets
    // tests tell the two ways of accepting apart.
    bool has(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // True once an event has a prefix that ends the wait: accepted, failed, refused with a
    // warning, or asking for a password. "accept" as a prefix covers "accept:address" as well. A
    // "tip:" event only marks the start and "timeout" isn't counted, so a run with just those
    // keeps waiting until the caller's limit.
    bool finished() const
    {
        for (const auto& e : events)
            if (e.rfind("accept", 0) == 0 || e.rfind("failure", 0) == 0 || e.rfind("warn", 0) == 0 ||
                e.rfind("password", 0) == 0)
                return true;
        return false;
    }

    std::vector<std::string> events;
    std::string entry;
    std::shared_ptr<Device> listed;
    bool tipVisible = false;
    bool passwordVisible = false;
};

// Lists the first line of each message in a transcript, where a blank line ends a message. For
// example "auth\r\n\r\nCHECKPASSWORD\r\n1234\r\n\r\n" gives auth and CHECKPASSWORD. Text after the
// last blank line is an unfinished message and is dropped.
std::vector<std::string> commandWords(const std::string& transcript)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = transcript.find("\r\n\r\n", start);
        if (end == std::string::npos)
            return words;
        const std::string block = transcript.substr(start, end - start);
        words.push_back(block.substr(0, block.find("\r\n")));
        // Skips the four characters of the separator, so the next search can't find the same one
        // again.
        start = end + 4;
    }
}

// Puts the shared connection state back to idle: no mode flag, no PIN, no chosen or tentative
// receiver. Without it, a device accepted in one case would still satisfy the checks of the next.
void resetShared()
{
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
    VorlixGlobal::setConnectPin("");
    VorlixGlobal::setIsConnecting(false);
    VorlixGlobal::setIsTvVersion(false);
    VorlixGlobal::setIsWindowReceiver(false);
    VorlixGlobal::setChoseDevice(nullptr);
    VorlixGlobal::setTempChoseDevice(nullptr);
}

// Owns the recording UI and the emulator, while each handshake is a local of the test body and is
// therefore destroyed before the UI it reports to.
class ConnectHandshakeTest : public ::testing::Test
{
protected:
    void SetUp() override { resetShared(); }
    // The test's handshake is already destroyed here, so clearing the delegate leaves nothing
    // registered for the next test.
    void TearDown() override
    {
        VorlixGlobal::setSocketDelegate(nullptr);
        resetShared();
    }

    // Picks a free port on every call and remembers it with the address, because handshake() takes
    // its port from there. A handshake built before a restart still has the old port and needs
    // setControlPort again.
    bool startReceiver(const QStringList& options, const std::string& address = "127.0.0.1")
    {
        address_ = address;
        port_ = EmulatorProcess::freePort(address);
        return emulator_.start(address, port_, options);
    }

    // Needs port_ to be set first, by startReceiver or by hand. The fixed own address keeps the
    // result independent of the network setup of the machine running the test.
    std::unique_ptr<ConnectHandshake> handshake(ConnectHandshake::Screen screen)
    {
        auto h = std::make_unique<ConnectHandshake>(screen, ui_);
        h->setControlPort(port_);
        h->setMineAddressForTesting(std::string("127.0.0.9"));
        return h;
    }

    FakeUi ui_;
    EmulatorProcess emulator_;
    std::string address_;
    uint16_t port_ = 0;
};

} // namespace

TEST_F(ConnectHandshakeTest, TypedAddressWithoutPasswordIsAcceptedAfterItsIdentity)
{
    ASSERT_TRUE(startReceiver({"--name", "Room 7", "--feature", "0x100"}));
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s));
    EXPECT_TRUE(ui_.has("tip:showDev_ByIpConnect"));
    EXPECT_TRUE(ui_.has("accept:address"));
    ASSERT_TRUE(VorlixGlobal::getChoseDevice());
    EXPECT_EQ(VorlixGlobal::getChoseDevice()->mDevicename(), "Room 7");
    EXPECT_TRUE(VorlixGlobal::getIsConnecting());
    // Acceptance is recorded before the second connection has delivered its "auth", so the loop
    // runs a little longer before the transcripts are read.
    testsupport::runMainLoopFor(300ms);
    const auto transcripts = emulator_.controlTranscripts();
    ASSERT_EQ(transcripts.size(), 2u);
    // The first connection carries the questions asked before acceptance; the second is the one
    // opened afterwards and has only authenticated so far.
    EXPECT_EQ(commandWords(transcripts[0]),
              (std::vector<std::string>{"auth", "GETPASSWORDCONFIG", "getServerInfo"}));
    EXPECT_EQ(commandWords(transcripts[1]), (std::vector<std::string>{"auth"}));
}

// Runs a wrong and then the right password against the same running receiver. Shared state and
// events are reset for each pass, so the failure recorded for "1111" can't satisfy the wait of the
// "4321" pass.
TEST_F(ConnectHandshakeTest, PasswordRightAndWrong)
{
    ASSERT_TRUE(startReceiver({"--name", "Board", "--feature", "0x140", "--password", "4321"}));
    for (const std::string typed : {"1111", "4321"}) {
        resetShared();
        ui_.events.clear();
        ui_.passwordVisible = false;
        auto h = handshake(ConnectHandshake::Screen::DeviceList);
        h->packIpConnect(address_, 1);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("password:Board"); }, 5s));
        // Mimics the password window closing before its text is sent.
        ui_.passwordVisible = false;
        VorlixGlobal::checkPassword(typed); // what the password window sends
        // Waits for either outcome, so a wrong verdict shows up in the checks below at once and
        // not as an expired wait.
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return ui_.has("accept:address") || ui_.has("failure:pinCheckFail"); }, 8s));
        if (typed == "4321")
            EXPECT_TRUE(ui_.has("accept:address"));
        else
            EXPECT_TRUE(ui_.has("failure:pinCheckFail"));
    }
}

// Shows how the feature word decides the outcome. 0x0 is refused with a warning, 0x100 is accepted
// as an ordinary receiver, and 0x200 is accepted and marks a Windows receiver. 0x300 has both bits
// and still counts as Windows.
TEST_F(ConnectHandshakeTest, RefusalsAndWindowsReceivers)
{
    const struct
    {
        const char* feature;
        const char* outcome;
        bool windows;
    } cases[] = {
        {"0x0", "warn:cast_forbidTv", false},
        {"0x200", "accept:address", true},
        {"0x300", "accept:address", true},
        {"0x100", "accept:address", false},
    };
    for (const auto& c : cases) {
        resetShared();
        ui_.events.clear();
        // The feature word is given at start, so each case needs a fresh receiver process.
        emulator_.stop();
        ASSERT_TRUE(startReceiver({"--name", "R", "--feature", c.feature}));
        auto h = handshake(ConnectHandshake::Screen::DeviceList);
        h->packIpConnect(address_, 1);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s)) << c.feature;
        EXPECT_TRUE(ui_.has(c.outcome)) << c.feature;
        EXPECT_EQ(VorlixGlobal::getIsWindowReceiver(), c.windows) << c.feature;
    }
}

TEST_F(ConnectHandshakeTest, RefusedConnectionEndsInTheFailureWindow)
{
    port_ = EmulatorProcess::freePort("127.0.0.1"); // nobody listens there
    address_ = "127.0.0.1";
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s));
    EXPECT_TRUE(ui_.has("failure:ipOrPinConnect"));
    // A failed attempt must also drop its mode flag, or the shared state would still say that a
    // connection by address is under way.
    EXPECT_FALSE(VorlixGlobal::getIsConnectByIp());
}

// Entries with a dot take the address path, so "10.0.0" is tested as an address with only three
// parts, and the other three go in as PINs. The main loop isn't run here, so each entry has to be
// rejected inside the call itself.
TEST_F(ConnectHandshakeTest, InvalidAddressesAndPinsNeverConnect)
{
    auto h = handshake(ConnectHandshake::Screen::Search);
    for (const std::string entry : {"10.0.0", "ABC12345", "12345A", "ZZZZZZZZ"}) {
        ui_.events.clear();
        if (entry.find('.') != std::string::npos)
            h->packIpConnect(entry, 1);
        else
            h->packPinConnect(entry);
        // Comparing the whole list also proves that no connect tip appeared before the failure.
        EXPECT_EQ(ui_.events, (std::vector<std::string>{"failure:ipOrPinConnect"})) << entry;
        EXPECT_FALSE(VorlixGlobal::getControlSocket() && VorlixGlobal::getControlSocket()->isConnected());
    }
}

TEST_F(ConnectHandshakeTest, PinReachesItsAddressAndIsItsOwnPassword)
{
    // ZTCRJVKN encodes 127.0.0.2.
    ASSERT_TRUE(
        startReceiver({"--name", "Pin room", "--feature", "0x100", "--password", "ZTCRJVKN"}, "127.0.0.2"));
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    // FakeUi returns this as the content of the entry field, matching the PIN passed to the call
    // below.
    ui_.entry = "ZTCRJVKN";
    h->packPinConnect("ZTCRJVKN");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("accept"); }, 8s));
    EXPECT_TRUE(ui_.has("tip:showDev_ByPinConnect"));
    testsupport::runMainLoopFor(300ms);
    const auto transcripts = emulator_.controlTranscripts();
    ASSERT_EQ(transcripts.size(), 2u);
    // Unlike a receiver without a password, the second connection goes on to check the password
    // after "auth".
    EXPECT_EQ(commandWords(transcripts[1]), (std::vector<std::string>{"auth", "CHECKPASSWORD"}));
    EXPECT_NE(transcripts[1].find("ZTCRJVKN"), std::string::npos);
}

TEST_F(ConnectHandshakeTest, AFailedPasswordDoesNotLetTheNextReceiverInUnchecked)
{
    ASSERT_TRUE(startReceiver({"--name", "Board", "--feature", "0x140", "--password", "4321"}));
    // One handshake serves both attempts on purpose: anything the failed password leaves inside it
    // would affect the second.
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("password:Board"); }, 5s));
    VorlixGlobal::checkPassword("bad");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("failure:pinCheckFail"); }, 8s));

    // Next attempt: a TV edition whose name contains "success" must still be refused.
    emulator_.stop();
    ui_.events.clear();
    resetShared();
    ASSERT_TRUE(startReceiver({"--name", "success room", "--feature", "0x0"}));
    // The restarted receiver listens on a new port, and this handshake was built with the previous
    // one.
    h->setControlPort(port_);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s));
    EXPECT_TRUE(ui_.has("warn:cast_forbidTv"));
    EXPECT_FALSE(ui_.has("accept:address"));
}

// The getServerInfo answer is set to nothing, so neither a name nor a feature word arrives. On the
// search screen the receiver is accepted all the same, with features 0, although the device list
// refuses a receiver that reports 0x0.
TEST_F(ConnectHandshakeTest, NamelessReceiverOnTheSearchScreenConnectsWithFeatureWordZero)
{
    ASSERT_TRUE(startReceiver({"--control-answer", "getServerInfo="}));
    auto h = handshake(ConnectHandshake::Screen::Search);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s));
    EXPECT_TRUE(ui_.has("accept:address"));
    ASSERT_TRUE(VorlixGlobal::getChoseDevice());
    EXPECT_EQ(VorlixGlobal::getChoseDevice()->mServer_features(), 0);
}

// Runs the same nameless receiver twice, changing only whether the UI knows a device at its
// address. Unlisted, there are no features to go by and it is refused; listed, the 0x100 from the
// list is used and it is accepted.
TEST_F(ConnectHandshakeTest, NamelessReceiverOnTheListTakesTheDiscoveredFeatures)
{
    ASSERT_TRUE(startReceiver({"--control-answer", "getServerInfo="}));
    for (const bool listed : {false, true}) {
        resetShared();
        ui_.events.clear();
        // Clears the device explicitly because resetShared() touches only VorlixGlobal, not the
        // fake UI.
        ui_.listed.reset();
        if (listed) {
            ui_.listed = std::make_shared<Device>();
            ui_.listed->setMHostIp(address_);
            ui_.listed->setMDevicename("Listed");
            ui_.listed->setMServer_features(0x100);
        }
        auto h = handshake(ConnectHandshake::Screen::DeviceList);
        h->packIpConnect(address_, 1);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s));
        EXPECT_EQ(ui_.has("accept:address"), listed);
        EXPECT_EQ(ui_.has("warn:cast_forbidTv"), !listed);
    }
}

// Connects through a listed device, so acceptance is recorded as "accept" and not
// "accept:address". Both passes use the same feature word and differ only in product type: B2B is
// accepted and stores version 2, B2C is refused with its own warning and stores version 1.
TEST_F(ConnectHandshakeTest, MorvaProductType)
{
    for (const char* type : {"B2B", "B2C"}) {
        resetShared();
        ui_.events.clear();
        emulator_.stop();
        ASSERT_TRUE(startReceiver({"--name", "Morva", "--feature", "0x1000100", "--product-type", type}));
        auto h = handshake(ConnectHandshake::Screen::DeviceList);
        auto device = std::make_shared<Device>();
        device->setMHostIp(address_);
        device->setMDevicename("Morva");
        device->setMServer_features(0x1000100);
        h->connectListedDevice(device);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.finished(); }, 5s)) << type;
        // The connection the connect check opened still delivers its "auth" before it is replaced.
        testsupport::runMainLoopFor(300ms);
        const auto transcripts = emulator_.controlTranscripts();
        // A lower bound, since only the order of the first two connections matters here.
        ASSERT_GE(transcripts.size(), 2u) << type;
        EXPECT_EQ(commandWords(transcripts[0]), (std::vector<std::string>{"auth"})) << type;
        EXPECT_EQ(commandWords(transcripts[1]), (std::vector<std::string>{"getServerInfo"})) << type;
        if (std::string(type) == "B2B") {
            EXPECT_TRUE(ui_.has("accept"));
            EXPECT_EQ(VorlixGlobal::getMorvaAtvVersion(), 2);
        } else {
            EXPECT_TRUE(ui_.has("warn:cast_forbidTvB2C"));
            EXPECT_EQ(VorlixGlobal::getMorvaAtvVersion(), 1);
        }
    }
}

// The main loop doesn't run between sending the password and dropping the screen's connection, so
// the answer is still outstanding at that point.
TEST_F(ConnectHandshakeTest, DroppingTheScreenConnectionKeepsTheLiveControlConnection)
{
    ASSERT_TRUE(startReceiver({"--name", "Board", "--feature", "0x140", "--password", "4321"}));
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("password:Board"); }, 5s));
    // The password window's Confirm closes it, which drops the screen's connection...
    VorlixGlobal::checkPassword("4321");
    h->disconnect_8121Socket();
    // ...but the answer still arrives on the live control connection.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("accept:address"); }, 8s));
}

// Maps each socket error kind to the number reported for it. A connection closed by the peer has
// no number, and an empty optional keeps that apart from a code of 0.
TEST_F(ConnectHandshakeTest, ErrorCodes)
{
    const struct
    {
        SocketErrorKind kind;
        std::optional<int> code;
    } cases[] = {{SocketErrorKind::ConnectTimeout, 2},     {SocketErrorKind::ReadTimeout, 4},
                 {SocketErrorKind::ConnectionReset, 54},   {SocketErrorKind::NotConnected, 57},
                 {SocketErrorKind::ConnectionRefused, 61}, {SocketErrorKind::ClosedByPeer, std::nullopt}};
    for (const auto& c : cases) {
        SocketError e;
        e.kind = c.kind;
        EXPECT_EQ(ConnectHandshake::receiverErrorCode(e), c.code);
    }
}

TEST_F(ConnectHandshakeTest, AnUnansweredPasswordCheckFailsVisiblyAndCanBeRetried)
{
    // Every read waits behind the ones queued before it: the receiver answers the connection's
    // first read and "auth", then never the password check.
    QTemporaryDir dir;
    QFile config(dir.filePath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The two "ok" pieces, 0.3 s apart, satisfy both reads queued ahead of the password check. Its
    // own read is then at the front and can run into its timeout; the null leaves CHECKPASSWORD
    // unanswered.
    config.write(R"({"control": {"answers": {"auth": {"reply": ["ok\r\n", "ok\r\n"], "piece_delay": 0.3},
                                               "CHECKPASSWORD": null}}})");
    // Closing flushes the text to disk before the emulator process opens the file.
    config.close();
    ASSERT_TRUE(startReceiver({"--name", "Board", "--feature", "0x140", "--password", "4321", "--config",
                               dir.filePath("config.json")}));
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("password:Board"); }, 5s));
    VorlixGlobal::checkPassword("4321");
    // The answer's read times out after 6 s: the failure window shows, on a live new connection.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("failure:pinCheckFail"); }, 10s))
        << ::testing::PrintToString(ui_.events);
    EXPECT_TRUE(h->isPassConnect());
    // The failure window can appear before the replacement connection is up, so that gets a wait
    // of its own.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [] { return VorlixGlobal::getControlSocket() && VorlixGlobal::getControlSocket()->isConnected(); },
        3s));
}

TEST_F(ConnectHandshakeTest, APasswordCheckBehindUnansweredReadsStillTimesOut)
{
    // This receiver answers neither "auth" nor the password check: the check's own read waits
    // behind earlier reads, and only the attempt's own clock ends it.
    ASSERT_TRUE(startReceiver({"--name", "Board", "--feature", "0x140", "--password", "4321",
                               "--control-answer", "CHECKPASSWORD="}));
    auto h = handshake(ConnectHandshake::Screen::DeviceList);
    h->packIpConnect(address_, 1);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("password:Board"); }, 5s));
    VorlixGlobal::checkPassword("4321");
    // Tells the handshake that the password went out. The check's read is stuck behind earlier
    // ones here, so the attempt's own clock has to end the wait.
    h->passwordSent();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ui_.has("failure:pinCheckFail"); }, 10s))
        << ::testing::PrintToString(ui_.events);
    // has() would also pass with duplicates; the count makes sure the failure was recorded just
    // once by now.
    EXPECT_EQ(std::count(ui_.events.begin(), ui_.events.end(), "failure:pinCheckFail"), 1);
}
