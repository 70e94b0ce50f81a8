/*
 * Runs the application from launch to exit: start-up builds the window, menus and observers in a
 * fixed order, then menu actions, notifications and timers drive the rest. launch() runs its two
 * phases once, and the second only when this is the sole copy. Menu handlers and observers reach
 * their items through m_window, so the window must exist before initMenus() and addListen(). The
 * menu ticks mirror stored settings and are refreshed when those change elsewhere. The quit routes
 * meet in applicationWillTerminate(), where m_stopRan keeps the stop to a single run.
 */
#include "Vorlix/AppDelegate.h"
#include "Windows/LinkTarget.h"

#include "Controls/SettingsMenuOperator.h"
#include "Controls/SettingsPopUpMenu.h"
#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/MenuTracking.h"
#include "Platform/Shell.h"
#include "Platform/SingleInstance.h"
#include "Platform/StatusItem.h"
#include "Platform/SystemInfo.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/AudioOutputSwitch.h"
#include "Toolbox/VXLocationServer.h"
#include "Toolbox/VorlixGlobal.h"
#include "Toolbox/settings.h"
#include "Vorlix/MainWindow.h"
#include "Windows/AboutWindowController.h"
#include "Windows/LocationTipsWinController.h"
#include "Windows/ModifyDeviceNameWindowController.h"
#include "Windows/TerminateRequest.h"
#include "Windows/WindowLevel.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QThread>
#include <sstream>
#include <unistd.h>

namespace {

// Stored as the text "true" or "false", not as a boolean. A missing value means that no choice was
// made yet, and initMenus() then stores "true".
const char* const kAutoAcceptKey = "VorlixMacClientAutoAccept";
// Only the presence of this key is tested here; the text in it changes once a device name is
// stored.
const char* const kFirstInstallKey = "VorlixClientFirstTimeInstall";

// The item's title in the menu font where that font is installed.
void styleItem(QAction* item, const QString& title, bool menuFont)
{
    item->setText(title);
    if (menuFont) {
        if (const std::optional<QFont> font = SettingsPopUpMenu::menuFont())
            item->setFont(*font);
    }
}

// Qt flips a checkable item before its action runs; the actions set the state themselves.
void connectCheckable(QAction* item, QObject* context, std::function<void()> action)
{
    QObject::connect(item, &QAction::triggered, context, [item, action](bool) {
        // Undoing Qt's flip gives the action the state from before the click. Without this,
        // maintainAspectRatio(), which flips the tick itself, would leave it where it started.
        item->setChecked(!item->isChecked());
        action();
    });
}

} // namespace

AppDelegate::AppDelegate()
{
    // The handler captures this, so the destructor replaces it with an empty one before anything
    // else is torn down.
    TerminateRequest::setHandler([this] { terminate(); });
    // Quitting by any other route still runs the stop once.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // After terminate() the stop has already run when quit() raises this signal, so the flag
        // keeps the farewell from being sent twice.
        if (!m_stopRan)
            applicationWillTerminate();
    });
    // The shared connections' queued bytes count as output still on its way.
    m_hooks.pendingOutput.push_back([] {
        // A missing or disconnected socket counts as having nothing to send, because its queue
        // could not drain and would only hold the stop until the time limit.
        for (const auto& socket : {VorlixGlobal::getControlSocket(), VorlixGlobal::getMasterControlSocket(),
                                   VorlixGlobal::getDirectCastSocket()})
            if (socket && socket->isConnected() && socket->queuedWriteCount() > 0)
                return true;
        return false;
    });
}

AppDelegate::~AppDelegate()
{
    TerminateRequest::setHandler({});
    if (m_serverCheckTimer)
        m_serverCheckTimer->invalidate();
    if (m_locationTimer)
        m_locationTimer->invalidate();
    delete m_window;
}

void AppDelegate::launch()
{
    // A second call does nothing, even when the first one ended early because another copy was
    // running.
    if (m_launched)
        return;
    m_launched = true;
    if (!applicationWillFinishLaunching())
        return;
    applicationDidFinishLaunching();
}

bool AppDelegate::applicationWillFinishLaunching()
{
    // 1. One copy per user; a later one hands over "reopen" and quits before any window exists.
    m_singleInstance = std::make_unique<SingleInstance>();
    // The reopen callback can be called before the window is built; showMainWindow() then returns
    // without doing anything.
    if (!m_singleInstance->acquire([this] { applicationShouldHandleReopen(); })) {
        m_stopRan = true; // nothing was started, nothing to stop
        // Queued, so that launch() returns to the event loop first and the exit is then handled
        // from within that loop.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return false;
    }
    // 2. The privacy reset, once.
    privacyReset();
    // 3. The location poller reports its status from now on.
    VXLocationServer::getInstance();
    return true;
}

void AppDelegate::privacyReset()
{
    // The stored marker makes this run once per user: its presence is what counts, not its text.
    // Both ask-first-time values are written as 1 here, while the registered defaults later in
    // start-up supply the same value where nothing is stored.
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.string("VorlixFirstTimeInstallPkg"))
        return;
    // There is no privacy database to reset here; it counts as a reset that printed output.
    VLOG_CONSOLE("runscriptRet = {}", "no privacy permissions to reset on this system");
    defaults.setString("VorlixFirstTimeInstallPkg", "NotFirstTimeInstallPkg");
    defaults.setInteger("rsAskFirstTime", 1);
    defaults.setInteger("axAskFirstTime", 1);
}

void AppDelegate::applicationDidFinishLaunching()
{
    UserDefaults& defaults = UserDefaults::standard();
    // 1. History-store schema, before anything else touches the store.
    if (!VorlixGlobal::setupHistoryStore())
        VLOG_ERROR("history store could not be opened");
    // 2. First-run marker.
    if (!defaults.string(kFirstInstallKey)) {
        // The aspect setting is initialised only on the first run, so that later starts keep what
        // the user chose.
        defaults.setString(kFirstInstallKey, "isFirstTimeInstall");
        settings::initKeepAspectValue();
    }
    // 3, 4. Rolling log files, and the start mark.
    Log::start(VorlixGlobal::appCachePath());
    VLOG_INFO("{}", std::string(94, '*'));
    // 5. Processor brand for the engine.
    VorlixGlobal::setMacCpuChipBrand(SystemInfo::processorBrand());
    // 6. No idle sleep for the whole run.
    m_activity = Power::beginIdleSleepActivity("Vorlix cast screen");
    // 7. Registered defaults.
    defaults.registerDefaults({{"rsAskFirstTime", 1}, {"axAskFirstTime", 1}});
    // 8. Shared state and queues.
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
    VorlixGlobal::setIsFirstSearchDevice(true);
    // Created before the menus and the observers, whose handlers use m_window->form() without a
    // null test.
    m_window = new MainWindow();
    VorlixGlobal::setOnlyWindow(m_window);
    VorlixGlobal::createHistoryQueue();
    VorlixGlobal::createPingQueue();
    // 9. Menus, then the status item.
    // Default-mode timers hold back while a menu of ours is open.
    MenuTracking::install();
    initMenus();
    initSatausItem();
    // 10-12. The device-list and search screens and the Wi-Fi events.
    if (m_hooks.installScreens)
        m_hooks.installScreens(*m_window);
    // 13. Device name.
    if (defaults.string("VorlixMacClientName")) {
        // A stored device name means the first-launch prompt was already answered, so the marker
        // moves on. Without a name the prompt is shown, at this start and at each later one until
        // a name is stored.
        defaults.setString(kFirstInstallKey, "notFirstTimeInstall");
    } else {
        ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showFirstLaunchPrompt();
    }
    // 14. The main window to the front, not made key.
    m_window->show();
    m_window->raise();
    // 15. Observers.
    addListen();
    // 16. Built-in receiver.
    startAirPlayRaopServicePack();
    // 17. Start-up update query.
    UpdateNotificationReceived();
    // 18. Language.
    QString language = QLocale::system().uiLanguages().value(0);
    // An empty language list gives an empty string through value(0), and the plain "C" locale
    // names no language; both fall back to "en".
    if (language.isEmpty() || language == "C")
        language = "en";
    VLOG_INFO("Language : {}", language.toStdString());
    VorlixGlobal::setLanguage(language.toStdString());
    // 19. The location prompt.
    m_locationTimer = Timer::scheduled(1.0, false, [this] { checkLocationTips(); });
}

void AppDelegate::addListen()
{
    // The tokens stay in m_tokens for as long as the delegate lives. Call this once: a second call
    // would register each handler again, and one notification would then run it twice.
    auto& center = NotificationCenter::defaultCenter();
    m_tokens.push_back(center.addObserver("castRequestSetChange", nullptr,
                                          [this](const Notification&) { castRequestSetChange(); }));
    m_tokens.push_back(center.addObserver("maintainAspectRatioSetChange", nullptr,
                                          [this](const Notification&) { maintainAspectRatioSetChange(); }));
    m_tokens.push_back(center.addObserver("app_popUpdateDialog", nullptr,
                                          [this](const Notification& n) { popUpdateDialog(n); }));
    m_tokens.push_back(
        center.addObserver("app_VorlixStartUpdate", nullptr, [this](const Notification&) { StartUpdate(); }));
    m_tokens.push_back(center.addObserver("TerminateSelfForUpdate", nullptr,
                                          [this](const Notification&) { terminateSelf(); }));
}

void AppDelegate::applicationShouldHandleReopen()
{
    showMainWindow();
}

void AppDelegate::showMainWindow()
{
    // There is no window before start-up step 8, nor in a copy that gave way to another one.
    if (!m_window)
        return;
    // A miniaturised window stays iconic through show() and raise(): clear the state first.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_stopRan)
        return;
    // Set before the work starts, because flushBeforeStop() runs the event loop and a second
    // terminate request could arrive in it; that request then finds the stop already under way.
    m_stopRan = true;
    // 1. The saved default output back while a cast runs.
    if (VorlixGlobal::getIsCasting())
        set_output_device_id(VorlixGlobal::getDefaultAudioId());
    // 2. The session ends on this (TEARDOWN, "sayByebye").
    NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    // Has to follow the post, since the farewell is queued in answer to it, and to precede
    // stopReceiver, so the receiver is still up while the last bytes leave.
    flushBeforeStop();
    // 3. The receiver's threads call into the decoder: end them before teardown.
    if (m_hooks.stopReceiver)
        m_hooks.stopReceiver();
}

void AppDelegate::flushBeforeStop()
{
    // Let the farewell bytes leave before the process ends, for at most kStopFlushLimitMs.
    auto pending = [this] {
        // Empty hooks are skipped, and the first one that still has output ends the search. The
        // constructor adds the check of the shared sockets.
        for (const auto& check : m_hooks.pendingOutput)
            if (check && check())
                return true;
        return false;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kStopFlushLimitMs) {
        // The minimum wait gives output that is not queued yet a chance to show up. Output gone
        // after 20 ms ends the wait at about 50 ms, output gone after 200 ms at about 200 ms, and
        // output that stays queued at about 500 ms.
        if (elapsed.elapsed() >= kStopFlushMinimumMs && !pending())
            break;
        // Sockets and queued calls need the event loop to make progress, so a plain sleep would
        // send nothing. The limit is tested only between rounds, so one slow handler can stretch
        // the wait beyond it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void AppDelegate::terminate()
{
    applicationWillTerminate();
    QCoreApplication::quit();
}

std::string AppDelegate::executeCommand(const std::string& fixedCommand)
{
    return Shell::executeCommand(fixedCommand);
}

std::optional<std::string> AppDelegate::runScripWithoutAdmin(const std::string& fixedCommand)
{
    // No value means the script failed, while an empty string is a successful run without output.
    // Callers have to tell the two apart.
    std::optional<std::string> out = Shell::runScript(fixedCommand);
    if (out) {
        VLOG_INFO("runScripWithoutAdmin,{}", fixedCommand);
        VLOG_INFO("runScripWithoutAdmin out = [{}]", *out);
    } else {
        VLOG_INFO("runScripWithoutAdmin failed.");
    }
    return out;
}

// ---- Built-in receiver --------------------------------------------------------------------

void AppDelegate::startAirPlayRaopServicePack()
{
    // Without a start hook there is no receiver, so no port check is scheduled either.
    if (!m_hooks.startReceiver)
        return;
    m_hooks.startReceiver();
    m_receiverStarted = true;
    scheduleServerCheck();
}

void AppDelegate::scheduleServerCheck()
{
    // Fires once per start. A restart made by the check is not checked again, because
    // restartAirPlayServer() schedules nothing.
    m_serverCheckTimer = Timer::scheduled(1.0, false, [this] { checkAirPlayServerStatus(); });
}

std::vector<uint64_t> AppDelegate::listeningInodes(const std::string& procNetTcp, uint16_t port)
{
    return SystemInfo::listeningInodes(procNetTcp, port);
}

AppDelegate::PortListener AppDelegate::portListener(uint16_t port, pid_t pid)
{
    switch (SystemInfo::tcpPortListener(port, pid)) {
    case SystemInfo::TcpListener::None:
        return PortListener::None;
    case SystemInfo::TcpListener::Process:
        return PortListener::CurrentProcess;
    case SystemInfo::TcpListener::OtherProcess:
        break;
    }
    // Reached through the break above, and also for a value outside the enum, so an unknown answer
    // never causes a restart.
    return PortListener::OtherProcess;
}

bool AppDelegate::checkListeningPorts(const std::vector<uint16_t>& ports, pid_t pid)
{
    VLOG_INFO("current pid = {}", pid);
    // Only a port that nobody listens on asks for a restart; one held by another process is just
    // logged. With 51030 ours and 51040 free the result is true; with 51040 held by another
    // process it is false. The loop goes on after a free port so that each port gets its log line.
    bool restart = false;
    for (uint16_t port : ports) {
        switch (portListener(port, pid)) {
        case PortListener::None:
            VLOG_INFO("{} not listen", port);
            restart = true;
            break;
        case PortListener::CurrentProcess:
            VLOG_INFO("{} is current process listened", port);
            break;
        case PortListener::OtherProcess:
            VLOG_INFO("{} isn't current process listened", port);
            break;
        }
    }
    return restart;
}

bool AppDelegate::checkAirPlayServerStatus()
{
    // The ports are looked up for our own pid, so a listener in another program is not mistaken
    // for the built-in receiver.
    if (!checkListeningPorts({kMirrorStreamPort, kRtspPort}, ::getpid()))
        return false;
    restartAirPlayServer();
    return true;
}

void AppDelegate::restartAirPlayServer()
{
    if (m_hooks.restartReceiver)
        m_hooks.restartReceiver();
}

// ---- Update hooks -------------------------------------------------------------------------

void AppDelegate::UpdateNotificationReceived()
{
    if (m_hooks.updateQuery)
        m_hooks.updateQuery();
}

void AppDelegate::popUpdateDialog(const Notification& notification)
{
    if (m_hooks.showStartupUpdateDialog)
        m_hooks.showStartupUpdateDialog(notification);
}

void AppDelegate::StartUpdate()
{
    if (m_hooks.startUpdate)
        m_hooks.startUpdate();
}

void AppDelegate::terminateSelf()
{
    terminate();
}

void AppDelegate::checkLocationTips()
{
    // Only a status above 0 counts as authorised; zero and negative values bring up the prompt.
    if (VXLocationServer::getLocationServerStatus() > 0)
        return;
    LocationTipsWinController* tips = LocationTipsWinController::sharedLocationTipWindow();
    tips->showWindow();
    WindowLevel::setLevel(tips, WindowLevel::kFloating);
}

// ---- Menus --------------------------------------------------------------------------------

QAction* AppDelegate::menuItem(const char* name) const
{
    // Answers null before the window exists as well as for an unknown name, so callers must test
    // the result. The name itself must not be null, since it is compared as text.
    if (!m_window)
        return nullptr;
    Ui::MainWindow& f = m_window->form();
    const std::pair<const char*, QAction*> items[] = {
        {"about", f.about},
        {"deviceName", f.deviceName},
        {"castRequest", f.castRequest_subMenu->menuAction()},
        {"castRequest_subMenuAutoAccept", f.castRequest_subMenuAutoAccept},
        {"castRequest_subMenuNeedAuth", f.castRequest_subMenuNeedAuth},
        {"allowBackControl", f.allowBackControl},
        {"maintainAspectRatio", f.maintainAspectRatio},
        {"help", f.help->menuAction()},
        {"helpSubItem", f.helpSubItem},
        {"reportIssue", f.reportIssue},
        {"getLogs", f.getLogs},
        {"quit", f.quit},
        {"show", f.show},
        {"totalMenuItem", f.totalMenu->menuAction()},
    };
    for (const auto& [itemName, item] : items)
        if (std::string_view(itemName) == name)
            return item;
    return nullptr;
}

void AppDelegate::initMenus()
{
    // Call once, after the window is made: a second call would connect the actions again, and one
    // click would then run each of them twice.
    Ui::MainWindow& f = m_window->form();
    styleItem(f.about, Localized::text("VorlixMenuItem_About"), true);
    styleItem(f.deviceName, Localized::text("VorlixMenuItem_DeviceName"), true);
    styleItem(f.castRequest_subMenu->menuAction(), Localized::text("VorlixMenuItem_CastRequest"), true);
    f.castRequest_subMenu->setTitle(Localized::text("VorlixMenuItem_CastRequest"));
    styleItem(f.castRequest_subMenuAutoAccept, Localized::text("VorlixMenuSubItem_AutoAccept"), true);
    styleItem(f.castRequest_subMenuNeedAuth, Localized::text("VorlixMenuSubItem_NeedAuth"), true);
    styleItem(f.allowBackControl, Localized::text("VorlixMenuItem_AllowBackControl"), false);
    styleItem(f.maintainAspectRatio, Localized::text("VorlixMenuItem_MaintainAspectRatio"), true);
    f.help->setTitle(Localized::text("VorlixMenuItem_Help"));
    styleItem(f.helpSubItem, Localized::text("VorlixMenuItem_Help"), false);
    styleItem(f.reportIssue, Localized::text("VorlixMenuItem_ReportIssue"), false);
    styleItem(f.getLogs, Localized::text("VorlixMenuItem_Log"), true);
    styleItem(f.quit, QString("%1 Trevaxis").arg(Localized::text("Quit")), true);
    styleItem(f.totalMenu->menuAction(), "Trevaxis", true);
    f.totalMenu->setTitle("Trevaxis");
    styleItem(f.show, Localized::text("Show"), true);
    f.quit->setShortcut(QKeySequence::Quit);
    // Without a tray the status menu is out of reach: Show stays in the main menu.
    f.show->setVisible(!StatusItem::isAvailable());

    // The tick is the inverse of the number: a stored 0 shows as ticked, any other value as
    // unticked.
    f.maintainAspectRatio->setChecked(settings::getKeepAspectValue() == 0);
    UserDefaults& defaults = UserDefaults::standard();
    const std::optional<std::string> mode = defaults.string(kAutoAcceptKey);
    // Auto accept is the default, and it is stored at once so that other readers of the key find a
    // value.
    if (!mode) {
        f.castRequest_subMenuAutoAccept->setChecked(true);
        f.castRequest_subMenuNeedAuth->setChecked(false);
        defaults.setString(kAutoAcceptKey, "true");
    } else {
        castRequestSetChange();
    }

    connect(f.about, &QAction::triggered, this, [this] { aboutClickAction(); });
    connect(f.deviceName, &QAction::triggered, this, [this] { deviceNameClickAction(); });
    connectCheckable(f.castRequest_subMenuAutoAccept, this,
                     [this] { castRequestSub_autoAcceptClickAction(); });
    connectCheckable(f.castRequest_subMenuNeedAuth, this, [this] { castRequestSub_needAuthClickAction(); });
    connectCheckable(f.maintainAspectRatio, this, [this] { maintainAspectRatio(); });
    connect(f.getLogs, &QAction::triggered, this, [this] { getLogsItemClickAction(); });
    // Both calls are made before their results are combined. Put straight into the || below, the
    // second would be skipped whenever the first succeeded, leaving reportIssue unbound. The Help
    // menu is hidden when neither call succeeds.
    const bool help = LinkTarget::bind(f.helpSubItem, "VorlixHelpURL");
    const bool report = LinkTarget::bind(f.reportIssue, "VorlixReportIssueURL");
    f.help->menuAction()->setVisible(help || report);
    connect(f.show, &QAction::triggered, this, [this] { showHideWindow(); });
    connect(f.quit, &QAction::triggered, this, [this] { terminate(); });
}

void AppDelegate::initSatausItem()
{
    m_statusMenu = std::make_unique<QMenu>();
    const BundleInfo bundle = BundleInfo::main();
    const std::optional<QFont> font = SettingsPopUpMenu::menuFont();
    // Passing both values to one arg() call fills the places in a single pass, so a "%2" inside
    // the name would stay as it is. Name "App" and version "1.2" give "App:v1.2".
    QAction* version = m_statusMenu->addAction(QString("%1:v%2").arg(
        QString::fromStdString(bundle.name), QString::fromStdString(bundle.shortVersion)));
    version->setObjectName("version");
    // Disabled because it is only a label and has no action connected.
    version->setEnabled(false);
    QAction* show = m_statusMenu->addAction(Localized::text("Show"));
    show->setObjectName("Show");
    QAction* quit = m_statusMenu->addAction(Localized::text("Quit"));
    quit->setObjectName("Quit");
    quit->setShortcut(QKeySequence::Quit);
    for (QAction* item : {version, show, quit})
        if (font)
            item->setFont(*font);
    connect(show, &QAction::triggered, this, [this] { showHideWindow(); });
    connect(quit, &QAction::triggered, this, [this] { appQuit(); });
    VorlixGlobal::initStatusItem(m_statusMenu.get());
}

void AppDelegate::aboutClickAction()
{
    AboutWindowController::sharedInteractionTipWindow()->showWindow();
}

void AppDelegate::deviceNameClickAction()
{
    ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showForEditing();
}

void AppDelegate::castRequestSub_autoAcceptClickAction()
{
    Ui::MainWindow& f = m_window->form();
    // The two items act as a pair of radio buttons: both ticks are set on each click, so choosing
    // the ticked one again leaves it ticked.
    f.castRequest_subMenuAutoAccept->setChecked(true);
    f.castRequest_subMenuNeedAuth->setChecked(false);
    UserDefaults::standard().setString(kAutoAcceptKey, "true");
}

void AppDelegate::castRequestSub_needAuthClickAction()
{
    Ui::MainWindow& f = m_window->form();
    f.castRequest_subMenuAutoAccept->setChecked(false);
    f.castRequest_subMenuNeedAuth->setChecked(true);
    UserDefaults::standard().setString(kAutoAcceptKey, "false");
}

void AppDelegate::maintainAspectRatio()
{
    QAction* item = m_window->form().maintainAspectRatio;
    item->setChecked(!item->isChecked());
    // Tick and setting change together. From ticked with a stored 0, a click leaves the item
    // unticked and stores 1; the next click brings back the tick and 0.
    const int64_t value = settings::getKeepAspectValue() == 0 ? 1 : 0;
    settings::setKeepAspectValue(value);
    VLOG_DEBUG("ratio after edit= {}", value);
    // A running cast is told to apply the new value; otherwise storing it is enough.
    if (VorlixGlobal::getIsCasting())
        NotificationCenter::defaultCenter().post("changeAspectAtCasting");
}

void AppDelegate::getLogsItemClickAction()
{
    SettingsMenuOperator().logMenuItemAction();
}

void AppDelegate::showHideWindow()
{
    // Shows only: with the window already open, this brings it to the front and does not hide it.
    showMainWindow();
}

void AppDelegate::appQuit()
{
    // The status menu's Quit restores the audio output before it asks for the stop; the main
    // menu's Quit goes straight to terminate() and relies on the restore made there.
    if (VorlixGlobal::getIsCasting())
        set_output_device_id(VorlixGlobal::getDefaultAudioId());
    terminate();
}

void AppDelegate::castRequestSetChange()
{
    // A missing or unknown value matches neither branch and leaves both ticks as they were.
    const std::string mode = UserDefaults::standard().string(kAutoAcceptKey).value_or("");
    Ui::MainWindow& f = m_window->form();
    if (mode == "true") {
        f.castRequest_subMenuAutoAccept->setChecked(true);
        f.castRequest_subMenuNeedAuth->setChecked(false);
    } else if (mode == "false") {
        f.castRequest_subMenuAutoAccept->setChecked(false);
        f.castRequest_subMenuNeedAuth->setChecked(true);
    }
}

void AppDelegate::maintainAspectRatioSetChange()
{
    // setChecked() does not emit triggered, so refreshing the tick neither runs
    // maintainAspectRatio() nor writes the setting back.
    m_window->form().maintainAspectRatio->setChecked(settings::getKeepAspectValue() == 0);
}
