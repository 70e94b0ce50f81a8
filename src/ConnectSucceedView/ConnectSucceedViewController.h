#pragma once

#include "CastView/CastOperator.h"
#include "CastView/ReconnectingWindowOperator.h"
#include "Controls/ButtonExpandOperator.h"
#include "Controls/SettingsMenuOperator.h"
#include "FileTransfer/ReceiveFileWinOperator.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Power.h"
#include "ShowDevicesView/SessionScreen.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CastViewController;
class FlatButton;
class QLabel;
class QPushButton;
class Device;
class MasterControlMessage;
class QMenu;
class QAction;
class RTSPClient;
class Timer;
class HostPreviewWindowController;
class AsyncSocket;
class FileShareServer;
class ReceiverPing;

namespace Ui {
class ConnectSucceedViewController;
}

// The connected-session screen: the main window's content from an accepted connect until the
// session ends. It starts, pauses, recasts and stops casts through one RTSPClient per attempt,
// and every end of the session runs the one disconnect routine cast_disConnectOperator.
// Main thread only. The main window owns the view while it shows it; the screen keeps a
// guarded pointer and deletes the view later only when it still exists.
class ConnectSucceedViewController : public QObject,
                                     public SessionScreen,
                                     public CastOperator,
                                     public ReconnectingWindowOperator,
                                     public ButtonExpandOperator,
                                     public SettingsMenuOperator,
                                     public ReceiveFileWinOperator
{
    Q_OBJECT
public:
    // Makes the control session of one cast attempt (the real one by default).
    using RtspClientFactory = std::function<std::unique_ptr<RTSPClient>(const Device&)>;

    ConnectSucceedViewController();
    ~ConnectSucceedViewController() override;

    static void setRtspClientFactory(RtspClientFactory factory);
    // The recast attempts since the last successful connect or cancelled recast (process-wide).
    static int64_t recastAttemptCount();

    // SessionScreen
    QWidget* view() override { return view_; }
    void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) override;
    void cast_disConnectOperator() override;

    // CastOperator
    void cast_pauseCastOperator() override;
    void cast_stopCastOperator() override;
    void cast_fullScreenOperator() override;
    void cast_fileShareOperator() override;

    // ReconnectingWindowOperator
    void reconnecting_cancelButtonClick() override;

    // ButtonExpandOperator: the screen's own gear button pops the settings menu up.
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    // The receiver's log archive (ConnectSucceedFileShare.cpp).
    void logMenuItemAction() override;

    // Controls
    void connectSucceed_disconnectButtonClickAction();
    void connectSucceed_castButtonClickAction();
    void connectSucceed_castFromMainScreenItemClickAction();
    void connectSucceed_castFromExpandScreenItemClickAction();
    void showCastSourceChoseMenuPack();

    // Casting
    bool screenRecordingJudgePack();
    void startCastOperator();
    void startMirror(const std::shared_ptr<Device>& device);
    bool isMirroring() const;
    // The status callback of the current control session.
    void mirrorStatus(int code);
    // The receiver answered the current attempt's video SETUP.
    void mirrorSetupAnswered();
    void changeAspectAtCasting();
    void stopBeforeAppWillExit();
    void receiveSleepNote();

    // ---- Contract between the owners of this screen (main thread only) ----
    // Master-control channel (mastercontrol): one message on the process-wide connection,
    // only while this session has master control.
    void sendMasterControl(const QVariantMap& message);

    // Requests, invitations, full screen, waiting room (requests).
    void masterCon_replyCastRequest(int64_t value);
    // The receiver's raw "inviteCast" value; it only ever fills the localized format.
    void masterCon_inviteCast(const QString& inviter);
    void masterCon_cancelCastInvite();
    // Leaves the waiting room; silent (not 0) sends nothing and keeps the view.
    void exitWaitingRoomStatePack(int64_t silent);
    bool isInWaitingRoom() const;

    // Host preview (preview): the guards are also read by the master-control channel's queue.
    void startIfpOperator();
    void closeHostPreviewWindows();
    void masterCon_mirrorControl(int64_t value);
    void serverRotationChangedOperatePack(int64_t rotation);
    void judgeIfpReconnect();
    void connectSucceed_ifpButtonClickAction();
    void ifpWindowWillClose();
    void changeToHostPreview();
    void changeToVerticalHostPreview();
    void resetStartPreviewFlag();
    void resetExitPreviewFlag();
    void StopResetStartPreviewFlagTimer();
    void StopResetExitPreviewFlagTimer();
    bool isStartPreviewFlag() const { return isStartPreviewFlag_.load(); }
    bool isExitPreviewFlag() const { return isExitPreviewFlag_.load(); }
    HostPreviewWindowController* hostPreviewWindowController() const
    {
        return hostPreviewWindowController_.get();
    }
    HostPreviewWindowController* verticalHostPreviewWindowController() const
    {
        return verticalHostPreviewWindowController_.get();
    }
    FlatButton* connectSucceed_ifpButton() const;

    // File share, the receiver's file offers, its log and the ping (files; ConnectSucceedFileShare.cpp).
    void masterCon_requestShareFile(const QString& url, const QString& mime, const QString& name);
    void initHttpServer();
    void connectSucceed_fileShareButtonClickAction();
    void fileShareButtonClickPack();
    void shareFileItemsPack();
    // The MIME type of a file URL text by its part from the last "." on; "*/*" when none.
    static std::string getMimeTypeByURL(const std::string& urlText);
    // The path and the "Openfile" command for a chosen file (boot volume name given).
    static std::string sharedPathForFile(const std::string& volumeName, const std::string& localPath);
    static std::string openFileCommand(const std::string& sharedPath, const std::string& mime);
    // ReceiveFileWinOperator
    void buttonClickEvent(int64_t value) override;
    void downloadStatChanged(int64_t value) override;
    void pingTV();
    void runWithHostName(const std::string& host);
    void stopPing();
    void setSignalImage(const char* name);
    FileShareServer* httpServer() const { return httpServer_.get(); }
    QFileDialog* shareFilePanel() const { return shareFilePanel_; }
    const std::string& currentSignalImage() const { return signalImage_; }
    QString fileShareCommand() const { return fileShareCommand_; }
    ReceiverPing* receiverPing() const { return ping_.get(); }
    // Tests: the local file server's port (56000 otherwise) and whether it is announced.
    static void setFileServerForTesting(uint16_t port, bool announce);

    // ---- Requests (the rest of the requests side) ----
    // What the Mac asks the receiver for; each kind has its message and waiting-box identifier.
    enum class RequestKind
    {
        Cast,
        HostPreview,
        FullScreen,
        FileShare
    };
    // Sends the request, shows the waiting box and starts its 11 s time-out.
    void creatRequestWaitingBox(RequestKind kind);
    void closeInteractionTipWindow();
    void closeRequestInteractionTipWindow();
    void stopInteractionTipWindowTimer();
    void stopRequestInteractionTipWindowTimer();
    void iniativeCancelRequestCast();
    void iniativeCancelRequestIfp();
    void iniativeCancelFullScreen();
    void iniativeCancelRequestFileShare();
    void confirmInviteCast();
    void cancelInviteCast();
    void enterWaitingRoomStatePack();
    void updateWaitingRoomRelateUI(bool waiting);
    // The running time-outs (nullptr when none), for tests that fire them.
    Timer* interactionTipWindowTimer() const { return interactionTipWindowTimer_.get(); }
    Timer* requestInteractionTipWindowTimer() const { return requestInteractionTipWindowTimer_.get(); }

    // State, for the screens around it and for tests.
    bool isCast() const { return isCast_; }
    bool isSupportMasterControl() const { return isSupportMasterControl_; }
    bool hasDisplaySleepAssertion() const { return assertion_ != nullptr; }
    uint32_t defaultAudioId() const { return defaultAudioId_; }
    RTSPClient* rtspClient() const { return mRtspClient_.get(); }
    CastViewController* castViewController() const { return castViewController_.get(); }
    QPushButton* connectSucceed_disconnectButton() const;
    FlatButton* connectSucceed_castButton() const;
    QLabel* connectSucceed_connectDeviceName() const;
    QLabel* connectSucceed_connectDeviceIp() const;
    // The signal-quality icon; the receiver ping fills it.
    QLabel* connectSucceed_signalImage() const;
    QMenu* castSourceMenu() const { return castSourceMenu_.get(); }

    // ---- mastercontrol (ConnectSucceedMasterControl.cpp): the master-control and direct-cast
    // channels. Socket callbacks arrive on each channel's own queue; every parsed message is
    // handled here on the main thread, in the order the channel read them.
    struct ChannelSettings
    {
        uint16_t controlPort = 8121;
        uint16_t masterControlPort = 57395;
        uint16_t directCastPort = 51060;
        double heartbeatInterval = 1.0; // seconds, both channels
    };
    // Where and how often the channels talk (tests point them at loopback peers and tick them
    // by hand).
    static void setChannelSettings(const ChannelSettings& settings);
    static ChannelSettings channelSettings();
    void startMasterControlRelated();
    void sendClientInformation();
    void MasterConStartTimer();
    void MasterConStopTimer();
    // One heartbeat tick of each channel (their 1.0 s timers call these).
    void sendHostHeartBeat();
    void masterConSocketReconnectPack();
    void packReplyInfoToReceiver();
    void startDirectCastRelated();
    void directCastStartTimer();
    void directCastStopTimer();
    void sendDirectCastHeartBeat();
    // A message read on the current master-control connection (or the first answer of the
    // current direct-cast connection), and a command read on the direct-cast connection.
    void handleMasterControlMessage(const MasterControlMessage& message);
    void handleDirectCastCommand(int64_t command);
    // The current master-control connection has connected.
    void masterControlDidConnect();

    int64_t masterConTimeout() const;
    int64_t directCastTimeout() const;
    bool isMasterConSocketReconnect() const { return isMasterConSocketReconnect_; }
    int64_t masterConSocketReconnectCount() const { return masterConSocketReconnectCount_; }
    int64_t supportMirrorType() const { return supportMirrorType_; }
    bool hasMasterConTimer() const;
    bool hasDirectCastTimer() const;
    // The process-wide heartbeat counter and direct-cast sequence number (main thread).
    static int64_t masterConHeartbeatCounter();
    static void setMasterConHeartbeatCounter(int64_t value);
    static int64_t directCastSequence();
    // What the channels' connections share with the screen (defined with the channels).
    struct ChannelLink;

private:
    // ---- mastercontrol
    void openMasterControlConnection();
    void openDirectCastConnection();
    enum class SendLog
    {
        Quiet,            // heartbeats
        Message,          // "send to server:<...>"
        ClientInformation // "Send to Server:[...]"
    };
    bool writeMasterControl(const QVariantMap& message, SendLog log);
    void sendDisconnectToReceiver();
    void replyHeartbeatPack(const MasterControlMessage& message);
    void replyClientInfoPack(const MasterControlMessage& message);
    void reportInfoPack(const MasterControlMessage& message);
    void disconnectClientPack();
    void replySafeModeCastRequestPack(const MasterControlMessage& message);
    void showReceiverName(const QString& name);
    void adjustSockConfig();
    std::shared_ptr<ChannelLink> channelLink_;
    std::unique_ptr<Timer> masterConTimer_;
    std::unique_ptr<Timer> directCastTimer_;
    bool isMasterConSocketReconnect_ = false;
    int64_t masterConSocketReconnectCount_ = 0;
    int64_t supportMirrorType_ = 1;
    // From opening the session until the disconnect routine: receiver messages are handled.
    bool channelsOpen_ = false;

    void openSession();
    void closeShareFilePanel();
    // Session load: the file server and the ping (on the ping queue). Session end and release.
    void startFileShareAndPing();
    void stopFileShareAndPing();
    // Release: nothing of the files side may call back into a screen that is gone.
    void releaseFileShare();
    void connectSucceed_initViewLabel();
    void connectSucceed_initValue();
    void connectSucceed_initListen();
    void updateCastSourceUIPosPack();
    void chooseCastSource(int64_t type);
    void connectSucced_disconnect();

    void stopRunningCast();
    void showSessionView(const char* logLine);
    void setMainContent(QWidget* content);
    void packShowMainWindow();
    void miniaturizeMainWindow();
    void keepScreenOn();
    void stopWakeTimer();
    void saveDefaultOutput();
    void extendedDisplayUnavailable(const std::string& reason);
    void mute_on();
    void mute_off();
    void pauseResumeCast();
    void releaseRtspClient();

    void recastPack();
    void recastOperator();
    void recastSuccessPack();
    void recastCancelPack();
    void creatReconnectingWindow(int64_t attempt);
    void showMessage(const char* textKey, const char* identifier);

    // Requests (requests).
    void creatWarnWindow(const QString& text, const QString& buttonTitle, const QString& identifier);
    void creatRequestWindow(const QString& text, const QString& identifier);
    void closeInvitationWindow();
    void initRequestsListen();

    std::unique_ptr<Ui::ConnectSucceedViewController> ui;
    QPointer<QWidget> view_;
    std::unique_ptr<QMenu> castSourceMenu_;
    QAction* castFromMainScreen_ = nullptr;
    QAction* castFromExpandScreen_ = nullptr;

    ConnectSucceedOperator* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;

    std::unique_ptr<CastViewController> castViewController_;
    std::unique_ptr<RTSPClient> mRtspClient_;
    std::unique_ptr<Power::Assertion> assertion_;
    uint32_t defaultAudioId_ = 0;
    bool isCast_ = false;
    bool isIniativeDisconnect_ = true;
    bool isSupportMasterControl_ = false;
    bool isRsFirstTime_ = false;
    std::unique_ptr<Timer> showMainWindowTimer_;

    // Requests (requests).
    bool isCancelCast_ = false;
    bool isCancelIfp_ = false;
    bool isCancelFullScreen_ = false;
    bool isCancelShareFile_ = false;
    std::unique_ptr<Timer> interactionTipWindowTimer_;
    std::unique_ptr<Timer> requestInteractionTipWindowTimer_;
    // files
    std::unique_ptr<FileShareServer> httpServer_;
    QPointer<QFileDialog> shareFilePanel_;
    std::shared_ptr<AsyncSocket> controlSocket_8121_;
    QString fileShareCommand_;
    std::string bootVol_;
    std::shared_ptr<ReceiverPing> ping_;
    std::string signalImage_;
    bool offerWindowTaken_ = false;

    std::vector<NotificationCenter::Token> observers_;
    Power::SleepToken sleepToken_;

    // ---- preview
    void connectSucceed_initHostPreview();
    std::shared_ptr<HostPreviewWindowController> hostPreviewWindowController_;
    std::shared_ptr<HostPreviewWindowController> verticalHostPreviewWindowController_;
    std::atomic<bool> isStartPreviewFlag_{false};
    std::atomic<bool> isExitPreviewFlag_{false};
    std::unique_ptr<Timer> resetStartPreviewFlagTimer_;
    std::unique_ptr<Timer> resetExitPreviewFlagTimer_;
};
