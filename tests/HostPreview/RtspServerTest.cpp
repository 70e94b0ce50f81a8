// The RTSP-style service on loopback: framing, replacement, peer check, caps and the replies.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"
#include "ReceiverTestTools.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

using namespace receivertest;
using namespace std::chrono_literals;

namespace {

// Shared between the callbacks, which the server may run on its own threads, and the test thread.
// The mutex guards events, abnormalUser and allowed alike, so a test that changes allowed or reads
// abnormalUser takes the lock itself.
struct Calls
{
    std::mutex mutex;
    std::vector<std::string> events; // "name peer"
    // The last user pointer given to onAbnormal, null until that callback has run.
    void* abnormalUser = nullptr;
    // The one address allowPeer lets in. It is read afresh on each check, so a test can change it
    // while the server runs.
    std::string allowed = "127.0.0.1";

    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(e);
    }
    // Returns a copy, so a test can search it without holding the lock. Events added later do not
    // show up in it, so take a new snapshot after each step.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> l(mutex);
        return events;
    }
};
// Most callbacks get no pointer to the test, so they find the record of the running fixture here.
// It must be set for as long as a callback can fire.
Calls* g_calls = nullptr;

void onSetup(const char* peer)
{
    g_calls->add(std::string("video_setup ") + peer);
}
void onClose(const char* peer)
{
    g_calls->add(std::string("video_close ") + peer);
}
void onAbnormal(const char* peer, void* user)
{
    {
        // The inner scope lets go of the lock before add takes the same mutex, which is not
        // recursive. The pointer is stored before the event, so a test that sees the event also
        // finds the pointer.
        std::lock_guard<std::mutex> l(g_calls->mutex);
        g_calls->abnormalUser = user;
    }
    g_calls->add(std::string("video_exit_abnormal ") + peer);
}
void onHeartbeat(const char* peer)
{
    g_calls->add(std::string("video_heartbeat ") + peer);
}
// Null is the session handle here. The audio test still expects real ports and a later
// audio_destroy, so the server must not take null for a failure.
void* onAudioInit(void*, int, int, int)
{
    g_calls->add("audio_init");
    return nullptr;
}
// Does nothing, but has to exist: raop_init refuses a callback set without audio_process.
void onAudioProcess(void*, void*, const void*, int) {}
void onAudioDestroy(void*, void*)
{
    g_calls->add("audio_destroy");
}

// Nonzero lets the peer in. The comparison is by text, so the peer must arrive as a bare address
// without a port.
int allowPeer(void*, const char* peer)
{
    std::lock_guard<std::mutex> l(g_calls->mutex);
    return g_calls->allowed == peer;
}

// Only the address matters: it goes into raop_init and has to come back as the user argument of
// onAbnormal.
int g_user = 0;

// Guards g_log, which is global and so outlives each fixture.
std::mutex g_logMutex;
std::vector<std::string> g_log;
void logLine(void*, int, const char* msg)
{
    std::lock_guard<std::mutex> l(g_logMutex);
    g_log.emplace_back(msg);
}

// gtest builds a new fixture for each test, so each one gets its own server, its own Calls record
// and a port picked at start.
class RtspServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the server exists, so that no callback can find it null.
        g_calls = &calls;
        raop_callbacks_t cbs{};
        cbs.video_setup = onSetup;
        cbs.video_close = onClose;
        cbs.video_exit_abnormal = onAbnormal;
        cbs.video_heartbeat = onHeartbeat;
        cbs.audio_init = onAudioInit;
        cbs.audio_process = onAudioProcess;
        cbs.audio_destroy = onAudioDestroy;
        raop = raop_init(48, &cbs, testKeyPem().c_str(), &g_user);
        ASSERT_NE(raop, nullptr);
        raop_set_peer_filter(raop, allowPeer, nullptr);
        raop_set_log_level(raop, 8);
        raop_set_log_callback(raop, logLine, nullptr);
        {
            // Drops the lines left by an earlier test's server. This comes before raop_start, so
            // everything logged while serving is kept.
            std::lock_guard<std::mutex> l(g_logMutex);
            g_log.clear();
        }
        const char hw[6] = {2, 0x11, 0x22, 0x33, 0x44, 0x55};
        ASSERT_EQ(raop_start(raop, &port, hw, 6), 1);
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        // The server goes first: a callback that fires during shutdown, such as audio_destroy for
        // a session still open, uses g_calls.
        raop_destroy(raop);
        g_calls = nullptr;
    }
    std::string options(int cseq)
    {
        return "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
    }
    // Labels the body a binary plist whatever it holds, so the same helper also makes the plain
    // text case. The length is counted in bytes, so zero bytes inside a plist do not cut it short.
    std::string setupBody(const std::string& typeOrText)
    {
        return "SETUP rtsp://127.0.0.1/123 RTSP/1.0\r\nCSeq: 4\r\nContent-Type: "
               "application/x-apple-binary-plist\r\n"
               "Content-Length: " +
               std::to_string(typeOrText.size()) + "\r\n\r\n" + typeOrText;
    }
    // The Python tool prints the plist as hex, which carries binary data through text output
    // unharmed. Building the string from a range keeps any zero bytes.
    std::string plistStreams(int type)
    {
        const std::vector<uint8_t> bin = fromHex(runPython({"plist-streams", std::to_string(type)}).output);
        return std::string(bin.begin(), bin.end());
    }

    Calls calls;
    raop_t* raop = nullptr;
    unsigned short port = 0;
};

} // namespace

TEST_F(RtspServer, CurlOptionsGetsThePublicListAndItsCSeq)
{
    // The -i option puts the status line and headers into the output, which the checks below read.
    // curl numbers its requests from 1, hence the CSeq expected.
    const ToolResult r = runTool({"/usr/bin/curl", "-s", "-i", "--max-time", "10", "-X", "OPTIONS",
                                  "rtsp://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_EQ(r.status, 0) << r.output;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(r.output.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << r.output;
    EXPECT_EQ(headerValue(r.output, "CSeq"), "1");
    EXPECT_EQ(headerValue(r.output, "Apple-Jack-Status"), "connected; type=analog");
    EXPECT_EQ(headerValue(r.output, "Public"),
              "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER");
    EXPECT_TRUE(headerValue(r.output, "Content-Length").empty());
    const auto events = calls.snapshot();
    EXPECT_NE(std::find(events.begin(), events.end(), "video_heartbeat 127.0.0.1"), events.end());
}

TEST_F(RtspServer, RequestFraming)
{
    Client c(port);
    ASSERT_TRUE(c.connected());
    // Two requests in one send, the first with a body.
    const std::string body = "0123456789";
    // Only Content-Length marks the end of the first body: after ten bytes the next one is the O
    // of OPTIONS. A server that lost count would misread the second request.
    ASSERT_TRUE(
        c.send("POST /auth-setup RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 10\r\n\r\n" + body + options(8)));
    auto responses = c.readResponses(2, 5s);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(headerValue(responses[0], "CSeq"), "7");
    EXPECT_EQ(bodyOf(responses[0]), body);
    EXPECT_EQ(headerValue(responses[1], "CSeq"), "8");

    // One request over three sends: one answer, after the third.
    const std::string req = options(9);
    // The 31 bytes of the request go out as 5, 10 and 16, that is "OPTIO", "NS * RTSP/" and the
    // rest, so both the method name and the version are split.
    ASSERT_TRUE(c.send(req.substr(0, 5)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(c.send(req.substr(5, 10)));
    EXPECT_TRUE(c.readResponses(1, 300ms).empty());
    ASSERT_TRUE(c.send(req.substr(15)));
    responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(headerValue(responses[0], "cseq"), "9");

    // A request without CSeq gets nothing; the connection stays.
    ASSERT_TRUE(c.send("OPTIONS * RTSP/1.0\r\n\r\n"));
    EXPECT_TRUE(c.readResponses(1, 300ms).empty());
    ASSERT_TRUE(c.send("GET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 10\r\n\r\n"));
    responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    // "Volume 1.000000" is 6 letters, a space and 8 more characters, which makes 15.
    EXPECT_EQ(headerValue(responses[0], "Content-Length"), "15");
    EXPECT_EQ(headerValue(responses[0], "Content-Type"), "text/parameters");
    EXPECT_EQ(bodyOf(responses[0]), "Volume 1.000000");
}

TEST_F(RtspServer, AuthSetupEchoesALargeBodyWhole)
{
    Client c(port);
    std::string body(10000, '\0');
    for (size_t i = 0; i < body.size(); i++) {
        // The pattern repeats only after 256 bytes and contains zeros: i = 37 gives 259, which is
        // stored as 3. A body cut at a zero byte or with a piece missing or moved would therefore
        // differ in most cases.
        body[i] = static_cast<char>(i * 7);
    }
    ASSERT_TRUE(c.send("POST /auth-setup RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 10000\r\n\r\n" + body));
    auto responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(headerValue(responses[0], "Content-Length"), "10000");
    EXPECT_EQ(bodyOf(responses[0]), body);
    // This body is not echoed, but the request is still answered. That it is read correctly on the
    // same connection shows that exactly 10000 bytes were taken for the request before.
    ASSERT_TRUE(c.send("POST /fp-setup RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 4\r\n\r\nabcd"));
    responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(bodyOf(responses[0]).empty());
}

TEST_F(RtspServer, NewClientReplacesOldOneAndOthersAreRefused)
{
    Client first(port);
    ASSERT_TRUE(first.send(options(1)));
    ASSERT_EQ(first.readResponses(1, 5s).size(), 1u);

    // Another address: closed at once, the served connection stays.
    Client stranger(port, "127.0.0.2");
    // The kernel completes the TCP handshake before the server can look at the address, so a
    // refused client still connects and only then sees the close.
    ASSERT_TRUE(stranger.connected());
    EXPECT_TRUE(stranger.closedByPeer(3s));
    ASSERT_TRUE(first.send(options(2)));
    ASSERT_EQ(first.readResponses(1, 5s).size(), 1u);

    // The chosen address again: the new connection replaces the first.
    Client second(port);
    ASSERT_TRUE(second.send(options(3)));
    ASSERT_EQ(second.readResponses(1, 5s).size(), 1u);
    EXPECT_TRUE(first.closedByPeer(3s));

    // With no chosen receiver nobody gets in.
    {
        std::lock_guard<std::mutex> l(calls.mutex);
        calls.allowed.clear();
    }
    Client third(port);
    EXPECT_TRUE(third.closedByPeer(3s));
    // The filter decides about new connections; the second client got in earlier and goes on being
    // served.
    ASSERT_TRUE(second.send(options(4)));
    EXPECT_EQ(second.readResponses(1, 5s).size(), 1u);
}

TEST_F(RtspServer, OverCapLengthsCloseTheConnection)
{
    // Each size lies just past its cap: 82 * 1024 is 83968 bytes against 81920 for headers, and
    // 1100 * 1024 is 1126400 against 1048576 for a body. The body case announces 2000000 bytes and
    // sends fewer, so the request never completes and the close has to come from the cap.
    struct Case
    {
        const char* name;
        std::string request;
    } cases[] = {
        {"header block over 80 KiB",
         "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Filler: " + std::string(82 * 1024, 'a') + "\r\n\r\n"},
        // Blanks before a value reach no callback: the cap counts the bytes as they came.
        {"header blanks over 80 KiB",
         "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Filler:" + std::string(82 * 1024, ' ') + "a\r\n\r\n"},
        {"body over 1 MiB", "POST /auth-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 2000000\r\n\r\n" +
                                std::string(1100 * 1024, 'b')},
        {"not a request", "\x16\x03\x01 garbage\r\n\r\n"},
    };
    for (const auto& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.connected()) << c.name;
        // The result is ignored because the server may close while the bytes are still going out,
        // which makes the send itself fail.
        client.send(c.request);
        EXPECT_TRUE(client.closedByPeer(5s)) << c.name;
    }
    // The server still serves.
    Client after(port);
    ASSERT_TRUE(after.send(options(5)));
    EXPECT_EQ(after.readResponses(1, 5s).size(), 1u);
}

TEST_F(RtspServer, SetupRepliesDecodedByPlistlibAndPlistutil)
{
    Client c(port);
    ASSERT_TRUE(c.send(setupBody(plistStreams(110))));
    auto responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    std::string body = bodyOf(responses[0]);
    EXPECT_EQ(headerValue(responses[0], "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(headerValue(responses[0], "Session"), "ABCFCBDD");
    EXPECT_EQ(runPython({"plist-decode", toHex({body.begin(), body.end()})}).output,
              "{\"streams\": [{\"dataPort\": 51030, \"type\": 110}]}");
    const std::string dir = makeTempDir();
    writeFile(dir + "/reply.bplist", body);
    const ToolResult xml = runTool({"/usr/bin/plistutil", "-i", dir + "/reply.bplist", "-o", "-"});
    ASSERT_EQ(xml.status, 0);
    // The match includes plistutil's own line break and tabs, so a change in its layout would fail
    // here too.
    EXPECT_NE(xml.output.find("<key>type</key>\n\t\t\t<integer>110</integer>"), std::string::npos)
        << xml.output;
    EXPECT_NE(xml.output.find("<key>dataPort</key>\n\t\t\t<integer>51030</integer>"), std::string::npos);
    auto events = calls.snapshot();
    EXPECT_NE(std::find(events.begin(), events.end(), "video_setup 127.0.0.1"), events.end());

    // Audio: a session with real ports; a second SETUP replaces the first session.
    for (int round = 0; round < 2; round++) {
        // Both rounds use the same connection. The second SETUP must end the first session before
        // the counts below are taken.
        ASSERT_TRUE(c.send(setupBody(plistStreams(96))));
        responses = c.readResponses(1, 5s);
        ASSERT_EQ(responses.size(), 1u);
        body = bodyOf(responses[0]);
        const std::string json = runPython({"plist-decode", toHex({body.begin(), body.end()})}).output;
        EXPECT_NE(json.find("\"type\": 96"), std::string::npos) << json;
        // The comma makes this match a whole zero followed by another key.
        EXPECT_EQ(json.find("\"controlPort\": 0,"), std::string::npos) << json;
        EXPECT_EQ(json.find("\"dataPort\": 0,"), std::string::npos) << json;
        EXPECT_EQ(headerValue(responses[0], "Session"), "ABCFCBDD");
    }
    events = calls.snapshot();
    // Two sessions were begun and one was replaced. The second is still open, so its audio_destroy
    // has not come yet.
    EXPECT_EQ(std::count(events.begin(), events.end(), "audio_init"), 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), "audio_destroy"), 1);

    // Plain text: no body, still the Session header.
    ASSERT_TRUE(c.send(setupBody("just some text")));
    responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(bodyOf(responses[0]).empty());
    EXPECT_EQ(headerValue(responses[0], "Session"), "ABCFCBDD");
}

TEST_F(RtspServer, ChallengeAnswerAndTeardown)
{
    Client c(port);
    ASSERT_TRUE(c.send("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nApple-Challenge: sWvqhlF8xL0YTa6eI0E/yA==\r\n\r\n"));
    auto responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(headerValue(responses[0], "Apple-Response").size(), 342u);
    // The answer to a challenge takes the place of the method list; the two do not come together.
    EXPECT_TRUE(headerValue(responses[0], "Public").empty());
    ASSERT_TRUE(c.send("OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nApple-Challenge: !!!!\r\n\r\n"));
    responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    // Looks at the raw text because an empty header and a missing one could not be told apart by
    // an empty value.
    EXPECT_NE(responses[0].find("Apple-Response: \r\n"), std::string::npos);

    const std::string bin = plistStreams(119);
    const std::string teardown =
        "TEARDOWN rtsp://x RTSP/1.0\r\nCSeq: 9\r\nContent-Length: " + std::to_string(bin.size()) +
        "\r\n\r\n" + bin;
    // Bytes behind a closing request are dropped.
    ASSERT_TRUE(c.send(teardown + options(10)));
    // Asks for two responses so that an answer to the trailing OPTIONS would be caught; the wait
    // runs its full 2 seconds when only one comes.
    responses = c.readResponses(2, 2s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(headerValue(responses[0], "Connection"), "close");
    EXPECT_TRUE(c.closedByPeer(3s));
    auto events = calls.snapshot();
    EXPECT_NE(std::find(events.begin(), events.end(), "video_exit_abnormal 127.0.0.1"), events.end());
    {
        std::lock_guard<std::mutex> l(calls.mutex);
        EXPECT_EQ(calls.abnormalUser, &g_user);
    }

    // Once the peer is no longer the chosen receiver, its type 119 does nothing.
    Client d(port);
    // The reply proves this client was let in before the allowed address changes below.
    ASSERT_TRUE(d.send(options(1)));
    ASSERT_EQ(d.readResponses(1, 5s).size(), 1u);
    {
        std::lock_guard<std::mutex> l(calls.mutex);
        calls.allowed = "10.9.9.9";
        calls.events.clear();
    }
    ASSERT_TRUE(d.send(teardown));
    // The request is still answered; only the callback must be missing. So the address is checked
    // again for the request and not just when the client connects.
    ASSERT_EQ(d.readResponses(1, 5s).size(), 1u);
    events = calls.snapshot();
    EXPECT_EQ(std::find(events.begin(), events.end(), "video_exit_abnormal 127.0.0.1"), events.end());
}

TEST_F(RtspServer, AnnounceLogsKeyMaterialOnlyAsPresentOrAbsent)
{
    // The key values are 23 and 11 characters long, the numbers the log has to show. There is no
    // fpaeskey line, so that one must be logged as absent.
    const std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 AppleLossless\r\n"
                            "a=rsaaeskey:U0VDUkVUS0VZTUFURVJJQUw\r\na=aesiv:SVZJVklWSVY\r\n";
    Client c(port);
    ASSERT_TRUE(
        c.send("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: " +
               std::to_string(sdp.size()) + "\r\n\r\n" + sdp));
    ASSERT_EQ(c.readResponses(1, 5s).size(), 1u);
    // A volume for the session made by ANNOUNCE is taken without complaint.
    const std::string volume = "volume: -200.5\r\n";
    ASSERT_TRUE(c.send("SET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 3\r\nContent-Type: text/parameters\r\n"
                       "Content-Length: " +
                       std::to_string(volume.size()) + "\r\n\r\n" + volume));
    ASSERT_EQ(c.readResponses(1, 5s).size(), 1u);
    std::vector<std::string> log;
    {
        std::lock_guard<std::mutex> l(g_logMutex);
        log = g_log;
    }
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("rtpmap: 96 AppleLossless"));
    EXPECT_TRUE(has("rsaaeskey: present (23 characters)"));
    EXPECT_TRUE(has("aesiv: present (11 characters)"));
    EXPECT_TRUE(has("fpaeskey: absent"));
    EXPECT_FALSE(has("RAOP not initialized at SET_PARAMETER"));
    for (const auto& line : log) {
        // Searches for the first 12 characters only, so a shortened print of the key is caught as
        // well.
        EXPECT_EQ(line.find("U0VDUkVUS0VZ"), std::string::npos) << line;
        EXPECT_EQ(line.find("SVZJVklWSVY"), std::string::npos) << line;
    }
}

TEST_F(RtspServer, PeerGoneAndSignalsDoNotEndTheServer)
{
    // The reply goes to a peer that already left: no SIGPIPE (it would end this process).
    for (int i = 0; i < 5; i++) {
        Client gone(port);
        // 900 * 1024 is 921600 bytes, below the 1 MiB cap, so the server takes the whole body and
        // tries to echo it. The client goes out of scope at the end of each round without reading.
        const std::string body(900 * 1024, 'z');
        gone.send("POST /auth-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
    }
    // Signals meant for the application never reach the receiver's threads.
    struct sigaction sa = {};
    struct sigaction old = {};
    // The handler must exist, since SIGUSR1 ends a process by default. SA_RESTART is not set, so a
    // blocking call in a thread that got the signal would fail with EINTR.
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR1, &sa, &old);
    for (int i = 0; i < 50; i++) {
        // The signal goes to the process, and the kernel may hand it to whichever thread does not
        // block it. Fifty tries give a wrongly open thread many chances.
        kill(getpid(), SIGUSR1);
        std::this_thread::sleep_for(2ms);
    }
    sigaction(SIGUSR1, &old, nullptr);
    Client after(port);
    ASSERT_TRUE(after.send(options(2)));
    EXPECT_EQ(after.readResponses(1, 5s).size(), 1u);
}

TEST_F(RtspServer, OutOfDescriptorsTheServerWaitsAndGoesOn)
{
    Client c(port, {}, 400ms);
    ASSERT_TRUE(c.send(options(2)));
    const auto responses = c.readResponses(1, 5s);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(headerValue(responses[0], "CSeq"), "2");
    std::vector<std::string> log;
    {
        std::lock_guard<std::mutex> l(g_logMutex);
        log = g_log;
    }
    // Error 24 is EMFILE on Linux. Without this line in the log the test could pass although
    // accept never failed.
    EXPECT_NE(std::find(log.begin(), log.end(), "Raop Accept socket error 24, still serving"), log.end());
}

// There is no fixture here and g_calls is null, so the audio callbacks must not run in this test.
TEST(RtspService, NotMadeWithoutTheRequiredAudioCallbacksOrKey)
{
    raop_callbacks_t cbs{};
    cbs.audio_init = onAudioInit;
    cbs.audio_destroy = onAudioDestroy;
    EXPECT_EQ(raop_init(48, &cbs, testKeyPem().c_str(), nullptr), nullptr);
    cbs.audio_process = onAudioProcess;
    EXPECT_EQ(raop_init(48, &cbs, "not a key", nullptr), nullptr);
    // The first argument is refused at 100 and accepted at 99 below, which pins the upper limit.
    EXPECT_EQ(raop_init(100, &cbs, testKeyPem().c_str(), nullptr), nullptr);
    raop_t* raop = raop_init(99, &cbs, testKeyPem().c_str(), nullptr);
    ASSERT_NE(raop, nullptr);
    unsigned short port = 0;
    const char hw[7] = {};
    // A hardware address of 7 bytes is refused, while the fixture's 6 are taken. The object still
    // has to be destroyed after the failed start.
    EXPECT_EQ(raop_start(raop, &port, hw, 7), -1);
    raop_destroy(raop);
}
