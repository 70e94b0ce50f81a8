/*
 * Runs the audio path from captured PCM to RTP packets on a loopback socket. The first tests put a
 * FakeCapture in the session: deliver hands PCM to the session's handler, the audio queue encodes
 * it, the main queue sends it, and UdpSink gathers the datagrams on its own thread. Tests must
 * therefore keep the main loop running while they wait for packets. The later tests use a private
 * sound server and an external player to exercise the real capture, alone and inside a session.
 */
#include "Audio/AudioSession.h"

#include "Audio/AudioRtpPacket.h"
#include "Audio/PulseServer.h"
#include "Platform/AudioCapture.h"
#include "Platform/DispatchQueue.h"
#include "Platform/UserDefaults.h"
#include "support/MainLoop.h"

#include <QProcess>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The user defaults of this test binary live in a folder of its own, set before any test runs
// and removed when the process ends.
struct PrivateConfig
{
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array. On failure root stays empty, which operator bool reports and the destructor takes as
    // nothing to remove.
    PrivateConfig()
    {
        char tmpl[] = "/tmp/vorlix-audio-config-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root = tmpl;
        setenv("XDG_CONFIG_HOME", tmpl, 1);
    }
    ~PrivateConfig()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
    explicit operator bool() const { return !root.empty(); }
    std::string root;
} const privateConfig;

// A UDP socket on 127.0.0.1 that collects every datagram on its own thread.
class UdpSink
{
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
    // socket is bound before the thread starts, so datagrams sent early wait in its buffer.
    UdpSink()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        // Asks for 16 MiB to ride out bursts. The forced option needs a privilege, and the result
        // is ignored: without it the socket keeps its default buffer.
        int size = 16 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // A 50 ms receive timeout makes the loop look at stop_ again; on a silent socket the
        // destructor's join would otherwise wait for ever.
        timeval tv{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started in the constructor body, when mutex_ and packets_, declared after thread_,
        // already exist.
        thread_ = std::thread([this] {
            std::vector<uint8_t> buf(65536);
            while (!stop_) {
                const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
                // A timeout returns -1 and an empty datagram 0; neither is stored.
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    packets_.emplace_back(buf.begin(), buf.begin() + n);
                }
            }
        });
    }
    // The thread uses fd_ until join returns, so the descriptor is closed last.
    ~UdpSink()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, so a test can walk through it while the thread goes on
    // appending.
    std::vector<std::vector<uint8_t>> packets()
    {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    size_t count()
    {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> packets_;
};

// Reads bytes 2 and 3 in network order: 0x12 and 0x34 give 0x1234. The packet must hold at least
// four bytes.
uint16_t sequenceOf(const std::vector<uint8_t>& p)
{
    return static_cast<uint16_t>((p[2] << 8) | p[3]);
}

uint32_t timestampOf(const std::vector<uint8_t>& p)
{
    // Each shifted byte is widened to uint32_t first; promoted to int instead, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}

// Stands in for the sound server: the test hands it PCM.
class FakeCapture : public AudioCapture
{
public:
    explicit FakeCapture(Result result, std::atomic<bool>* stopped = nullptr)
        : result_(result), stopped_(stopped)
    {}
    // The handler is kept only for Started. After any other result isRunning stays false and
    // deliver does nothing.
    Result start(const std::string& uniqueId, PcmHandler handler) override
    {
        uniqueId_ = uniqueId;
        if (result_ == Result::Started)
            handler_ = std::move(handler);
        return result_;
    }
    void stop() override
    {
        // The hook runs while the handler is still set, so a test can look at the session at the
        // moment its capture is told to stop.
        if (onStop)
            onStop();
        handler_ = nullptr;
        if (stopped_)
            *stopped_ = true;
    }
    std::function<void()> onStop; // runs as stop() begins
    bool isRunning() const override { return static_cast<bool>(handler_); }
    // Calls the handler directly on the caller's thread.
    void deliver(const std::vector<uint8_t>& pcm)
    {
        if (handler_)
            handler_(pcm.data(), pcm.size());
    }
    std::string uniqueId_;

private:
    Result result_;
    // Not owned and may be null; a flag that is passed in must outlive the capture.
    std::atomic<bool>* stopped_;
    PcmHandler handler_;
};

// Makes interleaved 16-bit little-endian stereo with the same tone in both channels, four bytes a
// frame. A sample of -2 is stored as FE FF.
std::vector<uint8_t> sinePcm(size_t frames, double hz)
{
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const auto s =
            static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * hz * double(i) / 44100.0)));
        for (int ch = 0; ch < 2; ++ch) {
            pcm[i * 4 + ch * 2] = static_cast<uint8_t>(s & 0xFF);
            pcm[i * 4 + ch * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Waits until the audio queue has encoded what it was given and the main queue has sent it.
void drain()
{
    AudioSession::audioQueue().sync([] {});
    // Sends wait on the main queue, so the loop has to be run here before the count of received
    // packets means anything.
    testsupport::runMainLoopFor(50ms);
}

TEST(AudioSession, PacketsCarrySequenceTimestampAndSource)
{
    UdpSink receiver;
    auto capture = std::make_unique<FakeCapture>(AudioCapture::Result::Started);
    // The session takes ownership of the capture, so the pointer for feeding it is taken before
    // the move.
    FakeCapture* fake = capture.get();
    AudioSession session("127.0.0.1", receiver.port(), std::move(capture));
    session.start();
    EXPECT_EQ(fake->uniqueId_, "VorlixEngine:0");
    ASSERT_TRUE(session.hasEncoder());

    const uint32_t before = AudioRtpPacket::uptimeMilliseconds();
    // Half a second is 22050 frames or 88200 bytes, fed as 50 pieces of 1764 bytes, 10 ms each.
    // With 1920 bytes to an access unit that fills 45 chunks, so waiting for 40 packets leaves
    // room for the encoder's delay.
    const std::vector<uint8_t> pcm = sinePcm(44100 / 2, 1000);
    for (size_t off = 0; off < pcm.size(); off += 1764)
        fake->deliver(
            std::vector<uint8_t>(pcm.begin() + off, pcm.begin() + std::min(pcm.size(), off + 1764)));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return receiver.count() >= 40; }, 5s));
    drain();
    const uint32_t after = AudioRtpPacket::uptimeMilliseconds();

    const auto packets = receiver.packets();
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        ASSERT_GT(p.size(), 12u);
        EXPECT_LE(p.size(), 12u + 2036u);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1], 0x60);
        // Numbering starts at 0 and must match the order of arrival, so a lost, repeated or
        // swapped packet fails here.
        EXPECT_EQ(sequenceOf(p), i);
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.begin() + 12), (std::vector<uint8_t>{1, 0, 0, 0}));
        // Wall-clock milliseconds of the uptime clock, not sample counts.
        EXPECT_LE(static_cast<uint32_t>(timestampOf(p) - before), after - before);
    }
    session.stop();
}

TEST(AudioSession, PauseSendsNothingAndKeepsTheSequence)
{
    UdpSink receiver;
    auto capture = std::make_unique<FakeCapture>(AudioCapture::Result::Started);
    FakeCapture* fake = capture.get();
    AudioSession session("127.0.0.1", receiver.port(), std::move(capture));
    session.start();
    // 4800 frames are 19200 bytes, exactly ten chunks of 1920, so no partial chunk is carried into
    // the pause.
    const std::vector<uint8_t> pcm = sinePcm(4800, 1000);

    fake->deliver(pcm);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return receiver.count() >= 5; }, 5s));
    drain();
    // Taken after drain; a packet still on its way would otherwise look like one sent during the
    // pause.
    const size_t sent = receiver.count();

    session.setPauseCast(true);
    EXPECT_TRUE(session.pauseCast());
    for (int i = 0; i < 5; ++i)
        fake->deliver(pcm);
    drain();
    // Gives a packet sent by mistake time to arrive before the count is compared.
    testsupport::runMainLoopFor(200ms);
    EXPECT_EQ(receiver.count(), sent);

    // This call ends the pause, and the PCM delivered next must produce packets again.
    session.setPauseResumeMark(false);
    fake->deliver(pcm);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return receiver.count() > sent; }, 5s));
    // With numbering from 0, the packet at index sent must carry that number; a higher one would
    // mean that the paused sound had used up numbers.
    EXPECT_EQ(sequenceOf(receiver.packets()[sent]), sent);
}

TEST(AudioSession, SequenceWrapsAfter65535)
{
    UdpSink receiver;
    // The session is not started: access units go straight to RTPPackAndSend, so no encoding is
    // needed for 65537 packets.
    AudioSession session("127.0.0.1", receiver.port(),
                         std::make_unique<FakeCapture>(AudioCapture::Result::Started));
    const uint8_t au[3] = {1, 2, 3};
    const size_t total = 65537;
    // Sends in batches of 1000 and waits for each, so that the socket buffer need not hold them
    // all. The last batch starts at 65000 and has 537 packets.
    for (size_t i = 0; i < total; i += 1000) {
        for (size_t j = i; j < std::min(total, i + 1000); ++j)
            session.RTPPackAndSend(au, sizeof au);
        const size_t want = std::min(total, i + 1000);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return receiver.count() >= want; }, 10s)) << want;
    }
    const auto packets = receiver.packets();
    ASSERT_EQ(packets.size(), total);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(sequenceOf(packets[i]), static_cast<uint16_t>(i));
    EXPECT_EQ(sequenceOf(packets[65535]), 65535);
    EXPECT_EQ(sequenceOf(packets[65536]), 0);
    // An access unit over 2036 bytes is not sent.
    const std::vector<uint8_t> big(2037, 0);
    session.RTPPackAndSend(big.data(), big.size());
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(receiver.count(), total);
}

TEST(AudioSession, MissingDeviceLeavesTheCastWithoutSound)
{
    std::atomic<bool> stopped{false};
    AudioSession session("127.0.0.1", 9,
                         std::make_unique<FakeCapture>(AudioCapture::Result::DeviceNotFound, &stopped));
    session.start();
    EXPECT_FALSE(session.isCapturing());
    EXPECT_FALSE(session.hasEncoder());
    // Stop is also run with neither a capture nor an encoder in place.
    session.stop();
}

TEST(AudioSession, StopEndsTheCaptureBeforeTheEncoder)
{
    std::atomic<bool> stopped{false};
    auto capture = std::make_unique<FakeCapture>(AudioCapture::Result::Started, &stopped);
    FakeCapture* fake = capture.get();
    AudioSession session("127.0.0.1", 9, std::move(capture));
    session.start();
    ASSERT_TRUE(session.hasEncoder());
    // The order itself: when the capture is told to stop, the encoder is still open.
    std::optional<bool> encoderOpenAtCaptureStop;
    // The optional tells two failures apart: no value means the capture was not stopped, false
    // means the encoder had closed first.
    fake->onStop = [&] { encoderOpenAtCaptureStop = session.hasEncoder(); };
    // Work queued on the audio queue when stop comes is finished against an open encoder.
    const std::vector<uint8_t> pcm = sinePcm(44100, 1000);
    fake->deliver(pcm);
    session.stop();
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(encoderOpenAtCaptureStop.has_value()) << "the capture was stopped";
    EXPECT_TRUE(*encoderOpenAtCaptureStop) << "the capture stops before the encoder closes";
    EXPECT_FALSE(session.hasEncoder());
    fake->deliver(pcm); // a late buffer is dropped
    drain();
}

// ---- against a private PulseAudio ----

struct CapturedSound
{
    // Guards samples, which the handler appends to while the test reads them.
    std::mutex mutex;
    std::vector<int16_t> samples;
    std::atomic<int> callsAfterStop{0};
    std::atomic<bool> stopped{false};
};

// Returns the frequency with the most power in the band, or 0 for silence, because a power of zero
// does not exceed the starting value.
double dominantFrequency(const std::vector<int16_t>& interleaved)
{
    // Goertzel over the left channel for 900..1100 Hz in 1 Hz steps.
    std::vector<double> left;
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2)
        left.push_back(interleaved[i]);
    double best = 0, bestHz = 0;
    // For one second of sound, 44100 frames, each whole-number frequency fits a whole number of
    // cycles, so neighbouring steps separate well.
    for (int hz = 900; hz <= 1100; ++hz) {
        const double w = 2 * M_PI * hz / 44100.0;
        double s1 = 0, s2 = 0;
        for (double x : left) {
            const double s = x + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // Gives the squared magnitude from the last two states alone, without complex arithmetic.
        const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
        if (power > best) {
            best = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

TEST(AudioCapture, CapturesWhatIsPlayedIntoVorlixAudio)
{
    PulseServer pulse(true);
    ASSERT_TRUE(pulse.ready());
    const std::string wav = pulse.folder() + "/sine.wav";
    QProcess sox;
    // Twenty seconds of tone outlast the 15-second wait below, and half volume stays far above the
    // loudness threshold of 1000.
    sox.start("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", QString::fromStdString(wav),
                               "synth", "20", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(sox.waitForFinished(20000));
    QProcess player;
    player.start("/usr/bin/paplay", {"-d", "VorlixAudio", QString::fromStdString(wav)});
    ASSERT_TRUE(player.waitForStarted());

    CapturedSound sound;
    std::unique_ptr<AudioCapture> capture = AudioCapture::create();
    ASSERT_EQ(capture->start("VorlixEngine:0",
                             [&](const uint8_t* data, size_t length) {
                                 if (sound.stopped)
                                     ++sound.callsAfterStop;
                                 std::lock_guard lock(sound.mutex);
                                 // The length is in bytes, two to a sample.
                                 const size_t n = length / 2;
                                 const size_t at = sound.samples.size();
                                 sound.samples.resize(at + n);
                                 std::memcpy(sound.samples.data() + at, data, n * 2);
                             }),
              AudioCapture::Result::Started);
    EXPECT_TRUE(capture->isRunning());
    // A second of sound that is not silence: 44100 stereo frames, so the tail below is in bounds.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            std::lock_guard lock(sound.mutex);
            size_t loud = 0;
            for (int16_t s : sound.samples)
                loud += std::abs(s) > 1000;
            return loud > 44100 * 2;
        },
        15s));
    {
        std::lock_guard lock(sound.mutex);
        // Only the latest second is analysed, because a capture may begin with silence before the
        // player is heard.
        std::vector<int16_t> tail(sound.samples.end() - 44100 * 2, sound.samples.end());
        EXPECT_NEAR(dominantFrequency(tail), 1000, 5);
    }

    // Stopping while the sink is suspended still returns, and nothing is delivered after it.
    ASSERT_EQ(QProcess::execute("/usr/bin/pactl", {"suspend-sink", "VorlixAudio", "1"}), 0);
    capture->stop();
    // Set after stop has returned, so the handler counts only calls that come later than that.
    sound.stopped = true;
    EXPECT_FALSE(capture->isRunning());
    testsupport::runMainLoopFor(100ms);
    EXPECT_EQ(sound.callsAfterStop, 0);

    // A start against the suspended sink works and stops as well.
    EXPECT_EQ(capture->start("VorlixEngine:0", [](const uint8_t*, size_t) {}), AudioCapture::Result::Started);
    capture->stop();
    // Ends the player without waiting for the rest of the file, which a suspended sink may hold
    // up.
    player.kill();
    player.waitForFinished();
}

TEST(AudioCapture, SourceRemovedDuringTheCapture)
{
    PulseServer pulse(true);
    ASSERT_TRUE(pulse.ready());
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::unique_ptr<AudioCapture> capture = AudioCapture::create();
    ASSERT_EQ(capture->start("VorlixEngine:0",
                             [&](const uint8_t*, size_t) {
                                 if (stopped)
                                     ++late;
                             }),
              AudioCapture::Result::Started);
    // Takes the sink, and with it the monitor source being recorded, away from under the running
    // capture; stop must still return.
    ASSERT_EQ(QProcess::execute("/usr/bin/pactl", {"unload-module", "module-null-sink"}), 0);
    testsupport::runMainLoopFor(200ms);
    capture->stop();
    stopped = true;
    testsupport::runMainLoopFor(50ms);
    EXPECT_EQ(late, 0);
    EXPECT_FALSE(capture->isRunning());
}

TEST(AudioCapture, MissingDeviceOrServer)
{
    // This test writes user defaults, which without the private folder would land in the user's
    // own settings.
    ASSERT_TRUE(privateConfig);
    {
        PulseServer pulse(false);
        ASSERT_TRUE(pulse.ready());
        EXPECT_EQ(AudioCapture::create()->start("VorlixEngine:0", [](const uint8_t*, size_t) {}),
                  AudioCapture::Result::DeviceNotFound);
        EXPECT_EQ(AudioCapture::create()->start("Other:1", [](const uint8_t*, size_t) {}),
                  AudioCapture::Result::DeviceNotFound);
        // The setting names another source for the engine's device.
        UserDefaults::standard().setString("VorlixEngineSourceName", "Speakers.monitor");
        EXPECT_EQ(AudioCapture::sourceNameForUniqueId("VorlixEngine:0"), "Speakers.monitor");
        std::unique_ptr<AudioCapture> other = AudioCapture::create();
        EXPECT_EQ(other->start("VorlixEngine:0", [](const uint8_t*, size_t) {}),
                  AudioCapture::Result::Started);
        other->stop();
        // The defaults are shared by the whole process, so the override is removed before the
        // default name is checked and the session started.
        UserDefaults::standard().remove("VorlixEngineSourceName");
        EXPECT_EQ(AudioCapture::sourceNameForUniqueId("VorlixEngine:0"), "VorlixAudio.monitor");
        // The whole session: no capture, no encoder, and the cast is not told.
        AudioSession session("127.0.0.1", 9);
        // Built without a capture argument, the session uses the real one, which finds no device
        // on this server.
        session.start();
        EXPECT_FALSE(session.isCapturing());
        EXPECT_FALSE(session.hasEncoder());
        session.stop();
    }
    // Set once the private server's scope has ended; the path names no socket, so connecting fails
    // before any device is looked up.
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    EXPECT_EQ(AudioCapture::create()->start("VorlixEngine:0", [](const uint8_t*, size_t) {}),
              AudioCapture::Result::ServerUnavailable);
    unsetenv("PULSE_SERVER");
}

TEST(AudioCapture, SessionSendsTheCapturedSound)
{
    PulseServer pulse(true);
    ASSERT_TRUE(pulse.ready());
    const std::string wav = pulse.folder() + "/sine.wav";
    ASSERT_EQ(QProcess::execute("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", "-b", "16",
                                                 QString::fromStdString(wav), "synth", "10", "sine", "1000"}),
              0);
    QProcess player;
    player.start("/usr/bin/paplay", {"-d", "VorlixAudio", QString::fromStdString(wav)});
    ASSERT_TRUE(player.waitForStarted());
    UdpSink receiver;
    AudioSession session("127.0.0.1", receiver.port());
    session.start();
    EXPECT_TRUE(session.isCapturing());
    // A hundred packets of 480 frames are 48000 frames, a little over one second of sound.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return receiver.count() >= 100; }, 15s));
    session.stop();
    player.kill();
    player.waitForFinished();
}

} // namespace
