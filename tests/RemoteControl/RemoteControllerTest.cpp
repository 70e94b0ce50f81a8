/*
 * Drives the remote controller over a real loopback TCP connection: a listener in the test sends
 * record bytes, and a recording sink catches the actions that result. Each test spins the main
 * loop until the expected actions or prompts appear, or for a fixed time when nothing should
 * happen. The permission prompt depends on the axAskFirstTime default, which outlives a single
 * controller, so tests that count prompts set it before they start.
 */
#include "RemoteControl/RemoteController.h"

#include "Platform/UserDefaults.h"
#include "RemoteControl/RecordingSink.h"
#include "RemoteControl/RemoteRecords.h"
#include "RemoteControl/XvfbServer.h"
#include "support/MainLoop.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// One-connection TCP listener on 127.0.0.1 standing in for the receiver's port 52020.
class Listener
{
public:
    Listener()
    {
        // The address is zeroed, so bind asks for port 0 and the kernel picks a free one. That
        // keeps parallel test runs from colliding, and getsockname is then the way to learn the
        // number.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 1);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener()
    {
        if (client_ >= 0)
            close(client_);
        close(fd_);
    }
    uint16_t port() const { return port_; }
    // Waits by polling inside the main loop rather than blocking, so loop work on the connecting
    // side goes on meanwhile. Returns false if no client came before the timeout.
    bool accept(std::chrono::milliseconds timeout)
    {
        return testsupport::runMainLoopUntil(
            [&] {
                // select overwrites the set and may change the timeout, so both are built anew on
                // each pass. One millisecond keeps the loop turning.
                timeval tv{0, 1000};
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd_, &set);
                if (select(fd_ + 1, &set, nullptr, nullptr, &tv) > 0)
                    client_ = ::accept(fd_, nullptr, nullptr);
                return client_ >= 0;
            },
            timeout);
    }
    // A failed ASSERT here leaves only this helper; the calling test carries on with the failure
    // recorded.
    void send(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    void closeClient()
    {
        close(client_);
        // Back to -1 so that the destructor does not close the same descriptor a second time.
        client_ = -1;
    }

private:
    int fd_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

// Filled in by the permission window callback, which holds a reference to it, so it has to outlive
// the controller.
struct Prompt
{
    int shown = 0;
    QString title, text, identifier;
};

// The controller owns the sink, and the caller gets a raw pointer for inspection that is good only
// while the controller lives. The pointer must be taken before ownership moves into the options.
std::unique_ptr<RemoteController> makeController(uint16_t port, RecordingSink*& sink, Prompt& prompt,
                                                 bool trusted)
{
    auto owned = std::make_unique<RecordingSink>();
    sink = owned.get();
    RemoteController::Options o;
    o.sink = std::move(owned);
    o.port = port;
    o.isPaused = [] { return false; };
    o.isTrusted = [trusted] { return trusted; };
    o.showPermissionWindow = [&prompt](const QString& title, const QString& text, const QString& identifier) {
        ++prompt.shown;
        prompt.title = title;
        prompt.text = text;
        prompt.identifier = identifier;
    };
    return std::make_unique<RemoteController>("127.0.0.1", std::move(o));
}

// The user defaults of this test binary live in a folder of its own, set before any test runs
// and removed when the process ends.
struct PrivateConfig
{
    PrivateConfig()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array. If it
        // fails, root stays empty and each test stops in SetUp instead of touching the real user's
        // settings.
        char tmpl[] = "/tmp/vorlix-rc-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root = tmpl;
        setenv("XDG_CONFIG_HOME", tmpl, 1);
    }
    ~PrivateConfig()
    {
        // The overload taking an error code does not throw for file system errors, which matters
        // in a destructor that runs at process exit.
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
    explicit operator bool() const { return !root.empty(); }
    std::string root;
} const privateConfig;

class RemoteControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(privateConfig); }
};

TEST_F(RemoteControllerTest, RecordsSplitAcrossReadsAreActedOn)
{
    Listener receiver;
    RecordingSink* sink = nullptr;
    Prompt prompt;
    auto controller = makeController(receiver.port(), sink, prompt, true);
    controller->startController();
    ASSERT_TRUE(receiver.accept(5s));
    // Three records of 16 bytes each. The cut after byte 7 falls inside the first record's value,
    // one byte short of its end, so nothing may act yet.
    const std::vector<uint8_t> bytes = records({{2, 36}, {8, 5500}, {9, 5500}});
    receiver.send(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7));
    testsupport::runMainLoopFor(100ms);
    EXPECT_TRUE(sink->actions.empty());
    receiver.send(std::vector<uint8_t>(bytes.begin() + 7, bytes.end()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return sink->actions.size() >= 3; }, 5s));
    EXPECT_EQ(sink->actions[0].code, 36u);
    EXPECT_EQ(sink->actions[1].kind, "key"); // type 8 after a key down: key up
    // The type 8 record counts twice: as the key up, and as the horizontal half for the type 9
    // record after it. 5500 / 11000 * 1440 gives 720.
    EXPECT_DOUBLE_EQ(sink->actions[2].at.x, 720);
    EXPECT_EQ(prompt.shown, 0);

    // A lost connection ends reverse control quietly; stopping afterwards is harmless.
    receiver.closeClient();
    testsupport::runMainLoopFor(100ms);
    controller->stopController();
}

TEST_F(RemoteControllerTest, PermissionWindowAtMostOncePerCastAndNotOnTheVeryFirstRead)
{
    // With 1 the first read without permission is let off and the default drops to 0; the second
    // read then prompts.
    UserDefaults::standard().setInteger("axAskFirstTime", 1);
    Listener receiver;
    RecordingSink* sink = nullptr;
    Prompt prompt;
    auto controller = makeController(receiver.port(), sink, prompt, false);
    controller->startController();
    ASSERT_TRUE(receiver.accept(5s));
    // Sends one record and waits for its action before returning, so two records cannot merge into
    // one read. The extra 20 ms gives a prompt that follows the action time to appear.
    auto oneRead = [&](size_t expected) {
        receiver.send(records({{1, 36}}));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return sink->actions.size() >= expected; }, 5s));
        testsupport::runMainLoopFor(20ms);
    };
    oneRead(1);
    EXPECT_EQ(prompt.shown, 0);
    EXPECT_EQ(UserDefaults::standard().integer("axAskFirstTime"), 0);
    oneRead(2);
    EXPECT_EQ(prompt.shown, 1);
    EXPECT_EQ(prompt.identifier, "getPermission_remoteControl");
    EXPECT_TRUE(prompt.title.contains("Vorlix"));
    oneRead(3);
    // The third read adds no prompt, since this controller has already shown one.
    EXPECT_EQ(prompt.shown, 1);
    controller->stopController();

    // The next cast asks again, at once, since the default is now 0.
    Listener second;
    // The sink pointer now refers to the second controller's sink, while the prompt counter is
    // shared, so the count goes on from 1 to 2.
    auto next = makeController(second.port(), sink, prompt, false);
    next->startController();
    ASSERT_TRUE(second.accept(5s));
    second.send(records({{1, 36}}));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return prompt.shown == 2; }, 5s));
    next->stopController();
}

TEST_F(RemoteControllerTest, DisplayWithoutXTestRunsThePrompt)
{
    XvfbServer server({"-extension", "XTEST"});
    ASSERT_TRUE(server.ready());
    // No isTrusted callback is given below, so the real check needs DISPLAY to point at the server
    // that lacks XTEST.
    setenv("DISPLAY", server.display().c_str(), 1);
    // With 0 the very first read may prompt, so one record is enough.
    UserDefaults::standard().setInteger("axAskFirstTime", 0);
    Listener receiver;
    Prompt prompt;
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* sink = owned.get();
    RemoteController::Options o;
    o.sink = std::move(owned);
    o.port = receiver.port();
    o.showPermissionWindow = [&prompt](const QString&, const QString&, const QString& identifier) {
        ++prompt.shown;
        prompt.identifier = identifier;
    };
    RemoteController controller("127.0.0.1", std::move(o)); // the trust check is the real one
    controller.startController();
    ASSERT_TRUE(receiver.accept(5s));
    receiver.send(records({{2, 36}}));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return prompt.shown == 1; }, 5s));
    EXPECT_EQ(prompt.identifier, "getPermission_remoteControl");
    // Lack of permission brings up the prompt but does not hold the event back from the sink.
    EXPECT_EQ(sink->actions.size(), 1u);
    controller.stopController();
    unsetenv("DISPLAY");
}

TEST_F(RemoteControllerTest, RefusedConnectIsQuiet)
{
    uint16_t port;
    {
        Listener closed; // bound then closed: nobody listens there any more
        port = closed.port();
    }
    RecordingSink* sink = nullptr;
    Prompt prompt;
    auto controller = makeController(port, sink, prompt, true);
    controller->startController();
    // There is no event to wait for when a connect is refused, so the loop simply runs for a while
    // before the checks.
    testsupport::runMainLoopFor(200ms);
    EXPECT_TRUE(sink->actions.empty());
    EXPECT_EQ(prompt.shown, 0);
    controller->stopController();

    // An address that is not dotted IPv4 cannot even start a connect: no action, no prompt, even
    // without the permission, and stopping it afterwards is harmless.
    RemoteController::Options o;
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* badSink = owned.get();
    o.sink = std::move(owned);
    int asked = 0, prompts = 0;
    // Counts the calls, to show that the permission is looked at only once data arrives.
    o.isTrusted = [&asked] {
        ++asked;
        return false;
    };
    o.showPermissionWindow = [&prompts](const QString&, const QString&, const QString&) { ++prompts; };
    RemoteController bad("not-an-address", std::move(o));
    bad.startController();
    testsupport::runMainLoopFor(100ms);
    bad.stopController();
    testsupport::runMainLoopFor(50ms);
    EXPECT_TRUE(badSink->actions.empty());
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(asked, 0) << "nothing arrived that would need the permission";
}

} // namespace
