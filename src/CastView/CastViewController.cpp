/*
 * Connects the cast panel's widgets to its delegate and keeps the pause state that the panel
 * shows. Stop, disconnect, full screen and file share pass straight to the delegate, looked up
 * again on each click. Pausing takes a longer path: the click minimises the main window, the event
 * filter sees that happen, and a short timer then calls the delegate. Resuming skips the window
 * and the timer. The panel also listens for the keyboard notification, and opens the settings menu
 * from its gear button.
 */
#include "CastView/CastViewController.h"
#include <QIcon>
#include "Controls/ElidedText.h"

#include "CastView/CastOperator.h"
#include "Controls/BottomLeftGeometry.h"
#include "Controls/ButtonExpand.h"
#include "Controls/SettingsPopUpMenu.h"
#include "FileTransfer/ReceiverLogDownload.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/OnScreenKeyboard.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/KeyboardReqWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_CastViewController.h"

#include <QEvent>

namespace {

// The receiver's name and address rows: the band their layout frames are given in.
constexpr int kHeaderBand = 56;
// A name of one single space counts as blank as well; two spaces do not.
bool nameIsBlank(const std::string& name)
{
    return name.empty() || name == " ";
}
} // namespace

// setupUi has to run first, because the connections and the cast_init steps all use the widgets it
// creates. view_ gets no parent here, so whoever shows it may take it over.
CastViewController::CastViewController() : ui(std::make_unique<Ui::CastViewController>())
{
    view_ = new QWidget;
    ui->setupUi(view_);
    connect(ui->cast_fullScreenButton, &QPushButton::clicked, this,
            &CastViewController::cast_fullScreenButtonClickAction);
    connect(ui->cast_fileShareButton, &QPushButton::clicked, this,
            &CastViewController::cast_fileShareButtonClickAction);
    connect(ui->cast_disconnectButton, &QPushButton::clicked, this,
            &CastViewController::cast_disconnectButtonClickAction);
    connect(ui->cast_pauseButton, &QPushButton::clicked, this,
            &CastViewController::cast_pauseButtonClickAction);
    connect(ui->cast_stopButton, &QPushButton::clicked, this,
            &CastViewController::cast_stopButtonClickAction);
    cast_initViewLabel();
    cast_initValue();
    cast_initListen();
}

// The window pointers are QPointers and may already be null, as the main window or the keyboard
// window can be gone before the panel.
CastViewController::~CastViewController()
{
    keyboardToken_.reset();
    if (keybodWindows_)
        keybodWindows_->close();
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    // The main window may hold the view as its content right now: let Qt take it down later.
    if (view_)
        view_->deleteLater();
}

// The widgets are children of view_, and ui only holds pointers to them. What this and the
// following accessors return is good only while the view exists.
QPushButton* CastViewController::cast_pauseButton() const
{
    return ui->cast_pauseButton;
}

QPushButton* CastViewController::cast_stopButton() const
{
    return ui->cast_stopButton;
}

QPushButton* CastViewController::cast_disconnectButton() const
{
    return ui->cast_disconnectButton;
}

QLabel* CastViewController::cast_imageViewLabel() const
{
    return ui->cast_imageViewLabel;
}

QPushButton* CastViewController::cast_fullScreenButton() const
{
    return ui->cast_fullScreenButton;
}

QLabel* CastViewController::cast_fullScreenLabel() const
{
    return ui->cast_fullScreenLabel;
}

QPushButton* CastViewController::cast_fileShareButton() const
{
    return ui->cast_fileShareButton;
}

QLabel* CastViewController::cast_waitingRoomTips() const
{
    return ui->cast_waitingRoomTips;
}

QLabel* CastViewController::cast_connectDeviceName() const
{
    return ui->cast_connectDeviceName;
}

QLabel* CastViewController::cast_signalImage() const
{
    return ui->cast_signalImage;
}

// The QObject side is found by a cross-cast, since CastOperator itself is no QObject. Passing
// nullptr clears the delegate.
void CastViewController::setCastDelegate(CastOperator* delegate)
{
    delegate_ = delegate;
    auto* object = dynamic_cast<QObject*>(delegate);
    // Remembered apart from the guarded pointer, because a null delegateObject_ can mean two
    // things: the delegate never was a QObject, or it was one and has been destroyed.
    delegateIsObject_ = object != nullptr;
    delegateObject_ = object;
}

// Returns nullptr once a QObject delegate has been destroyed. A delegate that is not a QObject
// cannot be tracked, so its owner must call setCastDelegate(nullptr) before deleting it.
CastOperator* CastViewController::castDelegate() const
{
    if (delegateIsObject_ && !delegateObject_)
        return nullptr;
    return delegate_;
}

void CastViewController::cast_initViewLabel()
{
    const std::string language = VorlixGlobal::getLanguage();
    // Only these two languages move widgets; any other keeps the positions from the form.
    if (language == "ru-CN") {
        BottomLeftGeometry::place(ui->cast_fullScreenButton, 674, 21, 40, 40);
        BottomLeftGeometry::place(ui->cast_fullScreenLabel, 620, 6, 142, 17);
    } else if (language == "ja-CN") {
        BottomLeftGeometry::place(ui->cast_connectToLable, 3, 23, 198, 19, kHeaderBand);
        BottomLeftGeometry::place(ui->cast_connectDeviceName, 209, 29, 426, 24, kHeaderBand);
        BottomLeftGeometry::place(ui->cast_connectDeviceIp, 209, 13, 220, 17, kHeaderBand);
    }
    fillWindowBackground(view_);
    fillWindowBackground(ui->cast_boxView, QColor(244, 246, 246));
    ui->cast_connectToLable->setText(Localized::text("ConnectSucceed_ConnectToLable"));
    const auto device = VorlixGlobal::getChoseDevice();
    const std::string name = device ? device->mDevicename() : std::string();
    ElidedText::set(ui->cast_connectDeviceName, QString::fromStdString(name));
    ui->cast_connectDeviceIp->setText(QString::fromStdString(device ? device->mHostIp() : std::string()));
    // Both conditions are needed: a blank name on a connection not made by address leaves the name
    // row in place. The address row is moved after the language block, so this position wins over
    // the one set there for ja-CN.
    if (VorlixGlobal::getIsConnectByIp() && nameIsBlank(name)) {
        ui->cast_connectDeviceName->hide();
        BottomLeftGeometry::place(ui->cast_connectDeviceIp, 120, 23, 95, 17, kHeaderBand);
    }
    ui->cast_fullScreenLabel->setText(Localized::text("ConnectSucceed_FullScreenLabel"));
    ui->cast_disconnectLabel->setText(Localized::text("ConnectSucceed_DisconnectLabel"));
    ui->cast_imageViewLabel->setText(Localized::text("Cast_ImageViewLabel"));
    ui->cast_pauseButton->setText(Localized::text("Cast_PauseButton"));
    ui->cast_stopButton->setText(Localized::text("Cast_StopButton"));
    // An image button: the label under it carries the word.
    ui->cast_disconnectButton->setIcon(QIcon(":/images/ic_disconnect.svg"));
    ui->cast_disconnectButton->setIconSize(QSize(32, 32));
    ui->cast_disconnectButton->setFlat(true);
    ui->cast_disconnectButton->setToolTip(Localized::text("ConnectSucceed_DisconnectButton"));
    ui->cast_disconnectButton->setAccessibleName(Localized::text("ConnectSucceed_DisconnectButton"));
    ui->cast_fileShareButton->setText(Localized::text("ConnectSucceed_FileShareButton"));
    // Full screen is the master-control receiver's, and only while it shows one screen.
    if (VorlixGlobal::getMultiScreen() == 1 || !VorlixGlobal::getIsSupportMasterCon()) {
        // The label is a separate widget, so it has to be hidden along with its button.
        ui->cast_fullScreenButton->hide();
        ui->cast_fullScreenLabel->hide();
    }
    ui->cast_volumeBackGroundImage->hide();
    ui->cast_volumeAdjustSlider->hide();
    ui->cast_waitingRoomTips->setText(Localized::text("WaitingRoom_Tips"));
    // Nothing in this class shows the tip again; code that needs it reaches it through
    // cast_waitingRoomTips().
    ui->cast_waitingRoomTips->hide();
    ui->cast_setButton->setIdentifier("castViewSetButton");
    // A press on the gear button comes back through castView_buttonExpand_mouseDownOperator.
    ui->cast_setButton->setButtonExpandDelegate(this);
}

// Resets the two flags only. The button text and the global pause flag change in setPauseLook.
void CastViewController::cast_initValue()
{
    isPauseCast_ = false;
    isClickPauseCast_ = false;
}

void CastViewController::cast_initListen()
{
    // Miniaturising is seen on the one main window (the panel's window).
    watchedWindow_ = VorlixGlobal::getOnlyWindow();
    if (watchedWindow_)
        watchedWindow_->installEventFilter(this);
    // The observer holds a guarded pointer instead of this, so a notification arriving after the
    // panel is destroyed does nothing.
    QPointer<CastViewController> self(this);
    keyboardToken_ = NotificationCenter::defaultCenter().addObserver("toggleKeyboardViewer", nullptr,
                                                                     [self](const Notification&) {
                                                                         if (self)
                                                                             self->toggleKeyboardViewer();
                                                                     });
}

void CastViewController::toggleKeyboardViewer()
{
    VLOG_INFO("quen, toggleKeyboardViewer");
    // Any stored value other than 1 leads to the tip window; with 1 the keyboard is toggled
    // directly.
    if (UserDefaults::standard().integer("vxShowKbodTip") != 1) {
        showKbodWindow();
        return;
    }
    OnScreenKeyboard::shared().toggle();
}

// A tip window left from an earlier request is closed first, so each request shows a new one and
// keybodWindows_ points to the latest.
void CastViewController::showKbodWindow()
{
    if (keybodWindows_) {
        keybodWindows_->close();
        keybodWindows_ = nullptr;
    }
    auto* window = new KeyboardReqWindow;
    keybodWindows_ = window;
    WindowLevel::setLevel(window, WindowLevel::kFloating);
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
}

// Qt sends WindowStateChange after the state has changed, so isMinimized() already tells the new
// state, and restoring or maximising the window is passed over. The event is not consumed: the
// window still handles it itself.
bool CastViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange &&
        watchedWindow_->isMinimized())
        afterWindowMiniaturizePack();
    return QObject::eventFilter(watched, event);
}

// Changes what is shown and the two pause flags, but does not tell the delegate; callers do that
// separately. The button names the next action, so a paused cast shows the resume text.
void CastViewController::setPauseLook(bool paused)
{
    isPauseCast_ = paused;
    ui->cast_pauseButton->setText(Localized::text(paused ? "Cast_ResumeButton" : "Cast_PauseButton"));
    ui->cast_imageViewLabel->setText(
        Localized::text(paused ? "PauseCast_ImageViewLabel" : "Cast_ImageViewLabel"));
    VorlixGlobal::setIsPauseCast(paused);
}

void CastViewController::cast_fullScreenButtonClickAction()
{
    if (CastOperator* delegate = castDelegate())
        delegate->cast_fullScreenOperator();
}

void CastViewController::cast_fileShareButtonClickAction()
{
    if (CastOperator* delegate = castDelegate())
        delegate->cast_fileShareOperator();
}

void CastViewController::cast_disconnectButtonClickAction()
{
    if (CastOperator* delegate = castDelegate())
        delegate->cast_disConnectOperator();
}

// Has three outcomes. In the waiting room the delegate is told at once and the look stays as it
// is. A paused cast resumes at once. A running cast is minimised first, and the delegate hears of
// it later, through afterWindowMiniaturizePack.
void CastViewController::cast_pauseButtonClickAction()
{
    if (VorlixGlobal::getIsWaitingRoomState()) {
        if (CastOperator* delegate = castDelegate())
            delegate->cast_pauseCastOperator();
        return;
    }
    if (isPauseCast_) {
        // The flags change before the delegate is called, so a delegate that reads isPauseCast()
        // already sees false.
        setPauseLook(false);
        packPauseCastClick();
        return;
    }
    // The engine pauses only once the window is out of the picture.
    isClickPauseCast_ = true;
    if (QWidget* window = VorlixGlobal::getOnlyWindow())
        window->showMinimized();
    // The panel looks paused from here on, although the delegate is told only after the timer.
    setPauseLook(true);
}

// Runs on every minimising of the main window, but acts only on one started by the pause button.
// Clearing the flag makes it one-shot: after a pause click the first minimising starts the timer,
// and a second one by the user does nothing.
void CastViewController::afterWindowMiniaturizePack()
{
    if (!isClickPauseCast_)
        return;
    isClickPauseCast_ = false;
    QPointer<CastViewController> self(this);
    pauseTimer_ = Timer::scheduled(0.2, false, [self] {
        if (self)
            self->packPauseCastClick();
    });
}

// Pause and resume share this one call, and it carries no state: a delegate that must tell them
// apart has to read the pause flag.
void CastViewController::packPauseCastClick()
{
    if (CastOperator* delegate = castDelegate())
        delegate->cast_pauseCastOperator();
}

void CastViewController::cast_stopButtonClickAction()
{
    if (CastOperator* delegate = castDelegate())
        delegate->cast_stopCastOperator();
}

void CastViewController::castView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    SettingsPopUpMenu::popUp(this, view_);
}

// The base action comes first, so observers of the notification run after it.
void CastViewController::maintainAspectRatioAction()
{
    SettingsMenuOperator::maintainAspectRatioAction();
    NotificationCenter::defaultCenter().post("changeAspectAtCasting");
}

void CastViewController::logMenuItemAction()
{
    ReceiverLogDownload::start();
}
