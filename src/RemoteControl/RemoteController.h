#pragma once

#include "Platform/AsyncSocket.h"
#include "RemoteControl/RemoteEventProcessor.h"

#include <QString>
#include <functional>
#include <memory>
#include <string>

class RemoteEventSink;

// Reverse control of one cast: reads the receiver's records on TCP 52020 and acts on them.
// Main thread only.
class RemoteController : public AsyncSocketDelegate
{
public:
    static constexpr uint16_t kPort = 52020;
    static constexpr double kConnectTimeout = 6.0;

    struct Options
    {
        // The cast shows the virtual extended display.
        bool castExtendDisplay = false;
        // Where the actions go (the X session when null).
        std::unique_ptr<RemoteEventSink> sink;
        // The virtual display's id for the default sink.
        std::function<uint32_t()> virtualDisplayId;
        std::function<bool()> isPaused;
        // Whether synthetic input is allowed (the Accessibility check).
        std::function<bool()> isTrusted;
        // Shows the permission window (title, text, open button identifier).
        std::function<void(const QString&, const QString&, const QString&)> showPermissionWindow;
        uint16_t port = kPort;
    };

    // host: the receiver's dotted IPv4 address. The options default to the process-wide state.
    explicit RemoteController(std::string host);
    RemoteController(std::string host, Options options);
    ~RemoteController() override;
    RemoteController(const RemoteController&) = delete;
    RemoteController& operator=(const RemoteController&) = delete;

    void startController();
    void stopController();

    void socketDidConnect(AsyncSocket& sock, const std::string& host, uint16_t port) override;
    void socketDidRead(AsyncSocket& sock, const std::vector<uint8_t>& data, long tag) override;
    void socketDidDisconnect(AsyncSocket& sock, const SocketError& error) override;

    bool hasAskedPermission() const { return hasAskedPermission_; }
    const RemoteEventProcessor& processor() const { return *processor_; }

private:
    void checkPermission();

    const std::string host_;
    Options options_;
    std::shared_ptr<AsyncSocket> remoteSocket_;
    std::unique_ptr<RemoteEventProcessor> processor_;
    bool isFirstTime_ = false;
    bool hasAskedPermission_ = false;
};
