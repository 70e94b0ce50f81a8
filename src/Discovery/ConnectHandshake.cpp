/*
 * Carries one attempt to reach a receiver, from a typed address, a PIN or a listed device, to
 * acceptance or a failure window. For an address or PIN it asks for the server information; the
 * name line of the answer completes the chosen device and leads to connectCheck, which sorts out
 * the receiver's kind, and often on to passwordDecision. Answers and errors come in through the
 * socket callbacks, and timers cover answers that stay away. Much of the state is shared through
 * VorlixGlobal, and a cancel is a flag that later steps test.
 */
#include "Discovery/ConnectHandshake.h"

#include "Discovery/ControlAnswer.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"

namespace {

// Bits of the feature mask a receiver reports. The second works by its absence: a mask without it
// counts as a TV, so 0x40 is a TV and 0x140 is not.
constexpr int64_t kPasswordBit = 0x40;
constexpr int64_t kNotTvBit = 0x100;
constexpr int64_t kWindowsBit = 0x200;
constexpr int64_t kMorvaBit = 0x1000000;
const char* const kGetServerInfo = "getServerInfo\r\n1\r\n\r\n";

bool isNameless(const std::string& name)
{
    // A single space counts as no name too.
    return name.empty() || name == " ";
}

bool isTVversion(int64_t features)
{
    VLOG_DEBUG("isTVversion feature:{}", features);
    return (features & kNotTvBit) == 0;
}

bool isWindowsVersion(int64_t features)
{
    VLOG_DEBUG("isWindowsVersion feature:{}", features);
    return (features & kWindowsBit) != 0;
}

} // namespace

ConnectHandshake::ConnectHandshake(Screen screen, ConnectHandshakeUi& ui) : screen_(screen), ui_(ui)
{
    pinCode_.initMaxComb();
}

ConnectHandshake::~ConnectHandshake()
{
    *alive_ = false;
    // Timers and sockets would otherwise call back into a destroyed object. The delegate is
    // compared first, so a socket that has since been given to someone else keeps its new
    // delegate.
    if (nameTimer_)
        nameTimer_->invalidate();
    if (passwordTimer_)
        passwordTimer_->invalidate();
    if (handshakeSocket_ && handshakeSocket_->delegate() == this)
        handshakeSocket_->setDelegate(nullptr);
    auto control = VorlixGlobal::getControlSocket();
    if (control && control->delegate() == this)
        control->setDelegate(nullptr);
}

// Turns a socket error into the number that handleError decides on. A close by the peer has no
// number and travels on as an empty value.
std::optional<int> ConnectHandshake::receiverErrorCode(const SocketError& error)
{
    switch (error.kind) {
    case SocketErrorKind::None:
    case SocketErrorKind::ClosedByPeer:
        return std::nullopt;
    case SocketErrorKind::ConnectTimeout:
        return 2;
    case SocketErrorKind::ReadTimeout:
        return 4;
    case SocketErrorKind::WriteTimeout:
        return 5;
    case SocketErrorKind::ConnectionReset:
        return 54;
    case SocketErrorKind::NotConnected:
        return 57;
    case SocketErrorKind::ConnectionRefused:
        return 61;
    case SocketErrorKind::ConnectionAborted:
        return 53;
    case SocketErrorKind::HostUnreachable:
        return 65;
    case SocketErrorKind::NetworkUnreachable:
        return 51;
    case SocketErrorKind::BrokenPipe:
        return 32;
    case SocketErrorKind::AddressInUse:
        return 48;
    case SocketErrorKind::InvalidAddress:
        return 49;
    case SocketErrorKind::Other:
        break;
    }
    // handleError has no branch of its own for 8, so such an error goes to its last step.
    return 8;
}

std::string ConnectHandshake::logPrefix() const
{
    return screen_ == Screen::DeviceList ? "show device view" : "search device view";
}

std::optional<std::string> ConnectHandshake::mineAddress() const
{
    // An address set on this object wins over the one looked up for the machine.
    if (mineAddress_)
        return *mineAddress_;
    return VorlixGlobal::getMineIPAddress();
}

void ConnectHandshake::resetStartFlags()
{
    // A cancel flag left over from an earlier attempt would stop the next one at its first check.
    ipDeviceHasPasw_ = false;
    isCancelConnectByIp_ = false;
    isCancelConnectByPin_ = false;
    isSocketConnectSucceed_ = false;
    isPassConnect_ = false;
}

// Opens a connection with this object as its delegate. The result can be null, so callers that
// write to it test it first. Only the device-list screen reports the failure here.
std::shared_ptr<AsyncSocket> ConnectHandshake::adjustSockConfig(const std::string& address)
{
    auto sock = VorlixGlobal::CreateSocket(address, controlPort_, this);
    if (!sock && screen_ == Screen::DeviceList)
        ui_.showTimeoutWindow();
    VorlixGlobal::auth();
    return sock;
}

void ConnectHandshake::sendGetServerInfo(const std::shared_ptr<AsyncSocket>& sock)
{
    sock->writeData(std::string(kGetServerInfo), -1, 0);
    // The read is queued right behind the request; the answer arrives in socketDidRead.
    sock->readData(-1, 0);
}

void ConnectHandshake::disconnect_8121Socket()
{
    if (!handshakeSocket_)
        return;
    // The live control connection carries the attempt's answers (the password check among
    // them): only a connection that has been replaced is dropped.
    if (handshakeSocket_ != VorlixGlobal::getControlSocket()) {
        // Writes already queued still go out. The delegate is cleared even on a closed socket, so
        // no late callback from it reaches the next attempt.
        if (handshakeSocket_->isConnected())
            handshakeSocket_->disconnectAfterWriting();
        handshakeSocket_->setDelegate(nullptr);
    }
    // Only this object's reference goes; a live control connection can still be had from
    // getControlSocket.
    handshakeSocket_.reset();
}

// Flag 1 marks the attempt as one by address. Flag 0 is what pinFallback passes: it leaves that
// mark alone and takes the receiver to have a password, so passwordDecision goes on to the
// password check whatever the feature bits say.
void ConnectHandshake::packIpConnect(const std::string& address, int connectByIpFlag)
{
    VLOG_INFO("{} connect by ip:{}", logPrefix(), address);
    if (screen_ == Screen::DeviceList)
        disconnect_8121Socket();
    ipDeviceHasPasw_ = false;
    isPassConnect_ = false;
    if (connectByIpFlag == 1)
        VorlixGlobal::setIsConnectByIp(true);
    // Tested before a socket is made. The by-address mark set above is cleared again on this path,
    // whether it ends in the failure window or in the cancel reset.
    if (!VorlixGlobal::isValidIPAddress(address)) {
        ipOrPinIsError();
        return;
    }
    handshakeSocket_ = adjustSockConfig(address);
    if (connectByIpFlag == 0)
        ipDeviceHasPasw_ = true;
    if (connectByIpFlag == 1)
        VorlixGlobal::checkIfPaswExist();
    // Only the address is known so far; the name and features are filled in by the Name line in
    // handleLine.
    chosenDevice_ = std::make_shared<Device>();
    chosenDevice_->setMHostIp(address);
    ui_.showConnectTip(screen_ == Screen::DeviceList ? "showDev_ByIpConnect" : "searchDev_ByIpConnect");
    if (handshakeSocket_) {
        sendGetServerInfo(handshakeSocket_);
        stopWhetherGetDeviceNameTimer();
        // The callback holds a weak pointer and so can tell that this object is gone before
        // touching it. If no name has come after 1.2 seconds, the attempt may go on without one.
        std::weak_ptr<bool> alive = alive_;
        nameTimer_ = Timer::scheduled(1.2, false, [this, alive] {
            if (!alive.expired())
                whetherGetDeviceName();
        });
    }
}

void ConnectHandshake::packPinConnect(const std::string& entry)
{
    isPassConnect_ = false;
    VorlixGlobal::setIsConnectByPin(true);
    // Only 6 digits or 8 letters make a PIN; anything else, and the unusable 0.0.0.0, is an error.
    const auto address = pinCode_.checkedPinToIP(entry, mineAddress());
    if (entry.size() == 6)
        VLOG_INFO("sixPinToIp:{}", address.value_or("(null)"));
    else if (entry.size() == 8)
        VLOG_INFO("eightPinToIp:{}", address.value_or("(null)"));
    if (!address) {
        ipOrPinIsError();
        return;
    }
    // Stored only once the PIN has proved usable. Its length matters later: handleError tries
    // pinFallback for 6 characters and not for 8.
    VorlixGlobal::setConnectPin(entry);
    handshakeSocket_ = adjustSockConfig(*address);
    VorlixGlobal::checkIfPaswExist();
    chosenDevice_ = std::make_shared<Device>();
    chosenDevice_->setMHostIp(*address);
    ui_.showConnectTip(screen_ == Screen::DeviceList ? "showDev_ByPinConnect" : "searchDev_ByPinConnect");
    isSocketConnectSucceed_ = false;
    if (handshakeSocket_)
        sendGetServerInfo(handshakeSocket_);
}

void ConnectHandshake::connectListedDevice(std::shared_ptr<Device> device)
{
    isPassConnect_ = false;
    // A null device leaves the earlier choice in place. A listed device is taken with the name and
    // features it carries, so the server information is not requested before connectCheck.
    if (!device)
        return;
    chosenDevice_ = std::move(device);
    VorlixGlobal::setTempChoseDevice(chosenDevice_);
    connectCheck();
}

// Runs when the name timer fires, and goes on only if the connection by address is up and the
// device still has no name. With the features set to 0 the password bit is clear, so on the search
// screen only ipDeviceHasPasw_ can still call for a password.
void ConnectHandshake::whetherGetDeviceName()
{
    if (isSocketConnectSucceed_ && VorlixGlobal::getIsConnectByIp() && chosenDevice_ &&
        chosenDevice_->mDevicename().empty()) {
        chosenDevice_->setMDevicename("");
        chosenDevice_->setMServer_features(0);
        connectCheck();
    }
}

void ConnectHandshake::stopWhetherGetDeviceNameTimer()
{
    if (!nameTimer_)
        return;
    nameTimer_->invalidate();
    nameTimer_.reset();
}

void ConnectHandshake::passwordSent()
{
    // The socket's own 6 s read time-out only starts once the reads queued before it are
    // answered; a receiver that leaves those unanswered must not leave the attempt hanging.
    passwordAnswerPending_ = true;
    // Only one wait runs at a time, so a password sent again gets its full 6 seconds.
    stopPasswordTimer();
    std::weak_ptr<bool> alive = alive_;
    // Common mode keeps this wait running where default-mode timers are held up, as they are while
    // a menu is open.
    passwordTimer_ = Timer::scheduled(
        6.0, false,
        [this, alive] {
            if (!alive.expired())
                passwordAnswerTimedOut();
        },
        Timer::Mode::Common);
}

void ConnectHandshake::stopPasswordTimer()
{
    if (!passwordTimer_)
        return;
    passwordTimer_->invalidate();
    passwordTimer_.reset();
}

void ConnectHandshake::passwordAnswerTimedOut()
{
    // The time-out means nothing if the answer has come, if no password check is under way, or if
    // the session is already being set up.
    if (!passwordAnswerPending_ || !isPassConnect_ || VorlixGlobal::getIsConnecting())
        return;
    VLOG_INFO("{} password answer time-out", logPrefix());
    handleError(4); // as the read time-out of the password check
}

// Sorts the chosen device by kind. It is reached from a listed device, from a Name answer and from
// the name timer, so it can run with or without a name. In both halves Windows is tested before
// TV: a mask of 0x200 lacks the not-TV bit and would otherwise be refused as a TV.
void ConnectHandshake::connectCheck()
{
    if (!chosenDevice_)
        return;
    const std::string address = chosenDevice_->mHostIp();
    if (screen_ == Screen::Search) {
        VorlixGlobal::setTempChoseDevice(chosenDevice_);
        VorlixGlobal::setIsSupportHostPreviewV2(chosenDevice_->mServer_features());
        adjustSockConfig(address);
        const int64_t features = chosenDevice_->mServer_features();
        // Tested before the kind, because a device without a name may have features 0, which would
        // read as a TV.
        if (isNameless(chosenDevice_->mDevicename())) {
            passwordDecision(false);
            return;
        }
        if (isWindowsVersion(features)) {
            VorlixGlobal::setIsWindowReceiver(true);
            passwordDecision(false);
            return;
        }
        if (isTVversion(features)) {
            ui_.closeConnectTip();
            // Set before the warning is run, so on this screen handleError drops the errors that
            // arrive from here on.
            VorlixGlobal::setIsTvVersion(true);
            ui_.runWarnWindowModal(
                Localized::text("Master_ForbidTv").arg(QString::fromStdString(chosenDevice_->mDevicename())),
                "cast_forbidTv");
            return;
        }
        VorlixGlobal::setIsTvVersion(false);
        VorlixGlobal::setIsWindowReceiver(false);
        passwordDecision(false);
        return;
    }

    adjustSockConfig(address);
    VorlixGlobal::setIsSupportHostPreviewV2(chosenDevice_->mServer_features());
    // A typed address may belong to a device already in the list. Its entry then replaces the bare
    // one, and the features read below are the listed ones.
    if (VorlixGlobal::getIsConnectByIp() && isNameless(chosenDevice_->mDevicename())) {
        if (auto listed = ui_.listedDevice(address))
            chosenDevice_ = listed;
    }
    VorlixGlobal::setTempChoseDevice(chosenDevice_);
    const int64_t features = chosenDevice_->mServer_features();
    if (isWindowsVersion(features)) {
        passwordDecision(true);
        return;
    }
    if (isTVversion(features)) {
        ui_.closeConnectTip();
        VorlixGlobal::setIsTvVersion(true);
        VLOG_INFO("masterControlWarnWindowController.window run modal");
        ui_.runWarnWindowModal(
            Localized::text("Master_ForbidTv").arg(QString::fromStdString(chosenDevice_->mDevicename())),
            "cast_forbidTv");
        return;
    }
    VorlixGlobal::setIsTvVersion(false);
    // A listed device with this bit has to tell its product type first. The attempt pauses here
    // and goes on in handleLine, where B2B leads to passwordDecision and B2C to a refusal.
    if (!VorlixGlobal::getIsConnectByPin() && !VorlixGlobal::getIsConnectByIp() &&
        (features & kMorvaBit) != 0) {
        handshakeSocket_ = VorlixGlobal::CreateSocket(address, controlPort_, this);
        if (!handshakeSocket_) {
            VLOG_INFO("MORVA ATV judge can't connect to 8121 port error!");
            return;
        }
        sendGetServerInfo(handshakeSocket_);
        return;
    }
    passwordDecision(false);
}

// Accepts the device at once or starts the password check. The mark passed in is used only on the
// device-list screen.
void ConnectHandshake::passwordDecision(bool windowsMark)
{
    if (!chosenDevice_)
        return;
    if (screen_ == Screen::DeviceList)
        VorlixGlobal::setIsWindowReceiver(windowsMark);
    // Either sign is enough to need a password: the flag set by an answer or by the PIN fallback,
    // or the feature bit. Features 0x140 contain 0x40, so they need one even with the flag clear.
    if (!ipDeviceHasPasw_ && (chosenDevice_->mServer_features() & kPasswordBit) == 0) {
        if (screen_ == Screen::DeviceList) {
            VorlixGlobal::setChoseDevice(chosenDevice_);
            ui_.clearEntryField();
            connectActionForConfirm();
        } else {
            acceptWithoutPassword();
        }
        return;
    }
    // Must be set before an answer can arrive, since handleLine ignores a Success line without it.
    isPassConnect_ = true;
    // With a PIN, the text in the entry field is itself sent as the password, so no window is
    // shown and the wait for the answer starts at once.
    if (VorlixGlobal::getIsConnectByPin()) {
        VorlixGlobal::checkPassword(ui_.entryFieldText());
        passwordSent();
    } else
        inputPswAndCheck();
    // Used up by this decision, so the next one does not inherit it.
    ipDeviceHasPasw_ = false;
}

// The last step on the search screen, taken also after a correct password. This is where a cancel
// made in the meantime takes effect: the attempt is reset and the receiver is not accepted.
void ConnectHandshake::acceptWithoutPassword()
{
    if (isCancelConnectByIp_ || isCancelConnectByPin_) {
        cancelConnect_resetValue();
        return;
    }
    ui_.closeConnectTip();
    VorlixGlobal::setChoseDevice(chosenDevice_);
    ui_.clearEntryField();
    ui_.acceptReceiver(VorlixGlobal::getIsConnectByIp());
    isCancelConnectByIp_ = false;
    isCancelConnectByPin_ = false;
}

void ConnectHandshake::inputPswAndCheck()
{
    if (isCancelConnectByIp_ || isCancelConnectByPin_) {
        cancelConnect_resetValue();
        return;
    }
    ui_.closeConnectTip();
    // Without a temporary device, the window is given an empty name.
    const auto temp = VorlixGlobal::getTempChoseDevice();
    ui_.showPasswordWindow(temp ? temp->mDevicename() : std::string());
}

// The last step on the device-list screen. The callers have already stored the chosen device; if
// the user has cancelled, the reset takes it back.
void ConnectHandshake::connectActionForConfirm()
{
    if (isCancelConnectByIp_ || isCancelConnectByPin_) {
        cancelConnect_resetValue();
        return;
    }
    ui_.closeConnectTip();
    isCancelConnectByIp_ = false;
    isCancelConnectByPin_ = false;
    VorlixGlobal::setTempChoseDevice(nullptr);
    // Set before the receiver is accepted. From here on socketDidDisconnect leaves errors alone
    // and a late password time-out does nothing.
    VorlixGlobal::setIsConnecting(true);
    ui_.acceptReceiver(VorlixGlobal::getIsConnectByIp());
}

// Ends the attempt with the failure window, or silently if the user has cancelled. Both ways clear
// the PIN and the by-PIN and by-address marks, which would otherwise steer the next attempt.
void ConnectHandshake::ipOrPinIsError()
{
    isPassConnect_ = false;
    if (isCancelConnectByIp_ || isCancelConnectByPin_) {
        cancelConnect_resetValue();
        return;
    }
    ui_.closeConnectTip();
    ui_.showFailureWindow("ipOrPinConnect", false);
    VorlixGlobal::setIsConnectByPin(false);
    VorlixGlobal::setConnectPin("");
    VorlixGlobal::setIsConnectByIp(false);
}

// Takes back what a cancelled attempt has stored, here and in VorlixGlobal. It clears the cancel
// flags as well, so a step that runs afterwards can no longer see that there was a cancel; callers
// return straight after it.
void ConnectHandshake::cancelConnect_resetValue()
{
    isCancelConnectByIp_ = false;
    isCancelConnectByPin_ = false;
    isPassConnect_ = false;
    VorlixGlobal::setChoseDevice(nullptr);
    VorlixGlobal::setTempChoseDevice(nullptr);
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
    VorlixGlobal::setConnectPin("");
    VorlixGlobal::setIsConnecting(false);
    ui_.hideEmptyInputTip();
    isSocketConnectSucceed_ = false;
    if (screen_ == Screen::DeviceList)
        ui_.resetOtherScreenSocketFlag();
}

// Only notes the cancel. Sockets and timers run on, and the next step that tests the flags does
// the reset.
void ConnectHandshake::cancelButtonClickOperator(bool byAddress)
{
    if (byAddress)
        isCancelConnectByIp_ = true;
    else
        isCancelConnectByPin_ = true;
}

void ConnectHandshake::socketDidConnect(AsyncSocket& /*sock*/, const std::string& /*host*/, uint16_t /*port*/)
{
    VLOG_INFO("{}", screen_ == Screen::DeviceList ? "showDeviceViewController_didConnectToHost"
                                                  : "searchDeviceViewController_didConnectToHost");
    // whetherGetDeviceName goes on only when this is set.
    isSocketConnectSucceed_ = true;
}

void ConnectHandshake::socketDidWrite(AsyncSocket& /*sock*/, long tag)
{
    VLOG_DEBUG("did write data with tag:{}", tag);
}

void ConnectHandshake::socketDidRead(AsyncSocket& /*sock*/, const std::vector<uint8_t>& data, long /*tag*/)
{
    const std::string text(data.begin(), data.end());
    VLOG_INFO("{}", text);
    bool skipRest = false;
    // One read can hold several answer lines. They are handled in order, and a line can stop the
    // rest through skipRest, as a cancelled password check does on the search screen.
    for (const auto& line : splitControlAnswer(data)) {
        VLOG_INFO("parserStr:<{}>", line);
        handleLine(line, skipRest);
        if (skipRest)
            break;
    }
}

void ConnectHandshake::handleLine(const std::string& line, bool& skipRest)
{
    switch (classifyControlAnswerLine(line)) {
    case ControlAnswerKind::None:
        return;
    case ControlAnswerKind::Success:
        // A success line that does not belong to a password check is ignored.
        if (!isPassConnect_)
            return;
        passwordAnswerPending_ = false;
        stopPasswordTimer();
        if (screen_ == Screen::DeviceList) {
            VorlixGlobal::setChoseDevice(chosenDevice_);
            ui_.clearEntryField();
            connectActionForConfirm();
        } else {
            if (isCancelConnectByIp_ || isCancelConnectByPin_) {
                cancelConnect_resetValue();
                skipRest = true;
                return;
            }
            acceptWithoutPassword();
        }
        isPassConnect_ = false;
        return;
    case ControlAnswerKind::Failed:
        // isPassConnect_ stays set after a wrong password, so the Success line for a second try is
        // still accepted.
        passwordAnswerPending_ = false;
        stopPasswordTimer();
        ui_.closeConnectTip();
        if (!isCancelConnectByPin_)
            ui_.showFailureWindow("pinCheckFail", true);
        return;
    case ControlAnswerKind::ConfiguredPassword:
        // Read by passwordDecision, so this line has to come before the Name line that sets the
        // decision going.
        ipDeviceHasPasw_ = true;
        return;
    case ControlAnswerKind::ProductType: {
        if (screen_ == Screen::Search)
            return;
        const auto productType = parseProductTypeLine(line);
        VLOG_INFO("Morva ATV productType = {}", productType.value_or("(null)"));
        if (productType && productType->find("B2B") != std::string::npos) {
            VorlixGlobal::setMorvaAtvVersion(2);
            // Only a listed device waits for its product type. By PIN or address the Name line
            // drives the attempt, and deciding here too would do it twice.
            if (VorlixGlobal::getConnectPin().empty() && !VorlixGlobal::getIsConnectByIp())
                passwordDecision(false);
        } else if (productType && productType->find("B2C") != std::string::npos) {
            VorlixGlobal::setMorvaAtvVersion(1);
            ui_.closeConnectTip();
            // Keeps the name timer from taking a refused receiver on to connectCheck.
            stopWhetherGetDeviceNameTimer();
            // Avoids opening a second warning over one that is already up.
            if (!ui_.isWarnWindowVisible()) {
                VLOG_INFO("socket didReadData masterControlWarnWindowController.window run modal");
                ui_.runWarnWindowModal(Localized::text("Master_ForbidTvB2C"), "cast_forbidTvB2C");
            }
        } else {
            VorlixGlobal::setMorvaAtvVersion(0);
            VLOG_INFO("Morva ATV productType parse error!");
        }
        return;
    }
    case ControlAnswerKind::Name: {
        // The name is here, so the timer must not start connectCheck a second time.
        stopWhetherGetDeviceNameTimer();
        const ServerIdentity identity = parseServerIdentityLine(line);
        if (screen_ == Screen::DeviceList)
            VLOG_INFO("ipBackDic:{}", line);
        if (!chosenDevice_)
            return;
        // A missing name is stored as an empty one, which isNameless recognises.
        chosenDevice_->setMDevicename(identity.name.value_or(std::string()));
        chosenDevice_->setMServer_features(identity.features);
        connectCheck();
        return;
    }
    }
}

// Tells callbacks of the present connection from those of one left behind. The shared control
// socket counts too, because connectCheck opens connections without keeping them in
// handshakeSocket_.
bool ConnectHandshake::isCurrentConnection(const AsyncSocket& sock) const
{
    if (handshakeSocket_ && handshakeSocket_.get() == &sock)
        return true;
    const auto control = VorlixGlobal::getControlSocket();
    return control && control.get() == &sock;
}

void ConnectHandshake::reconnect()
{
    if (!chosenDevice_)
        return;
    handshakeSocket_ = adjustSockConfig(chosenDevice_->mHostIp());
}

void ConnectHandshake::pinFallback()
{
    // The receiver is taken to be at .1 of this machine's own /24 network.
    std::string address;
    // Cuts the own address at its dots: a.b.c.d gives a.b.c.1. If it is unknown or has fewer than
    // three parts, the address stays empty and is left to the check in packIpConnect.
    if (const auto mine = mineAddress()) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = mine->find('.', start);
            parts.push_back(mine->substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (parts.size() >= 3)
            address = parts[0] + "." + parts[1] + "." + parts[2] + ".1";
    }
    if (!isCancelConnectByPin_)
        packIpConnect(address, 0);
    // With the PIN gone its length is no longer 6, so a time-out of the fallback itself ends in
    // ipOrPinIsError and does not start another fallback. The by-PIN mark stays, so the entry
    // field still supplies the password.
    VorlixGlobal::setConnectPin("");
}

void ConnectHandshake::socketDidDisconnect(AsyncSocket& sock, const SocketError& error)
{
    VLOG_INFO("{}",
              screen_ == Screen::DeviceList ? "showDeviceViewController_didDisConnectToHost" : "disconnect");
    // A late close of a replaced socket must not mark the present connection as down.
    if (isCurrentConnection(sock))
        isSocketConnectSucceed_ = false;
    if (error.kind == SocketErrorKind::None)
        return; // closed by ourselves
    const std::optional<int> code = receiverErrorCode(error);
    VLOG_INFO("socket error code:{} ({})", code.value_or(0), socketErrorKindName(error.kind));
    // A session that is up, or a connection the attempt has already left behind, is not the attempt's
    // business.
    if (VorlixGlobal::getIsConnecting() || !isCurrentConnection(sock)) {
        VLOG_INFO("{} ignores the error of a connection not in use", logPrefix());
        return;
    }
    // An error of kind None has returned above, so an empty code here means that the peer closed
    // the connection.
    handleError(code);
}

// Decides what a socket error, or the password time-out passed in as 4, means for the attempt: a
// fresh connection, the PIN fallback, a failure window or nothing. The special cases of the
// device-list screen come first; what they leave over is judged alike for both screens.
void ConnectHandshake::handleError(std::optional<int> code)
{
    if (code == 4) {
        passwordAnswerPending_ = false;
        stopPasswordTimer();
    }
    const bool byPin = VorlixGlobal::getIsConnectByPin();
    const bool byIp = VorlixGlobal::getIsConnectByIp();
    const bool sixDigitPin = VorlixGlobal::getConnectPin().size() == 6;

    if (screen_ == Screen::DeviceList) {
        if (code == 4) {
            // The password answer never came: the attempt fails visibly, on a fresh connection
            // so that re-entering the password can be sent.
            reconnect();
            if (isPassConnect_) {
                ui_.closeConnectTip();
                if (!isCancelConnectByPin_)
                    ui_.showFailureWindow("pinCheckFail", true);
            }
            return;
        }
        // The user has already had the TV warning, so a further failure window is left out.
        if (VorlixGlobal::getIsTvVersion())
            return;
        // A connect time-out while the password is being typed is mended quietly with a new
        // connection, and the window stays open.
        if (ui_.isPasswordWindowVisible() && code == 2) {
            reconnect();
            return;
        }
    } else {
        isSocketConnectSucceed_ = false;
        if (VorlixGlobal::getIsTvVersion())
            return;
    }
    // These codes end the attempt without a fallback, even for a six-digit PIN. The empty code
    // needs its own test, since it equals none of the numbers.
    if (code == 57 || code == 61 || !code || code == 54) {
        ipOrPinIsError();
        return;
    }
    if (code == 2) {
        // A connect time-out may mean that the address worked out from the PIN is wrong, so a
        // six-digit PIN gets a second try at the .1 address.
        if (byPin && sixDigitPin)
            pinFallback();
        else
            ipOrPinIsError();
        return;
    }
    // Reached by the remaining codes, such as 65 for an unreachable host. For a listed device
    // nothing is shown; a six-digit PIN gets the fallback, and an address or an eight-letter PIN
    // ends as an error.
    if (!byPin && !byIp)
        return;
    if (sixDigitPin)
        pinFallback();
    else
        ipOrPinIsError();
}
