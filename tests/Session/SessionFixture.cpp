#include "SessionFixture.h"

#include "Audio/AudioSession.h"
#include "CastView/ReconnectingWindowController.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "Rtsp/RTSPClient.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sessiontest {

SilentPeer::SilentPeer()
{
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* sock = server_.nextPendingConnection()) {
            auto data = std::make_shared<QByteArray>();
            const bool answers = answerFrom_ >= 0 && int(received_.size()) >= answerFrom_;
            received_.push_back(data);
            QObject::connect(sock, &QTcpSocket::readyRead, [this, sock, data, answers] {
                const bool first = data->isEmpty();
                data->append(sock->readAll());
                if (answers && first)
                    sock->write(answer_);
            });
        }
    });
}

QByteArray SilentPeer::received(int index) const
{
    return index < connections() ? *received_[index] : QByteArray();
}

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
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 0) != 0)
        return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(c, F_SETFL, O_NONBLOCK);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), len);
        fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

StalledPeer::~StalledPeer()
{
    for (int c : fillers_)
        ::close(c);
    if (listener_ >= 0)
        ::close(listener_);
}

void usePrivateDefaults()
{
    // Set before the first use of the user defaults in this process.
    static QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
}

bool waitFor(const std::function<bool()>& predicate, int ms)
{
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
    VorlixGlobal::setIsConnecting(true);
    VorlixGlobal::setIsRecasting(false);
    VorlixGlobal::setIsCasting(false);
    VorlixGlobal::setIsWaitingRoomState(false);
    VorlixGlobal::setIsHostPreview(false);
    VorlixGlobal::CreateSocket("127.0.0.1", controlPeer.port(), nullptr);

    const uint16_t port = stalled ? stalledPeer.port() : rtspPeer.port();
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
            o.makeAudioSession = [](const std::string&, int) { return std::unique_ptr<AudioSession>(); };
            o.makeRemoteController = [](const std::string&) { return std::unique_ptr<RemoteController>(); };
            return std::make_unique<RTSPClient>(d.mHostIp(), std::move(o));
        });
    screen = std::make_unique<ConnectSucceedViewController>();
    window.setCentralWidget(screen->view());
    screen->setConnectSucceedDelegate(&list);
    waitFor([this] { return controlPeer.connections() == 1; }, 3000);
}

SessionFixture::~SessionFixture()
{
    // The attempt count is process-wide: leave none behind for the next test.
    if (VorlixGlobal::getIsRecasting())
        screen->reconnecting_cancelButtonClick();
    screen.reset();
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    ConnectSucceedViewController::setRtspClientFactory(nullptr);
    VorlixGlobal::CreateSocket("0.0.0.0.bad", 1, nullptr);
    VorlixGlobal::setChoseDevice(nullptr);
    VorlixGlobal::setIsConnecting(false);
    testsupport::runMainLoopFor(std::chrono::milliseconds(50));
}

} // namespace sessiontest
