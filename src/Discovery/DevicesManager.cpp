#include "Discovery/DevicesManager.h"

#include "Discovery/DiscoveryReply.h"
#include "Discovery/UdpCommandMessage.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Toolbox/Device.h"

#include <algorithm>

DevicesManager& DevicesManager::defaultManager()
{
    // Made once on the main thread and kept for the process.
    static DevicesManager* shared = new DevicesManager();
    return *shared;
}

namespace {

struct DefaultTarget
{
    std::string host = "255.255.255.255";
    uint16_t probePort = DevicesManager::kDiscoveryPort;
    uint16_t localPort = DevicesManager::kDiscoveryPort;
};

DefaultTarget& defaultTarget()
{
    static DefaultTarget target;
    return target;
}

} // namespace

void DevicesManager::setDefaultTarget(std::string probeHost, uint16_t probePort, uint16_t localPort)
{
    defaultTarget() = DefaultTarget{std::move(probeHost), probePort, localPort};
}

DevicesManager::DevicesManager()
    : DevicesManager(defaultTarget().host, defaultTarget().probePort, defaultTarget().localPort)
{}

DevicesManager::DevicesManager(std::string probeHost, uint16_t probePort, uint16_t localPort)
    : probeHost_(std::move(probeHost)), probePort_(probePort)
{
    udpSocket_ = AsyncUdpSocket::create(this, nullptr);
    SocketError error;
    // Another manager may hold the port already; this one then listens on an ephemeral port,
    // where the replies to its own probes still arrive.
    boundToPort_ = udpSocket_->bind(localPort, &error);
    if (!boundToPort_) {
        VLOG_DEBUG("udp bind {} failed: {}", localPort, error.message);
        udpSocket_->bind(0, &error);
    }
    udpSocket_->beginReceiving(&error);
    udpSocket_->enableBroadcast(true, &error);
}

DevicesManager::~DevicesManager()
{
    for (auto& timer : pendingProbes_)
        timer->invalidate();
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
        udpSocket_->close();
    }
}

std::vector<uint8_t> DevicesManager::buildSearchDevicesMessage()
{
    const auto message = buildUdpCommandMessage(kUdpCommandFindDevices, "FindQuarnelix:");
    return {message.begin(), message.end()};
}

void DevicesManager::StartSearch(ReplyBlock block)
{
    mblock_ = std::move(block);
    sendSearchCMD();
}

void DevicesManager::StopSearch()
{
    for (auto& timer : pendingProbes_)
        timer->invalidate();
    purgeFiredTimers();
}

void DevicesManager::sendSearchCMD()
{
    udpSocket_->sendTo(buildSearchDevicesMessage(), probeHost_, probePort_, -1, kDiscoveryTag);
    // One more probe 4 s on, paused while a menu or modal window runs.
    pendingProbes_.push_back(Timer::scheduled(
        kProbeInterval, false, [this] { sendSearchCMD(); }, Timer::Mode::Default));
    purgeFiredTimers();
}

void DevicesManager::purgeFiredTimers()
{
    // Releasing a timer is safe even inside its own callback.
    pendingProbes_.erase(std::remove_if(pendingProbes_.begin(), pendingProbes_.end(),
                                        [](const std::unique_ptr<Timer>& t) { return !t->isValid(); }),
                         pendingProbes_.end());
}

uint16_t DevicesManager::localPort() const
{
    return udpSocket_ ? udpSocket_->localPort() : 0;
}

std::size_t DevicesManager::pendingProbeCount() const
{
    return static_cast<std::size_t>(
        std::count_if(pendingProbes_.begin(), pendingProbes_.end(),
                      [](const std::unique_ptr<Timer>& t) { return t->isValid(); }));
}

void DevicesManager::udpDidReceive(AsyncUdpSocket& /*sock*/, const std::vector<uint8_t>& data,
                                   const std::string& fromHost, uint16_t /*fromPort*/)
{
    auto device = parseDiscoveryReply(data, fromHost);
    if (!device || !mblock_)
        return;
    // Copy the block: it may replace itself (a new search) while it runs.
    const ReplyBlock block = mblock_;
    block(std::move(device));
}

void DevicesManager::udpDidNotSend(AsyncUdpSocket& /*sock*/, long tag, const SocketError& /*error*/)
{
    if (tag == kDiscoveryTag)
        VLOG_ERROR("send search device cmd failed \n");
}
