#pragma once

#include "Platform/NotificationCenter.h"
#include "Platform/Power.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QAction;
class QMenu;
class MainWindow;
class SingleInstance;
class Timer;

// The application delegate: the start-up in its fixed order, the menus and the status item,
// the port check of the built-in receiver, the update hooks and the orderly stop.
// Subsystems plug in through Hooks; a step whose hook is empty is left out.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // Start-up steps 10 to 12: make the device-list and search screens, place them in the main
        // window (the search screen left showing) and start the Wi-Fi events.
        std::function<void(MainWindow& window)> installScreens;
        // The built-in receiver: start it with a fresh decoder (stored in VorlixGlobal); the port
        // check follows 1.0 s later and calls restartReceiver when a port is not listened.
        std::function<void()> startReceiver;
        std::function<void()> restartReceiver;
        // Ends the receiver's threads in the stop, after the session's farewell and before teardown.
        std::function<void()> stopReceiver;
        // The start-up update query (origin 0, UpdateFromBoot).
        std::function<void()> updateQuery;
        // The start-up update dialog for "app_popUpdateDialog"; the hook applies the three-day
        // rule ("ReqUpdateTimeRemain").
        std::function<void(const Notification& notification)> showStartupUpdateDialog;
        // "app_VorlixStartUpdate": start the download.
        std::function<void()> startUpdate;
        // Output still on its way at stop (TEARDOWN, "sayByebye"): the stop waits while any of
        // these answers true, at most kStopFlushLimitMs.
        std::vector<std::function<bool()>> pendingOutput;
    };

    enum class PortListener
    {
        None,           // nobody listens on the port
        CurrentProcess, // this process listens on it
        OtherProcess    // only other processes do
    };

    static constexpr int kStopFlushLimitMs = 500;
    static constexpr int kStopFlushMinimumMs = 50;
    static constexpr uint16_t kMirrorStreamPort = 51030;
    static constexpr uint16_t kRtspPort = 51040;

    AppDelegate();
    ~AppDelegate() override;

    Hooks& hooks() { return m_hooks; }

    // Called from the Qt loop once it runs: both launch phases.
    Q_INVOKABLE void launch();
    // The single-instance rule and the privacy reset. False when another copy runs: "reopen"
    // went to it and the loop has been asked to end.
    bool applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The stop: audio output restored while casting, "stopBeforeAppWillExit", bounded flush.
    void applicationWillTerminate();
    // The terminate request: the stop, then the loop ends.
    void terminate();
    void applicationShouldHandleReopen();
    void showMainWindow();

    // Shell runners.
    static std::string executeCommand(const std::string& fixedCommand);
    static std::optional<std::string> runScripWithoutAdmin(const std::string& fixedCommand);

    // The built-in receiver and its port check.
    void startAirPlayRaopServicePack();
    // Logs the pid and each port's state; restarts the receiver when a port is not listened.
    // Returns whether it restarted.
    bool checkAirPlayServerStatus();
    void restartAirPlayServer();
    // The three-line check on any ports; true when a restart is due.
    static bool checkListeningPorts(const std::vector<uint16_t>& ports, pid_t pid);
    static PortListener portListener(uint16_t port, pid_t pid);
    // Listening-socket inodes of the port in /proc/net/tcp or tcp6 text.
    static std::vector<uint64_t> listeningInodes(const std::string& procNetTcp, uint16_t port);

    // Update hooks.
    void UpdateNotificationReceived();
    void popUpdateDialog(const Notification& notification);
    void StartUpdate();
    void terminateSelf();

    // The location prompt, 1.0 s after start: shown only while location is not authorised.
    void checkLocationTips();

    // Menus and the status item.
    void initMenus();
    void initSatausItem();
    void aboutClickAction();
    void deviceNameClickAction();
    void castRequestSub_autoAcceptClickAction();
    void castRequestSub_needAuthClickAction();
    void maintainAspectRatio();
    void getLogsItemClickAction();
    void showHideWindow();
    void appQuit();
    void castRequestSetChange();
    void maintainAspectRatioSetChange();

    MainWindow* window() const { return m_window; }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QAction* menuItem(const char* name) const;
    bool stopRan() const { return m_stopRan; }

private:
    void addListen();
    void privacyReset();
    void flushBeforeStop();
    void scheduleServerCheck();

    Hooks m_hooks;
    MainWindow* m_window = nullptr;
    std::unique_ptr<SingleInstance> m_singleInstance;
    std::unique_ptr<Power::Assertion> m_activity;
    std::unique_ptr<QMenu> m_statusMenu;
    std::vector<NotificationCenter::Token> m_tokens;
    std::unique_ptr<Timer> m_serverCheckTimer;
    std::unique_ptr<Timer> m_locationTimer;
    bool m_receiverStarted = false;
    bool m_stopRan = false;
    bool m_launched = false;
};
