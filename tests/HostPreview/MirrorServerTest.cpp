// The mirror-stream server and the whole receiver service on loopback.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airtune_service.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/tcpserver.h"
#include "ReceiverTestTools.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace receivertest;
using namespace std::chrono_literals;

namespace {

// Drives the mirror-stream server alone, and then the service that contains it, through real TCP
// connections on loopback. A Client sends packets made by mirrorPacket(), the server asks allow()
// about the sender's address, and onFrame() records each frame in the Frames object that g_frames
// points to. The frames arrive while the test thread sleeps in waitFrames(), so that object is
// guarded by its mutex. g_frames must be set before a server starts and cleared only after it has
// been stopped.
struct Frames
{
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> got; // flag, length
    std::vector<std::string> peers;
    std::string allowed = "127.0.0.1";
};
Frames* g_frames = nullptr;

void onFrame(const unsigned char*, uint32_t len, uint32_t flag, void*, const char* peer)
{
    std::lock_guard<std::mutex> l(g_frames->mutex);
    g_frames->got.emplace_back(flag, len);
    g_frames->peers.emplace_back(peer);
}

void onAbnormal(const char*, void*) {}

// Compares the text of the address with the one allowed; 0 turns the sender away.
int allow(void*, const char* peer)
{
    std::lock_guard<std::mutex> l(g_frames->mutex);
    return g_frames->allowed == peer;
}

// Like the stream handler expects it: length and type little-endian in a cleared 128-byte header.
// 3000 is 0x0BB8 and is stored as B8 0B 00 00.
std::string mirrorPacket(uint32_t length, uint16_t type)
{
    std::string p(128 + length, 'x');
    std::memset(&p[0], 0, 128);
    p[0] = static_cast<char>(length & 0xff);
    p[1] = static_cast<char>((length >> 8) & 0xff);
    p[2] = static_cast<char>((length >> 16) & 0xff);
    p[3] = static_cast<char>(length >> 24);
    p[4] = static_cast<char>(type & 0xff);
    p[5] = static_cast<char>(type >> 8);
    return p;
}

size_t frameCount(Frames& f)
{
    std::lock_guard<std::mutex> l(f.mutex);
    return f.got.size();
}

// Polls for up to 300 * 10 ms, about 3 seconds, and asks for exactly n at the end, so a surplus
// frame fails too. The count is never reset, so n is the total since the Frames object was made.
bool waitFrames(Frames& f, size_t n)
{
    for (int i = 0; i < 300 && frameCount(f) < n; i++) {
        std::this_thread::sleep_for(10ms);
    }
    return frameCount(f) == n;
}

// Tries a real connection, so on a running server it would count as a new sender; the tests call
// it only after stopping.
bool portListens(uint16_t port)
{
    Client c(port);
    return c.connected();
}

} // namespace

TEST(MirrorStreamServer, OneSenderAtATimeFromTheChosenAddressOnly)
{
    Frames frames;
    g_frames = &frames;
    int user = 0;
    airplay_mirror_handler_t* handler = airplay_mirror_handler_init(&user, onFrame);
    // With port 0 the system picks a free one, which is why the port is asked for after the start.
    tcpserver_t* server = tcpserver_init(0, handler);
    tcpserver_set_peer_filter(server, allow, nullptr);
    ASSERT_EQ(tcpserver_start(server), 0);
    const uint16_t port = tcpserver_get_port(server);
    ASSERT_NE(port, 0);

    Client first(port);
    // Two packets in one send must still come out as two frames.
    ASSERT_TRUE(first.send(mirrorPacket(20, 0x0100) + mirrorPacket(3000, 0x0101)));
    ASSERT_TRUE(waitFrames(frames, 2));

    // A stranger is closed at once and the sender keeps streaming.
    Client stranger(port, "127.0.0.2");
    EXPECT_TRUE(stranger.closedByPeer(3s));
    ASSERT_TRUE(first.send(mirrorPacket(10, 0x0101)));
    ASSERT_TRUE(waitFrames(frames, 3));

    // Half a packet, then a new sender: the half packet is gone, the first sender closed.
    ASSERT_TRUE(first.send(mirrorPacket(500, 0x0101).substr(0, 300)));
    // Lets the server read the 300 bytes first; otherwise the new sender might arrive before there
    // is half a packet to discard.
    std::this_thread::sleep_for(100ms);
    Client second(port);
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(first.closedByPeer(3s));
    // The first sender's packet was 628 bytes long and still lacked 328. Had its beginning been
    // kept, these 168 bytes would have been swallowed as its payload and no fourth frame would
    // appear.
    ASSERT_TRUE(second.send(mirrorPacket(40, 0x0101)));
    ASSERT_TRUE(waitFrames(frames, 4));
    {
        std::lock_guard<std::mutex> l(frames.mutex);
        EXPECT_EQ(frames.got.back(), std::make_pair(1u, 40u));
        EXPECT_EQ(frames.peers.back(), "127.0.0.1");
    }
    // The server is stopped and destroyed before the handler it was given, and g_frames is cleared
    // last because the callback uses it.
    tcpserver_stop(server);
    EXPECT_FALSE(portListens(port));
    tcpserver_destroy(server);
    airplay_mirror_handler_destroy(handler);
    g_frames = nullptr;
}

TEST(MirrorStreamServer, OutOfDescriptorsTheServerWaitsAndGoesOn)
{
    Frames frames;
    g_frames = &frames;
    int user = 0;
    airplay_mirror_handler_t* handler = airplay_mirror_handler_init(&user, onFrame);
    tcpserver_t* server = tcpserver_init(0, handler);
    tcpserver_set_peer_filter(server, allow, nullptr);
    ASSERT_EQ(tcpserver_start(server), 0);
    const uint16_t port = tcpserver_get_port(server);

    testing::internal::CaptureStdout();
    {
        Client sender(port, {}, 400ms);
        ASSERT_TRUE(sender.send(mirrorPacket(30, 0x0101)));
        EXPECT_TRUE(waitFrames(frames, 1));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // 24 is EMFILE on Linux, too many open files. The message proves that accept really failed, so
    // the frame received above came through after the shortage.
    EXPECT_NE(out.find("tcpserver accept error 24, still serving"), std::string::npos) << out;
    // A further connection shows that the server still accepts after the error, not just that it
    // served the waiting one.
    Client next(port);
    ASSERT_TRUE(next.send(mirrorPacket(31, 0x0101)));
    EXPECT_TRUE(waitFrames(frames, 2));

    tcpserver_stop(server);
    tcpserver_destroy(server);
    airplay_mirror_handler_destroy(handler);
    g_frames = nullptr;
}

TEST(ReceiverService, StartsOnBothPortsAndRestarts)
{
    testKeyPem(); // key folder for the service
    Frames frames;
    g_frames = &frames;
    int user = 0;
    // Free ports here: 51040 and 51030 themselves are checked inside the end-to-end namespaces,
    // where no other test's listener can be in the way.
    airtune_service_set_ports(0, 0);
    // The second round repeats everything with a new service but the same Frames and user pointer.
    for (int round = 0; round < 2; round++) {
        testing::internal::CaptureStdout();
        airtune_service* service = airtune_service_init(&user, onFrame, onAbnormal, allow);
        const int started = airtune_service_start(service);
        // Fetched before any assertion, so that normal output is restored and the text can be
        // shown with a failure.
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 0) << out;
        EXPECT_NE(out.find("AirTune init success."), std::string::npos) << out;
        EXPECT_NE(out.find("--[" + std::to_string(service->rtsp_port) + "] AirTune start success."),
                  std::string::npos)
            << out;
        // Copied because the service is destroyed before the ports are tried again below.
        const uint16_t rtspPort = service->rtsp_port;
        const uint16_t mirrorPort = service->mirror_port;
        ASSERT_NE(rtspPort, 0);
        ASSERT_NE(mirrorPort, 0);

        const ToolResult r = runTool({"/usr/bin/curl", "-s", "-i", "--max-time", "10", "-X", "OPTIONS",
                                      "rtsp://127.0.0.1:" + std::to_string(rtspPort) + "/"});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the very start, so the reply has to begin with
        // this status line.
        EXPECT_EQ(r.output.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << r.output;
        // curl numbers its RTSP requests from 1, and the reply must carry the number of the
        // request it answers.
        EXPECT_EQ(headerValue(r.output, "CSeq"), "1");
        EXPECT_FALSE(headerValue(r.output, "Public").empty());

        // The same user pointer receives the frames after the restart.
        Client mirror(mirrorPort);
        ASSERT_TRUE(mirror.send(mirrorPacket(64, 0x0101)));
        // Frames add up over the rounds: 1 in total after the first, 2 after the second.
        ASSERT_TRUE(waitFrames(frames, static_cast<size_t>(round + 1)));

        airtune_service_stop(service);
        airtune_service_destroy(service);
        EXPECT_FALSE(portListens(rtspPort));
        EXPECT_FALSE(portListens(mirrorPort));
    }
    // The ports are set without naming a service, so the usual ones are put back for whatever runs
    // later in this process.
    airtune_service_set_ports(AIRTUNE_RTSP_PORT, AIRTUNE_MIRROR_PORT);
    g_frames = nullptr;
}

TEST(ReceiverService, FailedMirrorServerIsReportedAsFailure)
{
    testKeyPem();
    // Hold a port so the mirror-stream server cannot listen on it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then writes the chosen
    // port into the same structure.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof(sin);
    getsockname(holder, reinterpret_cast<sockaddr*>(&sin), &len);
    // Only the mirror port is taken. The RTSP side can have a free port, so the failure has to
    // come from the mirror server.
    airtune_service_set_ports(0, ntohs(sin.sin_port));

    Frames frames;
    g_frames = &frames;
    int user = 0;
    testing::internal::CaptureStdout();
    airtune_service* service = airtune_service_init(&user, onFrame, onAbnormal, allow);
    const int started = airtune_service_start(service);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, -1);
    EXPECT_NE(out.find("AirTune start failed."), std::string::npos) << out;
    // A start that fails halfway must not have announced success either.
    EXPECT_EQ(out.find("AirTune start success."), std::string::npos) << out;
    // Stop and destroy are called after a failed start as well, to release whatever had already
    // been set up.
    airtune_service_stop(service);
    airtune_service_destroy(service);
    close(holder);
    airtune_service_set_ports(AIRTUNE_RTSP_PORT, AIRTUNE_MIRROR_PORT);
    g_frames = nullptr;
}
