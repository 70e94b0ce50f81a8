#pragma once

#include "Platform/AsyncUdpSocket.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Device;
class Timer;

// Finds receivers: broadcasts the 50-byte probe to port 48689 every 4 s from a socket
// bound to local port 48689 and hands every reply, as a Device, to the search's block.
// Everything runs on the main thread.
class DevicesManager : public AsyncUdpSocketDelegate
{
public:
    using ReplyBlock = std::function<void(std::shared_ptr<Device>)>;

    static constexpr uint16_t kDiscoveryPort = 48689;
    static constexpr long kDiscoveryTag = 100;
    static constexpr double kProbeInterval = 4.0;

    // The shared instance (device list), made on first use.
    static DevicesManager& defaultManager();

    // Probes go to the broadcast address, port 48689, from local port 48689.
    DevicesManager();
    // Another target and local port (tests on loopback).
    DevicesManager(std::string probeHost, uint16_t probePort, uint16_t localPort);
    // Where managers made with the default constructor send their probes and which local
    // port they bind: tests point them at loopback before the first manager is made.
    static void setDefaultTarget(std::string probeHost, uint16_t probePort, uint16_t localPort);
    ~DevicesManager() override;
    DevicesManager(const DevicesManager&) = delete;
    DevicesManager& operator=(const DevicesManager&) = delete;

    void StartSearch(ReplyBlock block);
    void StopSearch();
    void sendSearchCMD();
    static std::vector<uint8_t> buildSearchDevicesMessage();

    // True when the socket holds local port 48689 (a second manager may not).
    bool boundToDiscoveryPort() const { return boundToPort_; }
    uint16_t localPort() const;
    std::size_t pendingProbeCount() const;

    void udpDidReceive(AsyncUdpSocket& sock, const std::vector<uint8_t>& data, const std::string& fromHost,
                       uint16_t fromPort) override;
    void udpDidNotSend(AsyncUdpSocket& sock, long tag, const SocketError& error) override;

private:
    void purgeFiredTimers();

    std::string probeHost_;
    uint16_t probePort_;
    std::shared_ptr<AsyncUdpSocket> udpSocket_;
    bool boundToPort_ = false;
    ReplyBlock mblock_;
    std::vector<std::unique_ptr<Timer>> pendingProbes_;
};
