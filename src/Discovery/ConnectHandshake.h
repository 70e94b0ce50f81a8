#pragma once

#include "Discovery/PinCode.h"
#include "Platform/AsyncSocket.h"

#include <QString>
#include <memory>
#include <optional>
#include <string>

class Device;
class Timer;

// What the handshake needs of the screen that runs it and of the shared windows.
class ConnectHandshakeUi
{
public:
    virtual ~ConnectHandshakeUi() = default;
    // The connect tip with its Cancel identifier ("showDev_ByIpConnect", ...), spinner running.
    virtual void showConnectTip(const std::string& cancelIdentifier) = 0;
    virtual void closeConnectTip() = 0;
    // The password window, titled with the receiver's name, its kept text cleared.
    virtual void showPasswordWindow(const std::string& receiverName) = 0;
    virtual bool isPasswordWindowVisible() const = 0;
    // The failure window with the re-enter identifier ("ipOrPinConnect" or "pinCheckFail").
    virtual void showFailureWindow(const std::string& reEnterIdentifier, bool hideTitle) = 0;
    virtual void showTimeoutWindow() = 0;
    virtual bool isWarnWindowVisible() const = 0;
    // The shared message window with the text and button identifier, run modally.
    virtual void runWarnWindowModal(const QString& text, const std::string& identifier) = 0;
    virtual void clearEntryField() = 0;
    virtual std::string entryFieldText() const = 0;
    virtual void hideEmptyInputTip() = 0;
    // A listed receiver at the address (device-list screen only).
    virtual std::shared_ptr<Device> listedDevice(const std::string& /*address*/) { return nullptr; }
    // The receiver was accepted: the list screen makes the session screen (search screen: posts
    // "connectActionForConfirm").
    virtual void acceptReceiver(bool byTypedAddress) = 0;
    // The search screen's flag is cleared too by the list screen's reset.
    virtual void resetOtherScreenSocketFlag() {}
};

// The connect handshake on the receiver's control port 8121 for one connect screen:
// identity, feature tests, Morva product type, password, then accept or failure.
class ConnectHandshake : public AsyncSocketDelegate
{
public:
    enum class Screen
    {
        DeviceList,
        Search
    };

    ConnectHandshake(Screen screen, ConnectHandshakeUi& ui);
    ~ConnectHandshake() override;
    ConnectHandshake(const ConnectHandshake&) = delete;
    ConnectHandshake& operator=(const ConnectHandshake&) = delete;

    // Starts.
    void packIpConnect(const std::string& address, int connectByIpFlag);
    void packPinConnect(const std::string& entry);
    // A listed receiver, a history-page receiver or the auto-connect: features already known.
    void connectListedDevice(std::shared_ptr<Device> device);
    void connectCheck();

    void inputPswAndCheck();
    void connectActionForConfirm();
    void ipOrPinIsError();
    void cancelConnect_resetValue();
    void cancelButtonClickOperator(bool byAddress);
    void whetherGetDeviceName();
    void stopWhetherGetDeviceNameTimer();
    // The password went out: an answer must come within 6 s, whatever reads wait before it.
    void passwordSent();
    // Drops the screen's own connection unless it is the live control connection.
    void disconnect_8121Socket();
    std::shared_ptr<AsyncSocket> adjustSockConfig(const std::string& address);

    void socketDidConnect(AsyncSocket& sock, const std::string& host, uint16_t port) override;
    void socketDidRead(AsyncSocket& sock, const std::vector<uint8_t>& data, long tag) override;
    void socketDidWrite(AsyncSocket& sock, long tag) override;
    void socketDidDisconnect(AsyncSocket& sock, const SocketError& error) override;

    // The receiver's error codes: 2 connect time-out, 4 read time-out, 5 write time-out, BSD
    // errno numbers for system errors; nullopt when the receiver closed the connection.
    static std::optional<int> receiverErrorCode(const SocketError& error);

    // For tests: the control port (8121) and this machine's address for the PIN fallback.
    void setControlPort(uint16_t port) { controlPort_ = port; }
    void setMineAddressForTesting(std::optional<std::string> address) { mineAddress_ = std::move(address); }

    const std::shared_ptr<Device>& chosenDevice() const { return chosenDevice_; }
    bool ipDeviceHasPasw() const { return ipDeviceHasPasw_; }
    bool isPassConnect() const { return isPassConnect_; }
    bool isSocketConnectSucceed() const { return isSocketConnectSucceed_; }
    void setIsSocketConnectSucceed(bool value) { isSocketConnectSucceed_ = value; }
    bool isCancelConnectByIp() const { return isCancelConnectByIp_; }
    bool isCancelConnectByPin() const { return isCancelConnectByPin_; }
    void resetStartFlags(); // the entry-field dispatch's first step
    const std::shared_ptr<AsyncSocket>& handshakeSocket() const { return handshakeSocket_; }
    Screen screen() const { return screen_; }

private:
    void sendGetServerInfo(const std::shared_ptr<AsyncSocket>& sock);
    void passwordDecision(bool windowsMark);
    void acceptWithoutPassword();
    void handleLine(const std::string& line, bool& skipRest);
    void pinFallback();
    void reconnect();
    void handleError(std::optional<int> code);
    void passwordAnswerTimedOut();
    void stopPasswordTimer();
    bool isCurrentConnection(const AsyncSocket& sock) const;
    std::string logPrefix() const;
    std::optional<std::string> mineAddress() const;

    Screen screen_;
    ConnectHandshakeUi& ui_;
    PinCode pinCode_;
    uint16_t controlPort_ = 8121;
    std::optional<std::optional<std::string>> mineAddress_;

    std::shared_ptr<Device> chosenDevice_;
    bool ipDeviceHasPasw_ = false;
    bool isPassConnect_ = false;
    bool isSocketConnectSucceed_ = false;
    bool isCancelConnectByIp_ = false;
    bool isCancelConnectByPin_ = false;
    std::unique_ptr<Timer> nameTimer_;
    std::unique_ptr<Timer> passwordTimer_;
    bool passwordAnswerPending_ = false;
    std::shared_ptr<AsyncSocket> handshakeSocket_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
