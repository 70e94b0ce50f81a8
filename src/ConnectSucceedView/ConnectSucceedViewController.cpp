/*
 * Runs a session with a receiver from the opened channels to the goodbye, and the casts within it.
 * The constructor builds the view and opens the session; a cast then goes through
 * startCastOperator to startMirror, which creates the RTSP client, redirects sound and shows the
 * cast panel. The client reports back through mirrorStatus, where a timeout leads to
 * recastOperator and a new client. Disconnecting closes the channels, stops the cast and ends with
 * a call to the delegate. State is split between members and process-wide VorlixGlobal flags, so a
 * change of state usually has to update both.
 */
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include <QIcon>

#include "CastView/CastViewController.h"
#include "CastView/ReconnectingWindowController.h"
#include "Controls/BottomLeftGeometry.h"
#include "ConnectSucceedView/ReceiverPing.h"
#include "Controls/ButtonExpand.h"
#include "Controls/FlatButton.h"
#include "Controls/SettingsPopUpMenu.h"
#include "FileTransfer/FileShareServer.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Mirror/MirrorVideoSession.h"
#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Permissions.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "Rtsp/RTSPClient.h"
#include "Toolbox/AudioOutputSwitch.h"
#include "Toolbox/GetPermissionWindowController.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/GetingLogsWindowController.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_ConnectSucceedViewController.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

namespace {

// The receiver's name and address rows: the band their layout frames are given in.
constexpr int kHeaderBand = 56;

// Also shown to the user as the total in the reconnecting text.
constexpr int64_t kMaxRecasts = 5;
// The output that sound is moved to during a cast. saveDefaultOutput must never record it as the
// device to return to.
constexpr const char* kVirtualAudioDevice = "VorlixAudio";

// Attempts since the last successful connect or cancelled recast, for the whole process.
int64_t gRecastCount = 0;

// Built on first use and empty until setRtspClientFactory fills it; while it is empty, startMirror
// creates a plain RTSPClient.
ConnectSucceedViewController::RtspClientFactory& clientFactory()
{
    static ConnectSucceedViewController::RtspClientFactory factory;
    return factory;
}

// A single space counts as no name; two spaces would count as one.
bool nameIsBlank(const std::string& name)
{
    return name.empty() || name == " ";
}

// Null when there is no window or it is not a QMainWindow.
QMainWindow* mainWindow()
{
    return qobject_cast<QMainWindow*>(VorlixGlobal::getOnlyWindow());
}

} // namespace

// Takes effect at the next startMirror, for every screen in the process; a running client is not
// replaced.
void ConnectSucceedViewController::setRtspClientFactory(RtspClientFactory factory)
{
    clientFactory() = std::move(factory);
}

int64_t ConnectSucceedViewController::recastAttemptCount()
{
    return gRecastCount;
}

ConnectSucceedViewController::ConnectSucceedViewController()
    : ui(std::make_unique<Ui::ConnectSucceedViewController>())
{
    // Created without a parent, so the destructor has to dispose of it.
    view_ = new QWidget;
    ui->setupUi(view_);
    connect(ui->connectSucceed_disconnectButton, &QPushButton::clicked, this,
            &ConnectSucceedViewController::connectSucceed_disconnectButtonClickAction);
    connect(ui->connectSucceed_castButton, &QPushButton::clicked, this,
            &ConnectSucceedViewController::connectSucceed_castButtonClickAction);
    connect(ui->connectSucceed_fileShareButton, &QPushButton::clicked, this,
            &ConnectSucceedViewController::connectSucceed_fileShareButtonClickAction);
    connect(ui->connectSucceed_ifpButton, &QPushButton::clicked, this,
            &ConnectSucceedViewController::connectSucceed_ifpButtonClickAction);
    // The caption and the small image beside it open the same menu.
    connect(ui->connectSucceed_castSourceButton, &QPushButton::clicked, this,
            &ConnectSucceedViewController::showCastSourceChoseMenuPack);
    connect(ui->connectSucceed_castSourceImgButton, &QPushButton::clicked, this,
            &ConnectSucceedViewController::showCastSourceChoseMenuPack);
    // The actions are created without text because connectSucceed_initViewLabel names them. They
    // must therefore exist before openSession runs below. The menu owns them.
    castSourceMenu_ = std::make_unique<QMenu>();
    castFromMainScreen_ = castSourceMenu_->addAction(QString());
    castFromExpandScreen_ = castSourceMenu_->addAction(QString());
    castFromMainScreen_->setCheckable(true);
    castFromExpandScreen_->setCheckable(true);
    connect(castFromMainScreen_, &QAction::triggered, this,
            &ConnectSucceedViewController::connectSucceed_castFromMainScreenItemClickAction);
    connect(castFromExpandScreen_, &QAction::triggered, this,
            &ConnectSucceedViewController::connectSucceed_castFromExpandScreenItemClickAction);
    // Last on purpose: it uses the widgets, the menu actions and the connections made above.
    openSession();
}

ConnectSucceedViewController::~ConnectSucceedViewController()
{
    // The callbacks guard themselves with a QPointer, but that is only cleared in QObject's own
    // destructor, after this body. Dropping the observers and the sleep token first keeps them
    // from running on a half-dismantled screen.
    observers_.clear();
    sleepToken_.reset();
    releaseFileShare();
    // The reconnecting window holds the screen weakly (QObject): nothing to clear there.
    releaseRtspClient();
    castViewController_.reset();
    // The main window may hold the view as its content right now: let Qt take it down later.
    if (view_)
        view_->deleteLater();
}

void ConnectSucceedViewController::setConnectSucceedDelegate(ConnectSucceedOperator* delegate)
{
    delegate_ = delegate;
    // The delegate interface is not itself a QObject. If the object behind it is one, it is
    // remembered as such too, so connectSucced_disconnect can notice that it has been destroyed. A
    // delegate that is not a QObject must outlive this screen or be replaced.
    auto* object = dynamic_cast<QObject*>(delegate);
    delegateIsObject_ = object != nullptr;
    delegateObject_ = object;
}

QPushButton* ConnectSucceedViewController::connectSucceed_disconnectButton() const
{
    return ui->connectSucceed_disconnectButton;
}

FlatButton* ConnectSucceedViewController::connectSucceed_castButton() const
{
    return ui->connectSucceed_castButton;
}

QLabel* ConnectSucceedViewController::connectSucceed_connectDeviceName() const
{
    return ui->connectSucceed_connectDeviceName;
}

QLabel* ConnectSucceedViewController::connectSucceed_connectDeviceIp() const
{
    return ui->connectSucceed_connectDeviceIp;
}

QLabel* ConnectSucceedViewController::connectSucceed_signalImage() const
{
    return ui->connectSucceed_signalImage;
}

// ---- Opening a session ----------------------------------------------------------------------

void ConnectSucceedViewController::openSession()
{
    // Labels, values and listeners come before the channels. connectSucceed_initValue sets
    // isSupportMasterControl_ to false, so it has to run before the receiver's features are read,
    // or it would wipe the result.
    connectSucceed_initViewLabel();
    connectSucceed_initValue();
    connectSucceed_initListen();

    const auto device = VorlixGlobal::getChoseDevice();
    // Without a chosen device the features count as 0.
    const int64_t features = device ? device->mServer_features() : 0;
    isSupportMasterControl_ = VorlixGlobal::isSupportMasterCon(features);
    VorlixGlobal::setIsSupportMasterCon(isSupportMasterControl_);
    VLOG_INFO("isSupportMasterControl: {}", isSupportMasterControl_);
    // Set before any connection is opened; cast_disConnectOperator clears it when the session
    // ends.
    channelsOpen_ = true;
    if (isSupportMasterControl_) {
        openMasterControlConnection();
        startMasterControlRelated();
        VLOG_INFO("this server support masterControl!");
    }
    // Independent of master control: a receiver can have both connections, either one or neither.
    // File sharing and the ping start in every case.
    if (!VorlixGlobal::getIsWindowReceiver() && VorlixGlobal::getMorvaAtvVersion() == 0) {
        openDirectCastConnection();
        startDirectCastRelated();
    }
    startFileShareAndPing();
    VorlixGlobal::setIsWaitingRoomState(false);
    packShowMainWindow();
}

void ConnectSucceedViewController::connectSucceed_initViewLabel()
{
    // The three languages listed get their own positions or font; all others keep the layout from
    // the form.
    const std::string language = VorlixGlobal::getLanguage();
    if (language == "ru-CN") {
        BottomLeftGeometry::place(ui->connectSucceed_fullScreenButton, 674, 21, 40, 40);
        BottomLeftGeometry::place(ui->connectSucceed_fullScreenLabel, 620, 6, 142, 17);
    } else if (language == "ja-CN") {
        BottomLeftGeometry::place(ui->connectSucceed_connectToLable, 3, 23, 198, 19, kHeaderBand);
        BottomLeftGeometry::place(ui->connectSucceed_connectDeviceName, 209, 29, 426, 24, kHeaderBand);
        BottomLeftGeometry::place(ui->connectSucceed_connectDeviceIp, 209, 13, 220, 17, kHeaderBand);
    } else if (language == "fr-CN") {
        // The font is taken from the cast button and given to both buttons, so they stay alike.
        QFont font = ui->connectSucceed_castButton->font();
        font.setPointSize(13);
        ui->connectSucceed_castButton->setFont(font);
        ui->connectSucceed_ifpButton->setFont(font);
    }
    fillWindowBackground(view_);
    fillWindowBackground(ui->connectSucceed_boxView, QColor(244, 246, 246));

    ui->connectSucceed_connectToLable->setText(Localized::text("ConnectSucceed_ConnectToLable"));
    ui->connectSucceed_fullScreenLabel->setText(Localized::text("ConnectSucceed_FullScreenLabel"));
    ui->connectSucceed_disconnectLabel->setText(Localized::text("ConnectSucceed_DisconnectLabel"));
    // An image button: the label under it carries the word.
    ui->connectSucceed_disconnectButton->setIcon(QIcon(":/images/ic_disconnect.svg"));
    ui->connectSucceed_disconnectButton->setIconSize(QSize(32, 32));
    ui->connectSucceed_disconnectButton->setFlat(true);
    ui->connectSucceed_disconnectButton->setToolTip(Localized::text("ConnectSucceed_DisconnectButton"));
    ui->connectSucceed_disconnectButton->setAccessibleName(Localized::text("ConnectSucceed_DisconnectButton"));
    ui->connectSucceed_imageViewLabel->setText(Localized::text("ConnectSucceed_imageViewLabel"));
    ui->connectSucceed_castButton->setTitle(Localized::text("ConnectSucceed_CastButton"));
    ui->connectSucceed_ifpButton->setTitle(Localized::text("ConnectSucceed_IfpButton"));
    ui->connectSucceed_fileShareButton->setText(Localized::text("ConnectSucceed_FileShareButton"));
    ui->connectSucceed_castSourceLabel->setText(Localized::text("ConnectSucceed_CastSourceLabel"));

    const auto device = VorlixGlobal::getChoseDevice();
    const std::string name = device ? device->mDevicename() : std::string();
    ui->connectSucceed_connectDeviceName->setText(QString::fromStdString(name));
    ui->connectSucceed_connectDeviceIp->setText(
        QString::fromStdString(device ? device->mHostIp() : std::string()));
    // Connected by address with no usable name: the name row is hidden and the address moves into
    // its place. With a name, both rows stay.
    if (VorlixGlobal::getIsConnectByIp() && nameIsBlank(name)) {
        ui->connectSucceed_connectDeviceName->hide();
        BottomLeftGeometry::place(ui->connectSucceed_connectDeviceIp, 120, 23, 95, 17, kHeaderBand);
    }

    // Full screen is offered on the cast panel only.
    ui->connectSucceed_fullScreenButton->hide();
    ui->connectSucceed_fullScreenLabel->hide();

    // Every session starts on the main screen. Stored type, menu ticks and button caption are set
    // together here, the same state chooseCastSource(0) leaves.
    VorlixGlobal::setCastSourceType(0);
    castFromMainScreen_->setText(Localized::text("ConnectSucceed_CastSourceButton"));
    castFromExpandScreen_->setText(Localized::text("ConnectSucceed_CastFromExpandScreen"));
    castFromMainScreen_->setChecked(true);
    castFromExpandScreen_->setChecked(false);
    ui->connectSucceed_castSourceButton->setText(Localized::text("ConnectSucceed_CastSourceButton"));
    // Has to follow the texts, since the positions are worked out from their widths.
    updateCastSourceUIPosPack();

    ui->connectSucceed_volumeBackGroundImage->hide();
    ui->connectSucceed_volumeAdjustSlider->hide();
    ui->connectSucceed_setButton->setIdentifier("connectViewSetButton");
    ui->connectSucceed_setButton->setButtonExpandDelegate(this);
}

void ConnectSucceedViewController::connectSucceed_initValue()
{
    isSupportMasterControl_ = false;
    isCast_ = false;
    // Starts true, so a disconnect says goodbye to a master-control receiver unless this has been
    // cleared meanwhile.
    isIniativeDisconnect_ = true;
    isCancelCast_ = false;
    isCancelIfp_ = false;
    isCancelFullScreen_ = false;
    isCancelShareFile_ = false;
    isMasterConSocketReconnect_ = false;
    masterConSocketReconnectCount_ = 0;
    supportMirrorType_ = 1;
    // Only a stored 1 counts as the first time; screenRecordingJudgePack writes 0 once it has been
    // used.
    isRsFirstTime_ = UserDefaults::standard().integer("rsAskFirstTime") == 1;
    VorlixGlobal::setIsSafeMode(false);
    VorlixGlobal::setSharedFilePath("");
}

void ConnectSucceedViewController::connectSucceed_initListen()
{
    // All tokens go into observers_, including those added by initRequestsListen, so the
    // destructor can drop them in one go.
    auto& center = NotificationCenter::defaultCenter();
    QPointer<ConnectSucceedViewController> self(this);
    observers_.push_back(center.addObserver("changeAspectAtCasting", nullptr, [self](const Notification&) {
        if (self)
            self->changeAspectAtCasting();
    }));
    observers_.push_back(center.addObserver("stopBeforeAppWillExit", nullptr, [self](const Notification&) {
        if (self)
            self->stopBeforeAppWillExit();
    }));
    initRequestsListen();
    connectSucceed_initHostPreview();
    observers_.push_back(center.addObserver("sendClientInformation", nullptr, [self](const Notification&) {
        if (self)
            self->sendClientInformation();
    }));
    // The observation lasts as long as the token is held.
    sleepToken_ = Power::observeSleep([self](bool goingToSleep) {
        if (!self)
            return;
        if (goingToSleep) {
            self->receiveSleepNote();
        } else {
            // Waking is only logged: a cast stopped by sleep is not started again.
            VLOG_INFO("receiveWakeNote: {}", "PrepareForSleep");
        }
    });
}

void ConnectSucceedViewController::receiveSleepNote()
{
    VLOG_INFO("receiveSleepNote: {}", "PrepareForSleep");
    // Stops the cast and leaves the waiting room, but keeps the session connected.
    cast_stopCastOperator();
}

// ---- Cast source ------------------------------------------------------------------------------

void ConnectSucceedViewController::updateCastSourceUIPosPack()
{
    QLabel* label = ui->connectSucceed_castSourceLabel;
    QPushButton* button = ui->connectSucceed_castSourceButton;
    // Both are fitted to their text first, because the moves below use the resulting sizes.
    label->adjustSize();
    button->adjustSize();
    const QPoint cast = ui->connectSucceed_castButton->pos();
    // 24 below the cast button's bottom edge, measured to the controls' bottom edges.
    const int x0 = cast.x() + 10;
    // Example: a cast button at (100, 200), 40 high, gives x0 = 110 and bottom = 264. A label 60
    // wide and 17 high goes to (110, 247), and the source button starts at x = 175. If that button
    // is 80 wide, the image button starts at x = 253, its lower edge 3 further down.
    const int bottom = cast.y() + ui->connectSucceed_castButton->height() + 24;
    label->move(x0, bottom - label->height());
    button->move(x0 + label->width() + 5, bottom - button->height());
    ui->connectSucceed_castSourceImgButton->move(x0 + label->width() + button->width() + 3,
                                                 bottom - ui->connectSucceed_castSourceImgButton->height() +
                                                     3);
}

void ConnectSucceedViewController::showCastSourceChoseMenuPack()
{
    const QRect source = ui->connectSucceed_castSourceButton->geometry();
    // QRect::bottom() is y + height - 1: a button at y = 250, 20 high, gives 269, so the menu
    // opens at y = 279.
    const QPoint at(source.x(), source.bottom() + 10);
    castSourceMenu_->popup(view_->mapToGlobal(at));
}

void ConnectSucceedViewController::chooseCastSource(int64_t type)
{
    VorlixGlobal::setCastSourceType(type);
    ui->connectSucceed_castSourceButton->setText(Localized::text(
        type == 0 ? "ConnectSucceed_CastSourceButton" : "ConnectSucceed_CastFromExpandScreen"));
    // The new caption has another width, so the row is laid out again.
    updateCastSourceUIPosPack();
    // Qt flips a checkable action's tick on each click. Setting both explicitly keeps the chosen
    // one ticked even when it is clicked again.
    castFromMainScreen_->setChecked(type == 0);
    castFromExpandScreen_->setChecked(type == 1);
}

void ConnectSucceedViewController::connectSucceed_castFromMainScreenItemClickAction()
{
    chooseCastSource(0);
}

void ConnectSucceedViewController::connectSucceed_castFromExpandScreenItemClickAction()
{
    chooseCastSource(1);
}

// ---- Settings -------------------------------------------------------------------------------

void ConnectSucceedViewController::connectView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    SettingsPopUpMenu::popUp(this, view_);
}

// ---- Windows and content --------------------------------------------------------------------

void ConnectSucceedViewController::setMainContent(QWidget* content)
{
    VorlixGlobal::setContentViewOf(mainWindow(), content);
}

void ConnectSucceedViewController::showSessionView(const char* logLine)
{
    setMainContent(view_);
    VLOG_INFO("{}", logLine);
}

void ConnectSucceedViewController::packShowMainWindow()
{
    QWidget* window = VorlixGlobal::getOnlyWindow();
    if (!window)
        return;
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void ConnectSucceedViewController::miniaturizeMainWindow()
{
    if (QWidget* window = VorlixGlobal::getOnlyWindow())
        window->showMinimized();
}

void ConnectSucceedViewController::showMessage(const char* textKey, const char* identifier)
{
    // The request window is closed first, so the message doesn't share the screen with an open
    // invitation.
    MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
    MasterControlWarnWindowController::sharedInteractionTipWindow()->showMessage(
        Localized::text(textKey), Localized::text("ConfirmButton"), identifier);
}

// ---- Cast button and permission -------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_castButtonClickAction()
{
    // While a message or waiting box is open the click is ignored, which also stops a second
    // request from being sent on top of the first.
    if (MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible())
        return;
    if (!screenRecordingJudgePack())
        return;
    // A fresh panel for each attempt, made before the branches below because both startMirror and
    // the waiting room put its view into the main window.
    castViewController_ = std::make_unique<CastViewController>();
    castViewController_->setCastDelegate(this);
    // Casting and the host preview exclude each other; the user gets a message and nothing is
    // sent.
    if (VorlixGlobal::getIsHostPreview()) {
        showMessage("ForbidIFPWithCast", "forbid_ifpWithCast");
        return;
    }
    // Without master control there is no mode to obey, so the cast starts at once.
    if (!isSupportMasterControl_) {
        startCastOperator();
        return;
    }
    // Mode 0 refuses, 1 starts directly, 2 asks and waits for an answer, 4 goes to the waiting
    // room. Other values do nothing.
    switch (VorlixGlobal::getCastMode()) {
    case 0:
        showMessage("Master_Forbid", "cast_forbid");
        break;
    case 1:
        startCastOperator();
        break;
    case 2:
        creatRequestWaitingBox(RequestKind::Cast);
        break;
    case 4:
        enterWaitingRoomStatePack();
        break;
    default:
        break;
    }
}

// True only if capture is already possible. Opening the permission window still returns false, so
// the user has to start the action again afterwards.
bool ConnectSucceedViewController::screenRecordingJudgePack()
{
    if (Permissions::canCaptureScreen())
        return true;
    // X11 has no prompt of its own to raise here.
    if (isRsFirstTime_) {
        // The first refusal is used up silently, in the stored setting and in the member alike.
        // From the second on, the permission window appears.
        UserDefaults::standard().setInteger("rsAskFirstTime", 0);
        isRsFirstTime_ = false;
        return false;
    }
    auto* window = GetPermissionWindowController::sharedGetPermissionWindow();
    window->getPermission_title()->setText(Localized::text("GetPermission_Title_CaptureScreen")
                                               .arg(QString::fromStdString(BundleInfo::main().name)));
    window->getPermission_text()->setText(Localized::text("GetPermission_Text"));
    window->setOpenButtonIdentifier("getPermission_captureScreen");
    window->showFloating();
    return false;
}

// ---- Start, stop, pause ---------------------------------------------------------------------

bool ConnectSucceedViewController::isMirroring() const
{
    // Asks the client itself, not isCast_, which is set as soon as a cast is started. No client
    // means not mirroring.
    return mRtspClient_ && mRtspClient_->isBusy();
}

void ConnectSucceedViewController::releaseRtspClient()
{
    // The client may be inside its own status callback right now.
    if (mRtspClient_)
        RTSPClient::release(std::move(mRtspClient_));
}

// Stops the client but keeps it; the next startMirror or the destructor releases it. The view and
// the pause flag are left to the callers.
void ConnectSucceedViewController::stopRunningCast()
{
    isCast_ = false;
    if (mRtspClient_)
        mRtspClient_->stopMirror();
    mute_off();
    stopWakeTimer();
    VorlixGlobal::setIsCasting(false);
}

void ConnectSucceedViewController::startCastOperator()
{
    // This call is a toggle: while mirroring it stops the cast. Callers that only ever want to
    // start must check first, as confirmInviteCast does.
    if (isMirroring()) {
        VLOG_INFO("user click btn to stop mirror....");
        stopRunningCast();
        showSessionView("<startCastOperator> change view");
        VorlixGlobal::setIsPauseCast(false);
        return;
    }
    VLOG_INFO("user click btn to start mirror------");
    startMirror(VorlixGlobal::getChoseDevice());
}

void ConnectSucceedViewController::startMirror(const std::shared_ptr<Device>& device)
{
    if (!device) {
        VLOG_ERROR("no receiver to cast to");
        return;
    }
    // The earlier client goes before the new one is made, so there is one at a time.
    releaseRtspClient();
    mRtspClient_ = clientFactory() ? clientFactory()(*device) : std::make_unique<RTSPClient>(*device);
    // A factory may return null; nothing has been changed yet apart from the released client.
    if (!mRtspClient_) {
        VLOG_ERROR("no control session for {}", device->mHostIp());
        return;
    }
    QPointer<ConnectSucceedViewController> self(this);
    // Used only to compare identity, never dereferenced in the callbacks, so it may outlive the
    // client it points to.
    RTSPClient* client = mRtspClient_.get();
    // Both callbacks are set before startMrror, so no early report is lost.
    mRtspClient_->setMonitorCallback([self, client](int code) {
        // A report of an attempt that has been replaced is stale.
        if (self && self->mRtspClient_.get() == client)
            self->mirrorStatus(code);
    });
    mRtspClient_->setVideoSetupAnsweredCallback([self, client] {
        if (self && self->mRtspClient_.get() == client)
            self->mirrorSetupAnswered();
    });
    // An extended-display source whose display id is 0 has no display to capture. Giving up here
    // comes before the sound is redirected or the window minimized, so there is less to undo.
    if (MirrorVideoSession* video = mRtspClient_->videoSession();
        video && video->isCastSourceExtendDisplay() && video->virtualDisplayId() == 0) {
        extendedDisplayUnavailable(video->virtualDisplayError());
        return;
    }
    keepScreenOn();
    mRtspClient_->startMrror();
    // Must come before mute_on, which changes the default output: afterwards the user's own device
    // could no longer be read from the system.
    saveDefaultOutput();
    mute_on();
    // Published for the whole process, so a later screen whose own member is still 0 can fall back
    // on it.
    VorlixGlobal::setDefaultAudioId(defaultAudioId_);
    // During a recast the window stays up with the reconnecting notice; recastSuccessPack
    // minimizes it later.
    if (!VorlixGlobal::getIsRecasting())
        miniaturizeMainWindow();
    // Set when the cast is started, not when the receiver confirms it.
    isCast_ = true;
    VorlixGlobal::setIsCasting(true);
    if (castViewController_) {
        setMainContent(castViewController_->view());
        VLOG_INFO("<startMirror> change view");
    }
    updateWaitingRoomRelateUI(false);
    // The silent form: waiting ends because the cast begins, so no exitWait is sent and the panel
    // stays.
    exitWaitingRoomStatePack(1);
}

void ConnectSucceedViewController::keepScreenOn()
{
    // The display stays awake as long as this object is held. Failing to get it only costs a
    // warning; the cast goes on.
    assertion_ = Power::preventDisplaySleep("Brindlet is casting");
    if (!assertion_ || !assertion_->isHeld())
        VLOG_WARN("fail to keep screen from lock");
}

void ConnectSucceedViewController::stopWakeTimer()
{
    // Despite its name it stops no timer: it drops the hold on display sleep. Calling it with
    // nothing held is harmless.
    assertion_.reset();
}

void ConnectSucceedViewController::saveDefaultOutput()
{
    // Our own device is never the one to go back to (it may be left over from a crash).
    const uint32_t virtualId = audio_device_id_by_name(kVirtualAudioDevice);
    // Tries four sources in turn: the current output, the one this screen saved, the process-wide
    // one, and any other device. Example: the virtual device is 7, the current output 7, the
    // member 0 and the process-wide value 3, so 3 is kept.
    const uint32_t current = get_output_device_id();
    if (current != 0 && current != virtualId) {
        defaultAudioId_ = current;
        return;
    }
    // The device saved earlier is still usable, so it stays.
    if (defaultAudioId_ != 0 && defaultAudioId_ != virtualId)
        return;
    const uint32_t earlier = VorlixGlobal::getDefaultAudioId();
    if (earlier != 0 && earlier != virtualId) {
        defaultAudioId_ = earlier;
        return;
    }
    defaultAudioId_ = first_output_device_except(virtualId);
    VLOG_WARN("the default output was {}: going back to device {} after the cast", kVirtualAudioDevice,
              defaultAudioId_);
}

void ConnectSucceedViewController::extendedDisplayUnavailable(const std::string& reason)
{
    VLOG_ERROR("the extended display cannot be made on this screen: {}", reason);
    releaseRtspClient();
    // If this happened during a recast, the recast ends too; otherwise its window and counter
    // would stay behind.
    if (VorlixGlobal::getIsRecasting()) {
        ReconnectingWindowController::sharedReconnectingWindow()->close();
        gRecastCount = 0;
        VorlixGlobal::setIsRecasting(false);
    }
    isCast_ = false;
    VorlixGlobal::setIsCasting(false);
    showSessionView("<extendedDisplayUnavailable> change view");
    // The window may be minimized or behind others, so it comes forward before the message.
    packShowMainWindow();
    showMessage("ExtendDisplay_NotAvailable", "cast_extendDisplayUnavailable");
}

void ConnectSucceedViewController::mute_on()
{
    // Nothing is actually muted: the sound moves to the virtual device, and so away from the
    // speakers.
    set_output_device_by_name(kVirtualAudioDevice);
}

void ConnectSucceedViewController::mute_off()
{
    // Relies on saveDefaultOutput having run, as startMirror sees to.
    set_output_device_id(defaultAudioId_);
}

void ConnectSucceedViewController::cast_pauseCastOperator()
{
    if (VorlixGlobal::getIsWaitingRoomState()) {
        showMessage("Master_Forbid", "pauseCast_waitingRoom_forbid");
        return;
    }
    pauseResumeCast();
}

void ConnectSucceedViewController::pauseResumeCast()
{
    if (!mRtspClient_)
        return;
    // A toggle: it pauses only when the client is busy and not yet paused. In every other case it
    // passes false, which resumes.
    mRtspClient_->setMirrorPause(isMirroring() && !mRtspClient_->getPauseMark());
}

void ConnectSucceedViewController::cast_stopCastOperator()
{
    if (isMirroring()) {
        VLOG_INFO("enter cast_stopCastOperator to stop mirror....");
        stopRunningCast();
        showSessionView("<cast_stopCastOperator> change view");
        VorlixGlobal::setIsPauseCast(false);
        packShowMainWindow();
    }
    // Checked separately, since the waiting room can be left with no cast running. The 0 makes it
    // tell the receiver.
    if (VorlixGlobal::getIsWaitingRoomState())
        exitWaitingRoomStatePack(0);
}

void ConnectSucceedViewController::changeAspectAtCasting()
{
    if (mRtspClient_)
        mRtspClient_->sendScreenChange();
}

void ConnectSucceedViewController::stopBeforeAppWillExit()
{
    // The list keeps an ended session's screen until the next connect: that session has
    // already said goodbye and been recorded.
    if (!VorlixGlobal::getIsConnecting())
        return;
    // The full goodbye, the same as pressing the disconnect button.
    cast_disConnectOperator();
}

// ---- Status and recast ----------------------------------------------------------------------

void ConnectSucceedViewController::mirrorStatus(int code)
{
    switch (code) {
    case MIRROR_SOCKET_CONNECT_SUCCESS:
        VLOG_INFO("enter MIRROR_SOCKET_CONNECT_SUCCESS call back--");
        // A recast counts as done only once the receiver answers the video SETUP: a receiver
        // that takes the connection and never answers would otherwise be retried for ever.
        if (!VorlixGlobal::getIsRecasting())
            recastSuccessPack();
        break;
    case MIRROR_SOCKET_CONNECT_FAILED:
        if (VorlixGlobal::getIsRecasting()) {
            // The recast is over with the cast.
            ReconnectingWindowController::sharedReconnectingWindow()->close();
            gRecastCount = 0;
            VorlixGlobal::setIsRecasting(false);
        }
        // cast_disConnectOperator clears this flag first, so a failure reported after a disconnect
        // doesn't bring the session view back.
        if (!VorlixGlobal::getIsConnecting())
            break;
        stopRunningCast();
        showSessionView("<MIRROR_SOCKET_CONNECT_FAILED> change view");
        {
            QPointer<ConnectSucceedViewController> self(this);
            // Kept in a member so that a disconnect within the half second can cancel it.
            showMainWindowTimer_ = Timer::scheduled(0.5, false, [self] {
                if (self)
                    self->packShowMainWindow();
            });
        }
        VorlixGlobal::setIsPauseCast(false);
        break;
    case MIRROR_SOCKET_CLOSE_BY_TIMEOUT:
        VLOG_INFO("enter MIRROR_SOCKET_CLOSE_BY_TIMEOUT call back--");
        // Both kinds of timeout count as a lost connection and start a recast; the receiver's own
        // exit is only logged.
        recastPack();
        break;
    case MIRROR_SOCKET_CLOSE_BY_SERVEREXIT:
        VLOG_INFO("enter MIRROR_SOCKET_CLOSE_BY_SERVEREXIT call back--");
        break;
    case MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT:
        VLOG_INFO("enter MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT call back--");
        recastPack();
        break;
    default:
        break;
    }
}

void ConnectSucceedViewController::mirrorSetupAnswered()
{
    // The counterpart to the connect case above: a first cast was already settled there, so only a
    // recast is finished here.
    if (VorlixGlobal::getIsRecasting())
        recastSuccessPack();
}

void ConnectSucceedViewController::recastPack()
{
    packShowMainWindow();
    // Set before recastOperator, because startMirror reads it to decide whether to minimize the
    // window.
    VorlixGlobal::setIsRecasting(true);
    recastOperator();
}

void ConnectSucceedViewController::recastOperator()
{
    // Counts before trying: the first loss takes 0 and shows attempt 1, the fifth takes 4 and
    // shows attempt 5. A sixth finds 5 and gives up.
    const int64_t taken = gRecastCount++;
    if (taken >= kMaxRecasts) {
        recastCancelPack();
        return;
    }
    creatReconnectingWindow(taken + 1);
    isCast_ = false;
    if (mRtspClient_)
        mRtspClient_->stopMirror();
    releaseRtspClient();
    // Sound goes back before startMirror runs again, so saveDefaultOutput finds the user's device
    // and not the virtual one.
    mute_off();
    stopWakeTimer();
    VorlixGlobal::setIsCasting(false);
    // Goes to startMirror directly: startCastOperator would stop a client that is still mirroring.
    startMirror(VorlixGlobal::getChoseDevice());
}

void ConnectSucceedViewController::recastSuccessPack()
{
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    gRecastCount = 0;
    VorlixGlobal::setIsRecasting(false);
    // recastPack brought the window up for the reconnecting notice; now it goes down again as
    // after a normal start.
    miniaturizeMainWindow();
    // The new engine starts unpaused while the panel still shows the pause.
    if (VorlixGlobal::getIsPauseCast() && mRtspClient_)
        mRtspClient_->setMirrorPause(true);
}

// Reached when the attempts run out and from the reconnecting window's cancel button. It ends the
// cast only; the session and its channels stay open.
void ConnectSucceedViewController::recastCancelPack()
{
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    gRecastCount = 0;
    VorlixGlobal::setIsRecasting(false);
    isCast_ = false;
    if (mRtspClient_)
        mRtspClient_->stopMirror();
    releaseRtspClient();
    mute_off();
    stopWakeTimer();
    VorlixGlobal::setIsCasting(false);
    showSessionView("<recastCancelPack> change view");
}

void ConnectSucceedViewController::creatReconnectingWindow(int64_t attempt)
{
    auto* window = ReconnectingWindowController::sharedReconnectingWindow();
    window->showWindow();
    WindowLevel::setLevel(window, WindowLevel::kFloating);
    // The attempt fills the first placeholder and the limit the second, so the second try gives 2
    // and 5.
    window->reconnecting_tipContext()->setText(
        Localized::text("Reconnect_tipContext").arg(attempt).arg(kMaxRecasts));
    window->reconnecting_cancelButton()->setText(Localized::text("CancelButton"));
    window->reconnecting_cancelButton()->setIdentifier(QString("%1_reconnect").arg(attempt));
    window->setReconnectingWindowDelegate(this);
}

void ConnectSucceedViewController::reconnecting_cancelButtonClick()
{
    recastCancelPack();
}

// ---- Ending the session ---------------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_disconnectButtonClickAction()
{
    MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
    MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
    cast_disConnectOperator();
}

void ConnectSucceedViewController::cast_disConnectOperator()
{
    // First, because it makes later failure reports and stopBeforeAppWillExit stand aside while
    // the session is taken down.
    VorlixGlobal::setIsConnecting(false);
    packShowMainWindow();
    MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
    MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
    GetPermissionWindowController::sharedGetPermissionWindow()->close();
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    // Stops the delayed return of the main window along with the other timers, so none fires into
    // the closed session.
    showMainWindowTimer_.reset();
    stopRequestInteractionTipWindowTimer();
    stopPing();
    stopInteractionTipWindowTimer();
    directCastStopTimer();
    // Receiver messages still on their way are for a session that is over.
    channelsOpen_ = false;
    // Must be read before the flag is cleared a few lines down, or a master-control receiver would
    // get this goodbye as well.
    if (!VorlixGlobal::getIsSupportMasterCon())
        VorlixGlobal::sayByebye();
    // Only this session's own channel may hear the goodbye: the process-wide connection can
    // still be an earlier session's, to another receiver.
    const bool hadMasterControl = isSupportMasterControl_;
    isSupportMasterControl_ = false;
    VorlixGlobal::setIsSupportMasterCon(false);
    // Uses the copy taken above, since the member is already false by now.
    if (isIniativeDisconnect_ && hadMasterControl)
        sendDisconnectToReceiver();
    // Comes after the goodbye; with no cast running there is no sound or sleep hold to put back.
    if (isMirroring()) {
        VLOG_INFO("enter cast_disConnectOperator to stop mirror....");
        stopRunningCast();
    }
    VorlixGlobal::setIsRecasting(false);
    // A later session's first loss counts from 1 again.
    gRecastCount = 0;
    if (auto* logs = GetingLogsWindowController::sharedGetingLogsWindow(); logs->isVisible())
        logs->close();
    VorlixGlobal::setIsWaitingRoomState(false);
    connectSucced_disconnect();
}

void ConnectSucceedViewController::connectSucced_disconnect()
{
    closeHostPreviewWindows();
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    request->close();
    // The same text as kInvitation in ConnectSucceedRequests.cpp. The window is shared, so an
    // invitation's button captions must not reach its next user.
    if (request->confirmButtonIdentifier() == "cast_serverInviteCast") {
        request->masterConReq_confirmButton()->setText(Localized::text("ConfirmButton"));
        request->masterConReq_cancelButton()->setText(Localized::text("CancelButton"));
    }
    MasterControlWarnWindowController::sharedInteractionTipWindow()->close();
    VLOG_INFO("<connectSucced_disconnect> masterConWarnWindow close!");
    stopFileShareAndPing();
    MasterConStopTimer();
    VorlixGlobal::setIgnoreWindowMouseEvent(false);
    ConnectSucceedOperator* delegate = delegate_;
    // A QObject delegate that has been destroyed leaves delegateObject_ empty while delegate_
    // still holds the old address, so the call is skipped.
    if (delegateIsObject_ && !delegateObject_)
        delegate = nullptr;
    // Keep this last: neither this method nor cast_disConnectOperator touches a member after it,
    // which leaves the delegate able to let go of the screen.
    if (delegate)
        delegate->disConnectOperator();
}
