/*
 * Builds the surroundings of one session screen on the loopback interface: peers that stand in for
 * the receiver and the process-wide settings that lead the screen to them. SilentPeer lives on the
 * Qt event loop and moves on only while that loop runs, for instance inside waitFor. StampedPeer
 * reads on a thread of its own and shares its records under a mutex. SessionFixture sets the
 * globals, the channel ports and the client factory before it creates the screen, and its
 * destructor destroys the screen before it takes them back.
 */
#include "SessionFixture.h"

#include "Audio/AudioSession.h"
#include "CastView/ReconnectingWindowController.h"
#include "Platform/Shell.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "Rtsp/RTSPClient.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sessiontest {

SilentPeer::SilentPeer()
{
    // Port 0 lets the system pick a free port, which port() then reports, so several peers can run
    // side by side.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* sock = server_.nextPendingConnection()) {
            auto data = std::make_shared<QByteArray>();
            // Taken before this connection is stored, so size() is its own 0-based index. After
            // answerFrom(1, ...) the first connection compares 0 >= 1 and stays silent, the second
            // 1 >= 1 and answers. The choice is fixed on accepting; a later answerFrom does not
            // change connections already open.
            const bool answers = answerFrom_ >= 0 && int(received_.size()) >= answerFrom_;
            received_.push_back(data);
            // Guarded pointers turn null when Qt deletes a socket, while the entry stays, so
            // indexes here and in received_ keep matching.
            sockets_.emplace_back(sock);
            QObject::connect(sock, &QTcpSocket::readyRead, [this, sock, data, answers] {
                // Must be read before the append, or the buffer would never be empty and no answer
                // would go out. The answer follows the first chunk, even if that is only part of a
                // request.
                const bool first = data->isEmpty();
                data->append(sock->readAll());
                if (answers && first)
                    sock->write(answer_);
            });
        }
    });
}

void SilentPeer::send(int index, const QByteArray& bytes)
{
    if (index < static_cast<int>(sockets_.size()) && sockets_[index])
        sockets_[index]->write(bytes);
}

// Empty both when there is no such connection and when it has sent nothing yet, so a test that
// cares must look at connections() as well.
QByteArray SilentPeer::received(int index) const
{
    return index < connections() ? *received_[index] : QByteArray();
}

// Joined connection by connection, not in order of arrival across them.
QByteArray SilentPeer::all() const
{
    QByteArray out;
    for (const auto& r : received_)
        out += *r;
    return out;
}

StalledPeer::StalledPeer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // On failure port_ stays 0 and no fillers are made.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 0) != 0)
        return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Takes up the accept queue, asked for with a backlog of 0, by connecting more sockets than it
    // holds. They are non-blocking because those that find no room would otherwise hang right
    // here.
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(c, F_SETFL, O_NONBLOCK);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), len);
        // Kept open for the life of the peer, since they are what occupies the queue.
        fillers_.push_back(c);
    }
    // The connects above return before their handshakes are done; the pause lets them settle
    // before the code under test tries its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

StalledPeer::~StalledPeer()
{
    for (int c : fillers_)
        ::close(c);
    if (listener_ >= 0)
        ::close(listener_);
}

StampedPeer::StampedPeer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Set on the listener, so that accepted connections stamp even their very first bytes.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    // The pipe must exist before the thread starts, as run() polls it. If any of these calls
    // fails, no thread is started and port_ stays 0.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::pipe(wake_) != 0)
        return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Last step, because run() reads listener_ and wake_ without the lock; neither changes after
    // this.
    thread_ = std::thread([this] { run(); });
}

StampedPeer::~StampedPeer()
{
    // The thread sleeps in poll without a timeout, so a byte through the pipe wakes it. Only after
    // the join may the descriptors be closed and connections_ be walked without the lock.
    if (thread_.joinable()) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (auto& [fd, bytes] : connections_)
        ::close(fd);
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

void StampedPeer::run()
{
    for (;;) {
        // Rebuilt each round with a fixed layout: 0 is the wake pipe, 1 the listener, and the
        // connections follow from 2.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            for (auto& [fd, bytes] : connections_)
                fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                // Not in fds yet, so it is first read in the next round.
                connections_.emplace_back(fd, std::string());
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            char control[256];
            iovec iov{buffer, sizeof(buffer)};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            // recvmsg rather than read, because the kernel hands over the receive time as control
            // data beside the bytes.
            const ssize_t n = ::recvmsg(fds[i].fd, &msg, 0);
            std::lock_guard lock(mutex_);
            // Looked up by descriptor, since an erase earlier in this round shifts the positions.
            // The entry is there because only this thread adds or removes any.
            auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [&](const auto& c) { return c.first == fds[i].fd; });
            // Closed or failed. The connection's bytes vanish from all(), but the copies in
            // stamps_ remain, so stampOf still finds them.
            if (n <= 0) {
                ::close(fds[i].fd);
                connections_.erase(it);
                continue;
            }
            int64_t stamp = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    // Copied out because the control buffer promises no alignment for a timespec.
                    std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                    stamp = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                }
            }
            it->second.append(buffer, static_cast<size_t>(n));
            // Stores everything the connection has sent so far, not just this chunk, so a text
            // split over two reads is found. After "ab" and "cd" the copies are "ab" and "abcd",
            // and "bc" gets the second stamp.
            stamps_.emplace_back(stamp, it->second);
        }
    }
}

int64_t StampedPeer::stampOf(const std::string& text) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [stamp, bytes] : stamps_)
        if (bytes.find(text) != std::string::npos)
            return stamp;
    return -1;
}

// Covers only connections that are still open.
std::string StampedPeer::all() const
{
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [fd, bytes] : connections_)
        out += bytes;
    return out;
}

// Empty lines are left out and an unfinished last line counts: "a\n\nb" gives a and b.
std::vector<std::string> linesOf(const QByteArray& bytes)
{
    std::vector<std::string> lines;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    return lines;
}

std::string pythonJson(const std::string& line)
{
    Shell::Options options;
    options.standardInput = line;
    options.mergeStderr = false;
    options.timeoutMs = 10000;
    const Shell::Result result = Shell::run({"/usr/bin/python3", "-c",
                                             "import json,sys\n"
                                             "d=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                             "print(';'.join('%s=%r' % (k, d[k]) for k in sorted(d)))"},
                                            options);
    // Python exits with an error when the line does not parse, which becomes the empty result.
    if (result.exitStatus != 0)
        return {};
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void usePrivateDefaults()
{
    // Set before the first use of the user defaults in this process.
    static QTemporaryDir config;
    // The directory is static, so each call names the same path and it lasts until the process
    // ends.
    setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
}

bool waitFor(const std::function<bool()>& predicate, int ms)
{
    // Runs the event loop instead of sleeping, because the silent peers accept and read only from
    // there.
    return testsupport::runMainLoopUntil(predicate, std::chrono::milliseconds(ms));
}

SessionFixture::SessionFixture(int64_t features, bool stalled, double connectTimeout, double setupTimeout)
{
    usePrivateDefaults();
    UserDefaults::standard().setString("VorlixMacClientName", "Session Mac");
    window.resize(400, 620);
    window.show();
    VorlixGlobal::setOnlyWindow(&window);
    auto device = std::make_shared<Device>();
    device->setMDevicename("Room 7");
    device->setMHostIp("127.0.0.1");
    device->setMServer_features(features);
    VorlixGlobal::setChoseDevice(device);
    // These flags belong to the whole process, so each is set outright and not assumed to be at
    // its default.
    VorlixGlobal::setIsConnecting(true);
    VorlixGlobal::setIsRecasting(false);
    VorlixGlobal::setIsCasting(false);
    VorlixGlobal::setIsWaitingRoomState(false);
    VorlixGlobal::setIsHostPreview(false);
    VorlixGlobal::CreateSocket("127.0.0.1", controlPeer.port(), nullptr);
    ConnectSucceedViewController::ChannelSettings channels;
    channels.controlPort = controlPeer.port();
    channels.masterControlPort = masterPeer.port();
    channels.directCastPort = directPeer.port();
    channels.heartbeatInterval = 3600.0; // the tests tick by hand
    ConnectSucceedViewController::setChannelSettings(channels);

    const uint16_t port = stalled ? stalledPeer.port() : rtspPeer.port();
    // Called for each new client. castSource is read at that moment, so a test can change it
    // between attempts, while the port and the timeouts are fixed now. The lambda holds this, so
    // the destructor has to remove it.
    ConnectSucceedViewController::setRtspClientFactory(
        [this, port, connectTimeout, setupTimeout](const Device& d) {
            ++clientsMade;
            RTSPClient::Options o;
            o.controlPort = port;
            o.videoPort = 1;
            o.connectTimeout = connectTimeout;
            o.setupTimeout = setupTimeout;
            o.cpuBrand = "Intel";
            o.castSourceType = castSource;
            // Both factories return null, so the clients get neither an audio session nor a remote
            // controller.
            o.makeAudioSession = [](const std::string&, int) { return std::unique_ptr<AudioSession>(); };
            o.makeRemoteController = [](const std::string&) { return std::unique_ptr<RemoteController>(); };
            return std::make_unique<RTSPClient>(d.mHostIp(), std::move(o));
        });
    // Created only now, when the device, the sockets, the channel ports and the factory are in
    // place.
    screen = std::make_unique<ConnectSucceedViewController>();
    window.setCentralWidget(screen->view());
    screen->setConnectSucceedDelegate(&list);
    // Lets the control connection arrive first, so tests can use index 0 of controlPeer from the
    // start.
    waitFor([this] { return controlPeer.connections() == 1; }, 3000);
}

SessionFixture::~SessionFixture()
{
    // The attempt count is process-wide: leave none behind for the next test.
    if (VorlixGlobal::getIsRecasting())
        screen->reconnecting_cancelButtonClick();
    // The screen goes first, while the settings it was made with still hold.
    screen.reset();
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    ConnectSucceedViewController::setRtspClientFactory(nullptr);
    ConnectSucceedViewController::setChannelSettings({});
    // Replaces the process-wide sockets, whose ports belong to peers about to be destroyed, using
    // an address that is no valid IPv4 address.
    VorlixGlobal::CreateSocket("0.0.0.0.bad", 1, nullptr);
    VorlixGlobal::createMasterConSocket("0.0.0.0.bad", 1, nullptr);
    VorlixGlobal::createDirectCastSocket("0.0.0.0.bad", 1, nullptr);
    VorlixGlobal::setChoseDevice(nullptr);
    VorlixGlobal::setIsConnecting(false);
    // Gives events still queued a chance to run while the window and the peers exist.
    testsupport::runMainLoopFor(std::chrono::milliseconds(50));
}

} // namespace sessiontest
