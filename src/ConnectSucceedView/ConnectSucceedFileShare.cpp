// The session screen's file sharing to the receiver, the receiver's file offers, the receiver
// log download and the receiver ping with its signal icon.
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "ConnectSucceedView/ReceiverPing.h"
#include "ConnectSucceedView/SignalIcon.h"
#include "FileTransfer/FileSharePath.h"
#include "FileTransfer/FileShareServer.h"
#include "FileTransfer/ReceiveFileWindowController.h"
#include "FileTransfer/ReceiverLogDownload.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/AsyncSocket.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/WindowLevel.h"
#include "ui_ConnectSucceedViewController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

namespace {

constexpr uint16_t kFileServerPort = 56000;
constexpr const char* kFileServiceType = "_http._tcp.";

// Shared by the whole process and read only when initHttpServer() starts a server, so
// setFileServerForTesting has no effect on one already running.
uint16_t gFileServerPort = kFileServerPort;
bool gAnnounceFileServer = true;

std::string chosenHost()
{
    const auto device = VorlixGlobal::getChoseDevice();
    return device ? device->mHostIp() : std::string();
}

} // namespace

void ConnectSucceedViewController::setFileServerForTesting(uint16_t port, bool announce)
{
    gFileServerPort = port;
    gAnnounceFileServer = announce;
}

// ---- Sharing a file to the receiver -----------------------------------------------------------

void ConnectSucceedViewController::initHttpServer()
{
    bootVol_ = FileSharePath::bootVolumeName();
    httpServer_ = std::make_unique<FileShareServer>();
    std::string error;
    // A failed start is only logged. httpServer_ stays set, so later share() calls still go to it
    // and the session carries on.
    if (!httpServer_->start("0.0.0.0", gFileServerPort, gAnnounceFileServer ? kFileServiceType : "", &error))
        VLOG_ERROR("Httpserver start error..... {}", error);
    // Taken from the device chosen at this moment; a later change of device does not reach the
    // server through this code.
    httpServer_->setAllowedAddress(chosenHost());
}

std::string ConnectSucceedViewController::getMimeTypeByURL(const std::string& urlText)
{
    const auto dot = urlText.rfind('.');
    if (dot == std::string::npos)
        return "*/*";
    const auto table = VorlixGlobal::getAllMimeType();
    const auto found = table.find(urlText.substr(dot));
    return found == table.end() ? std::string("*/*") : found->second;
}

std::string ConnectSucceedViewController::sharedPathForFile(const std::string& volumeName,
                                                            const std::string& localPath)
{
    return FileSharePath::sharedPathFor(volumeName, localPath);
}

std::string ConnectSucceedViewController::openFileCommand(const std::string& sharedPath,
                                                          const std::string& mime)
{
    return "Openfile\r\nOpen " + sharedPath + " " + mime + "\r\n\r\n";
}

void ConnectSucceedViewController::connectSucceed_fileShareButtonClickAction()
{
    fileShareButtonClickPack();
}

// The cast panel's button is refused in the waiting room, a check that the session screen's own
// button does not make. Both then take the same path.
void ConnectSucceedViewController::cast_fileShareOperator()
{
    if (VorlixGlobal::getIsWaitingRoomState()) {
        showMessage("Master_Forbid", "fileShare_waitingRoom_forbid");
        return;
    }
    fileShareButtonClickPack();
}

// Decides whether the file panel opens at once, a request goes out first, or sharing is refused. A
// click while the panel is open changes nothing, so a selection in progress is not lost.
void ConnectSucceedViewController::fileShareButtonClickPack()
{
    if (shareFilePanel_ && shareFilePanel_->isVisible())
        return;
    // Without master control the cast mode is not consulted and the panel opens directly.
    if (!isSupportMasterControl_) {
        shareFileItemsPack();
        return;
    }
    switch (VorlixGlobal::getCastMode()) {
    case 1:
        shareFileItemsPack();
        break;
    case 2:
        if (VorlixGlobal::getIsSafeMode()) {
            shareFileItemsPack();
            break;
        }
        // {"requestCast":7}, the waiting box and its time-out.
        creatRequestWaitingBox(RequestKind::FileShare);
        break;
    case 0:
        showMessage("Master_Forbid", "fileShare_forbid");
        break;
    default:
        break;
    }
}

// Opens the file panel and returns without waiting. The choice is handled in the finished handler
// below, which registers the file with the server and then tells the receiver to open it.
void ConnectSucceedViewController::shareFileItemsPack()
{
    closeShareFilePanel();
    auto* panel = new QFileDialog(VorlixGlobal::getOnlyWindow());
    panel->setObjectName("ShareFilePanel");
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilters(VorlixGlobal::shareFileNameFilters());
    // Non-modal, so the rest of the application stays usable while the panel is open.
    panel->setWindowModality(Qt::NonModal);
    shareFilePanel_ = panel;
    VLOG_INFO("Share items be clicked!!!");

    const std::string host = chosenHost();
    // Created when the panel opens, not when a file is chosen. The handler checks it for null
    // before sending.
    controlSocket_8121_ = VorlixGlobal::CreateSocket(host, 8121, nullptr);
    VorlixGlobal::auth();
    // Stays on while the panel is open; the handler switches it off whether a file was chosen or
    // not.
    VorlixGlobal::setIgnoreWindowMouseEvent(true);

    QPointer<ConnectSucceedViewController> self(this);
    // finished comes for accepting and for cancelling alike, so everything that sends a file is
    // behind the result check, and the clean-up at the end is not.
    connect(panel, &QFileDialog::finished, this, [self, panel](int result) {
        if (!self)
            return;
        const QStringList chosen = panel->selectedFiles();
        // A typed name can get past the dialog's filters: the admitted types hold all the same.
        const bool admitted = !chosen.isEmpty() && VorlixGlobal::isSupportedShareFileName(
                                                       QFileInfo(chosen.first()).fileName().toStdString());
        if (result == QDialog::Accepted && !chosen.isEmpty() && !admitted)
            VLOG_WARN("not a file type the receiver takes: {}", chosen.first().toStdString());
        if (result == QDialog::Accepted && admitted) {
            const QString localPath = QFileInfo(chosen.first()).absoluteFilePath();
            // The URL serves only to find the MIME type. The receiver gets the shared path
            // instead.
            const std::string fileUrl =
                QUrl::fromLocalFile(localPath).toString(QUrl::FullyEncoded).toStdString();
            const std::string shared = sharedPathForFile(self->bootVol_, localPath.toStdString());
            const std::string mime = getMimeTypeByURL(fileUrl);
            // Registered before the command is written, so the file is already known to the server
            // when the receiver asks for it.
            if (self->httpServer_)
                self->httpServer_->share(shared, localPath.toStdString(), mime);
            VorlixGlobal::setSharedFilePath(shared);
            const std::string command = openFileCommand(shared, mime);
            // Kept even when there is no socket to send it on.
            self->fileShareCommand_ = QString::fromStdString(command);
            if (self->controlSocket_8121_) {
                self->controlSocket_8121_->writeData(command, -1.0, 0);
                self->controlSocket_8121_->readData(-1.0, 0);
            }
            VLOG_INFO("fileShareCommand = {}", command);
        }
        VorlixGlobal::setIgnoreWindowMouseEvent(false);
        self->closeShareFilePanel();
    });
    panel->show();
    WindowLevel::setLevel(panel, WindowLevel::kFloating);
}

// Does nothing when no panel is open, so callers need not check first.
void ConnectSucceedViewController::closeShareFilePanel()
{
    if (!shareFilePanel_)
        return;
    QFileDialog* panel = shareFilePanel_;
    shareFilePanel_ = nullptr;
    // Disconnected before hiding, so nothing the panel emits on its way out can run the finished
    // handler again.
    panel->disconnect(this);
    panel->hide();
    // Deleted later, not at once, because this also runs from inside the panel's own finished
    // signal.
    panel->deleteLater();
}

// ---- The receiver's file offers ---------------------------------------------------------------

void ConnectSucceedViewController::masterCon_requestShareFile(const QString& url,
                                                              const QString& /*mime: not used further*/,
                                                              const QString& name)
{
    // A malformed offer must not leave the previous one in the window.
    if (url.isEmpty() || name.isEmpty()) {
        VLOG_WARN("file offer without a name or URL ignored");
        return;
    }
    const auto device = VorlixGlobal::getChoseDevice();
    const QString receiver = QString::fromStdString(device ? device->mDevicename() : std::string());
    auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
    // Tells releaseFileShare() that this session has used the shared window and may still be its
    // delegate.
    offerWindowTaken_ = true;
    // Set before the window is shown, so the user's answer goes to this session and not to an
    // earlier delegate.
    window->setDelegate(this);
    window->showWindow();
    window->updateUI(receiver, name, url);
    WindowLevel::setLevel(window, WindowLevel::kFloating);
}

// Passes the window's answer on unchanged: a value of 1 is sent as {"replyShareFile": 1}. The cast
// is there because int64_t is long on some platforms, which QVariant does not accept without
// ambiguity.
void ConnectSucceedViewController::buttonClickEvent(int64_t value)
{
    sendMasterControl(QVariantMap{{"replyShareFile", static_cast<qlonglong>(value)}});
}

void ConnectSucceedViewController::downloadStatChanged(int64_t value)
{
    sendMasterControl(QVariantMap{{"shareFileStatus", static_cast<qlonglong>(value)}});
}

// ---- The receiver's log -----------------------------------------------------------------------

void ConnectSucceedViewController::logMenuItemAction()
{
    ReceiverLogDownload::start();
}

// ---- Receiver ping and signal icon ------------------------------------------------------------

void ConnectSucceedViewController::pingTV()
{
    // ping_ is null until startFileShareAndPing() has run; earlier calls do nothing.
    if (ping_)
        ping_->runWithHostName(chosenHost());
}

void ConnectSucceedViewController::runWithHostName(const std::string& host)
{
    if (ping_)
        ping_->runWithHostName(host);
}

void ConnectSucceedViewController::stopPing()
{
    if (ping_)
        ping_->stopPing();
}

// Keeps both screens on the same icon. The cast panel may not exist yet, so it is checked; the
// session screen's label is always updated.
void ConnectSucceedViewController::setSignalImage(const char* name)
{
    signalImage_ = name;
    const QPixmap image = SignalIcon::image(name);
    ui->connectSucceed_signalImage->setPixmap(image);
    if (castViewController_)
        castViewController_->cast_signalImage()->setPixmap(image);
}

// Starts the server, then the ping, whose reports drive the signal icon. Timeouts and unexpected
// replies turn it red, replies choose it by round-trip time, and a failure or an unsent ping
// leaves it as it was.
void ConnectSucceedViewController::startFileShareAndPing()
{
    initHttpServer();
    QPointer<ConnectSucceedViewController> self(this);
    ping_ = ReceiverPing::create([self](const PingMonitor::Report& report) {
        if (!self)
            return;
        using Kind = PingMonitor::Report::Kind;
        switch (report.kind) {
        case Kind::Failure:
            VLOG_ERROR("ping failed: {}", report.text);
            // Pinging ends for the rest of the session; the icon keeps its colour.
            if (self->ping_)
                self->ping_->dropMonitor();
            break;
        case Kind::SendFailed:
            VLOG_WARN("ping #{} not sent: {}", report.sequence, report.text);
            break;
        case Kind::Sent:
            break;
        case Kind::Timeout:
            VLOG_WARN("ping #{} timed out", report.sequence);
            self->setSignalImage(SignalIcon::kRed);
            break;
        case Kind::Reply: {
            // The report counts in seconds and the icon choice in milliseconds: 0.35 becomes 350
            // and is logged as a warning, being above 300.
            const double ms = report.roundTrip * 1000.0;
            const char* icon = SignalIcon::forRoundTrip(ms);
            if (ms > 300.0)
                VLOG_WARN("ping #{} round trip {:.1f} ms", report.sequence, ms);
            else if (icon == SignalIcon::kYellow)
                VLOG_INFO("ping #{} round trip {:.1f} ms", report.sequence, ms);
            self->setSignalImage(icon);
            break;
        }
        case Kind::UnexpectedReply:
            VLOG_WARN("ping #{} unexpected reply: {}", report.sequence, report.text);
            self->setSignalImage(SignalIcon::kRed);
            break;
        }
    });
    if (auto queue = VorlixGlobal::getPingQueue()) {
        const std::string host = chosenHost();
        // The job takes its own copies of ping_ and the host, so it does not touch this object
        // when it runs later. Without a queue the ping starts directly.
        queue->async([ping = ping_, host] { ping->runWithHostName(host); });
    } else {
        pingTV();
    }
}

void ConnectSucceedViewController::stopFileShareAndPing()
{
    stopPing();
    // The direct stop reaches a ping that is already running. This second one goes through the
    // queue, behind a start that may still be waiting there and would otherwise begin after the
    // stop.
    if (auto queue = VorlixGlobal::getPingQueue(); queue && ping_)
        queue->async([ping = ping_] { ping->stopPing(); });
    closeShareFilePanel();
    // The path is cleared at the session end and nothing is served any more; letting the port
    // go now lets the next session's screen listen on it.
    if (httpServer_)
        httpServer_->stop();
}

// The final release: it closes the ping for good, whereas stopFileShareAndPing() only stops it.
void ConnectSucceedViewController::releaseFileShare()
{
    if (ping_)
        ping_->close();
    closeShareFilePanel();
    // The offer window and its download outlive the session: they must not answer into it.
    if (offerWindowTaken_) {
        auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
        // Another session's screen may have taken the window since; its delegate must stay in
        // place.
        if (window->delegate() == this)
            window->setDelegate(nullptr);
    }
}
