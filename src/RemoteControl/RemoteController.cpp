/*
 * Lets the receiver of a cast drive this machine: a TCP connection to the host delivers bytes, and
 * a RemoteEventProcessor turns them into calls on the sink. The constructor fills in the options
 * left empty, then builds the processor, then the socket. Reading is a chain, in which
 * startController asks for the first read and socketDidRead asks for the next one. After each read
 * the permission state is looked at, which can lead to one permission window per controller.
 */
#include "RemoteControl/RemoteController.h"

#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Permissions.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/XInputEventSink.h"
#include "Toolbox/GetPermissionWindowController.h"
#include "Toolbox/VorlixGlobal.h"

#include <QApplication>
#include <QLabel>

namespace {

constexpr const char* kAskFirstTimeKey = "axAskFirstTime";

QString bundleName()
{
    const std::string name = BundleInfo::main().name;
    return name.empty() ? QStringLiteral("Vorlix") : QString::fromStdString(name);
}

RemoteController::Options processWideOptions()
{
    // The source type is sampled once here, while the display id and the pause flag are lambdas
    // that read the global state at each call. A pause during the cast is therefore seen, but a
    // change of source type is not.
    RemoteController::Options o;
    o.castExtendDisplay = VorlixGlobal::getCastSourceType() == 1;
    o.virtualDisplayId = [] { return static_cast<uint32_t>(VorlixGlobal::getVirtualDisplayID()); };
    o.isPaused = [] { return VorlixGlobal::getIsPauseCast(); };
    return o;
}

} // namespace

RemoteController::RemoteController(std::string host) : RemoteController(std::move(host), processWideOptions())
{}

RemoteController::RemoteController(std::string host, Options options)
    : host_(std::move(host)), options_(std::move(options))
{
    if (!options_.sink)
        options_.sink = XInputEventSink::openDefault(options_.virtualDisplayId);
    if (!options_.isTrusted)
        // A running X server does not gain or lose XTest: one probe per cast.
        options_.isTrusted = [trusted = Permissions::isAccessibilityTrusted()] { return trusted; };
    if (!options_.showPermissionWindow) {
        options_.showPermissionWindow = [](const QString& title, const QString& text,
                                           const QString& identifier) {
            GetPermissionWindowController* window =
                GetPermissionWindowController::sharedGetPermissionWindow();
            window->showFloating();
            window->getPermission_title()->setText(title);
            window->getPermission_text()->setText(text);
            window->setOpenButtonIdentifier(identifier);
        };
    }
    // The processor keeps a reference to the sink, so the sink must be set by now and must outlive
    // it; options_ is declared before processor_ and so is destroyed after it. The empty last
    // option makes the processor use its own clock.
    processor_ = std::make_unique<RemoteEventProcessor>(
        *options_.sink, RemoteEventProcessor::Options{options_.castExtendDisplay, options_.isPaused, {}});
    isFirstTime_ = UserDefaults::standard().integer(kAskFirstTimeKey) == 1;
    remoteSocket_ = AsyncSocket::create(this);
}

RemoteController::~RemoteController()
{
    // The delegate is cleared before disconnecting, so that the socket has no half-destroyed
    // object to call back.
    if (remoteSocket_) {
        remoteSocket_->setDelegate(nullptr);
        remoteSocket_->disconnect();
    }
}

void RemoteController::startController()
{
    if (!remoteSocket_)
        return;
    SocketError error;
    if (!remoteSocket_->connect(host_, options_.port, kConnectTimeout, &error)) {
        // No reverse control for this cast; nothing to report.
        VLOG_DEBUG("reverse control connect not started: {}", error.message);
        return;
    }
    // Starts the read chain; without this request socketDidRead would not run and no record would
    // be handled.
    remoteSocket_->readData(-1, 0);
}

void RemoteController::stopController()
{
    if (!remoteSocket_)
        return;
    // startController does not set the delegate again, so a stopped controller is finished and
    // another cast needs a new one.
    remoteSocket_->setDelegate(nullptr);
    remoteSocket_->disconnect();
}

void RemoteController::socketDidConnect(AsyncSocket&, const std::string& host, uint16_t port)
{
    VLOG_INFO("reverse control connected {}:{}", host, port);
}

// A lost connection only ends reverse control for this cast.
void RemoteController::socketDidDisconnect(AsyncSocket&, const SocketError& error)
{
    VLOG_INFO("reverse control disconnected ({})", socketErrorKindName(error.kind));
}

void RemoteController::socketDidRead(AsyncSocket& sock, const std::vector<uint8_t>& data, long)
{
    // A chunk may end in the middle of a record, since the processor keeps the rest for the next
    // read. The permission check comes after the records are handled, so it only prompts and does
    // not hold input back.
    processor_->receive(data.data(), data.size());
    sock.readData(-1, 0);
    checkPermission();
}

void RemoteController::checkPermission()
{
    if (options_.isTrusted())
        return;
    // With 1 stored, the first untrusted read only writes 0 and returns, the second shows the
    // window, and later ones stop at hasAskedPermission_. With any other stored value the first
    // untrusted read shows it.
    if (isFirstTime_) {
        UserDefaults::standard().setInteger(kAskFirstTimeKey, 0);
        isFirstTime_ = false;
        return;
    }
    if (hasAskedPermission_)
        return;
    hasAskedPermission_ = true;
    const QString title = Localized::text("GetPermission_Title_RemoteControl").arg(bundleName());
    options_.showPermissionWindow(title, Localized::text("GetPermission_Text"),
                                  "getPermission_remoteControl");
}
