/*
 * Starts the application shell inside the test process and checks what start-up, the menus and
 * quitting leave behind in the stored defaults, the windows, the notifications and the log. Tests
 * put the stored keys into a known state first, because launch reads them, then trigger menu items
 * found by object name. Quitting is tested through the status menu, a direct call and a signal,
 * which lead to one stop routine announced by "stopBeforeAppWillExit". The later tests cover the
 * shell runners and the port check that may restart the receiver once. Defaults, VorlixGlobal and
 * the prompt window are shared between tests.
 */
#include "Vorlix/AppDelegate.h"

#include "Audio/PulseServer.h"
#include "Controls/FlatButton.h"
#include "Discovery/ConnectScreen.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/AudioDevices.h"
#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/AudioOutputSwitch.h"
#include "Toolbox/VXLocationServer.h"
#include "Toolbox/VorlixGlobal.h"
#include "Toolbox/settings.h"
#include "Vorlix/MainWindow.h"
#include "Vorlix/TerminateSignals.h"
#include "Windows/LocationTipsWinController.h"
#include "Windows/ModifyDeviceNameWindowController.h"
#include "Windows/WindowLevel.h"
#include "support/MainLoop.h"
#include "support/NotificationRecorder.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Recorder = testsupport::NotificationRecorder;

// Flushes first, so lines still held in memory are in the file when it is read. Gives an empty
// string if the file cannot be opened, which makes searches for expected lines fail.
std::string logText()
{
    Log::flush();
    QFile file(QString::fromStdString(Log::currentFilePath()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Looks up by object name because the titles are translated. Only the menu's own entries are
// searched, not submenus, and a missing name gives nullptr.
QAction* statusItem(AppDelegate& app, const char* name)
{
    for (QAction* a : app.statusMenu()->actions())
        if (a->objectName() == name)
            return a;
    return nullptr;
}

// Start-up of a first launch: no stored keys at all.
TEST(AppDelegate, FirstLaunchWritesTheStartKeysAndMarksTheLog)
{
    // Other tests in this process may have stored these keys, so they are removed to get back to a
    // true first launch.
    UserDefaults& d = UserDefaults::standard();
    for (const char* key :
         {"VorlixClientFirstTimeInstall", "kKeepScreenRatioKey", "VorlixMacClientName",
          "VorlixMacClientAutoAccept", "VorlixFirstTimeInstallPkg", "rsAskFirstTime", "axAskFirstTime"})
        d.remove(key);
    AppDelegate app;
    app.launch();
    ASSERT_NE(app.window(), nullptr);

    // The value_or defaults are values that launch does not write, so a key that was never stored
    // fails its check.
    EXPECT_EQ(d.string("VorlixClientFirstTimeInstall").value_or(""), "isFirstTimeInstall");
    EXPECT_EQ(d.integerValue("kKeepScreenRatioKey").value_or(-1), 1);
    EXPECT_EQ(d.string("VorlixFirstTimeInstallPkg").value_or(""), "NotFirstTimeInstallPkg");
    EXPECT_EQ(d.integerValue("rsAskFirstTime").value_or(-1), 1);
    EXPECT_EQ(d.integerValue("axAskFirstTime").value_or(-1), 1);
    EXPECT_EQ(d.string("VorlixMacClientAutoAccept").value_or(""), "true");
    // With no stored choice, launch writes "true", and the pair of menu items has to show that
    // same value.
    EXPECT_TRUE(app.menuItem("castRequest_subMenuAutoAccept")->isChecked());
    EXPECT_FALSE(app.menuItem("castRequest_subMenuNeedAuth")->isChecked());
    EXPECT_FALSE(app.menuItem("maintainAspectRatio")->isChecked()) << "a fresh install keeps 1";
    EXPECT_EQ(VorlixGlobal::getOnlyWindow(), app.window());
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_FALSE(VorlixGlobal::getLanguage().empty());
    EXPECT_NE(VorlixGlobal::getMacCpuChipBrand(), "");

    // No stored name: the device-name prompt, floating, with its first-launch identifier.
    auto* prompt = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    // The prompt is checked through its shared instance; launch itself hands nothing back.
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(WindowLevel::level(prompt), WindowLevel::kFloating);
    EXPECT_EQ(prompt->modifyDeviceName_confirmButton()->identifier(), "firstNoDeviceName");

    // The start line: 94 asterisks with this file, function and line.
    const std::string text = logText();
    // A dot does not match a line break by default, so the names, the number and the asterisks
    // must stand on one line. The pattern is not anchored: a longer run of asterisks would match
    // as well.
    const QRegularExpression mark(QString("AppDelegate.*applicationDidFinishLaunching.*\\d+.*\\*{94}"));
    EXPECT_TRUE(QString::fromStdString(text).contains(mark)) << text;
    // The prompt is shared, and the next test expects it to be hidden.
    prompt->close();
}

TEST(AppDelegate, LaunchWithAStoredNameOpensNoPrompt)
{
    UserDefaults& d = UserDefaults::standard();
    d.setString("VorlixMacClientName", "Room PC");
    // This is the value a first launch leaves behind. Finding it, the next launch moves it on to
    // "notFirstTimeInstall".
    d.setString("VorlixClientFirstTimeInstall", "isFirstTimeInstall");
    // Differs from the 1 that a first launch writes, so a launch that wrongly took itself for the
    // first would show.
    settings::setKeepAspectValue(0);
    AppDelegate app;
    app.launch();
    EXPECT_EQ(d.string("VorlixClientFirstTimeInstall").value_or(""), "notFirstTimeInstall");
    EXPECT_EQ(settings::getKeepAspectValue(), 0) << "not a first launch";
    // The item's check mark is the reverse of the stored value: 0 shows it checked, 1 unchecked.
    EXPECT_TRUE(app.menuItem("maintainAspectRatio")->isChecked());
    EXPECT_FALSE(ModifyDeviceNameWindowController::sharedInteractionTipWindow()->isVisible());
}

// One content swap for the window and the screens: the screen taken out is kept (hidden), the
// designer's empty placeholder is freed the first time (it leaked with every swap before).
TEST(MainWindowContent, TheFirstSwapFreesThePlaceholderLaterOnesKeepTheScreens)
{
    // The swap can be reached by two routes, and both must treat the outgoing widget alike.
    for (const bool throughTheScreens : {false, true}) {
        SCOPED_TRACE(throughTheScreens ? "ConnectScreen::setMainContent" : "MainWindow::setContentView");
        // The window below is local to this pass, so the global pointer is put back before it is
        // destroyed.
        QWidget* before = VorlixGlobal::getOnlyWindow();
        MainWindow window;
        VorlixGlobal::setOnlyWindow(&window);
        // A QPointer turns null on deletion, which is how the test sees the placeholder go without
        // touching freed memory.
        QPointer<QWidget> placeholder = window.contentView();
        ASSERT_TRUE(placeholder);
        auto swap = [&](QWidget* view) {
            if (throughTheScreens)
                ConnectScreen::setMainContent(view);
            else
                window.setContentView(view);
        };
        QPointer<QWidget> first = new QWidget;
        QPointer<QWidget> second = new QWidget;
        swap(first);
        // No main loop runs between the swap and this check, so the placeholder must be deleted at
        // once, not by a deferred delete.
        EXPECT_FALSE(placeholder) << "the placeholder is freed";
        EXPECT_EQ(window.contentView(), first.data());
        swap(second);
        ASSERT_TRUE(first) << "a screen is kept";
        EXPECT_TRUE(first->isHidden());
        // A screen taken out has no parent, so the window's destruction will not delete it;
        // whoever made it has to, or put it back.
        EXPECT_EQ(first->parent(), nullptr);
        EXPECT_EQ(window.contentView(), second.data());
        // A kept screen must be usable again, which would fail if the swap had freed it.
        swap(first);
        EXPECT_TRUE(second && second->isHidden());
        EXPECT_EQ(window.contentView(), first.data());
        // The first screen is back in the window and goes down with it; this one has no owner
        // left.
        delete second.data(); // out of the window: ours
        VorlixGlobal::setOnlyWindow(before);
    }
}

TEST(AppDelegate, MainAndStatusMenuTitles)
{
    UserDefaults::standard().setString("VorlixMacClientName", "Room PC");
    AppDelegate app;
    app.launch();
    // The expected titles come from the same text lookup as the menus, so the test holds in
    // whatever language launch picked. Submenu entries are found through menuItem as well, like
    // the top-level ones.
    const std::pair<const char*, QString> items[] = {
        {"about", Localized::text("VorlixMenuItem_About")},
        {"deviceName", Localized::text("VorlixMenuItem_DeviceName")},
        {"castRequest", Localized::text("VorlixMenuItem_CastRequest")},
        {"castRequest_subMenuAutoAccept", Localized::text("VorlixMenuSubItem_AutoAccept")},
        {"castRequest_subMenuNeedAuth", Localized::text("VorlixMenuSubItem_NeedAuth")},
        {"allowBackControl", Localized::text("VorlixMenuItem_AllowBackControl")},
        {"maintainAspectRatio", Localized::text("VorlixMenuItem_MaintainAspectRatio")},
        {"help", Localized::text("VorlixMenuItem_Help")},
        {"helpSubItem", Localized::text("VorlixMenuItem_Help")},
        {"reportIssue", Localized::text("VorlixMenuItem_ReportIssue")},
        {"getLogs", Localized::text("VorlixMenuItem_Log")},
        {"quit", Localized::text("Quit") + " Trevaxis"},
        {"totalMenuItem", "Trevaxis"},
    };
    for (const auto& [name, title] : items) {
        // Stops here for an unknown name, since the next line uses the pointer.
        ASSERT_NE(app.menuItem(name), nullptr) << name;
        EXPECT_EQ(app.menuItem(name)->text(), title) << name;
    }
    EXPECT_EQ(statusItem(app, "Show")->text(), Localized::text("Show"));
    EXPECT_EQ(statusItem(app, "Quit")->text(), Localized::text("Quit"));
    EXPECT_EQ(statusItem(app, "Quit")->shortcut(), QKeySequence(QKeySequence::Quit));
    const BundleInfo bundle = BundleInfo::main();
    // Joined as name, ":v" and short version, so a bundle named A with version 1.2 would read
    // "A:v1.2".
    EXPECT_EQ(statusItem(app, "version")->text().toStdString(), bundle.name + ":v" + bundle.shortVersion);
}

TEST(AppDelegate, MenuActions)
{
    UserDefaults& d = UserDefaults::standard();
    // A stored name keeps the device-name prompt from opening during launch.
    d.setString("VorlixMacClientName", "Room PC");
    d.setString("VorlixMacClientAutoAccept", "false");
    d.setString("VorlixClientFirstTimeInstall", "notFirstTimeInstall");
    settings::setKeepAspectValue(0);
    AppDelegate app;
    app.launch();
    // Created after launch, so notifications posted during start-up are not counted.
    Recorder rec{"changeAspectAtCasting", "stopBeforeAppWillExit", "castRequestSetChange",
                 "maintainAspectRatioSetChange"};
    QAction* aspect = app.menuItem("maintainAspectRatio");
    QAction* autoAccept = app.menuItem("castRequest_subMenuAutoAccept");
    QAction* needAuth = app.menuItem("castRequest_subMenuNeedAuth");
    EXPECT_FALSE(autoAccept->isChecked());
    EXPECT_TRUE(needAuth->isChecked());

    // Keep aspect 0 -> 1 -> 0 through the menu item; posts only while casting.
    EXPECT_TRUE(aspect->isChecked());
    // Turning the value to 1 takes the check mark away, because the item shows the reverse of what
    // is stored.
    aspect->trigger();
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
    EXPECT_FALSE(aspect->isChecked());
    VorlixGlobal::setIsCasting(true);
    aspect->trigger();
    EXPECT_EQ(settings::getKeepAspectValue(), 0);
    EXPECT_TRUE(aspect->isChecked());
    VorlixGlobal::setIsCasting(false);
    // The item was triggered twice, but just the second time fell within a cast, hence one entry.
    EXPECT_EQ(rec.posted, std::vector<std::string>{"changeAspectAtCasting"});

    // The cast-request pair: exactly one on, stored, no notification from the main menu.
    autoAccept->trigger();
    EXPECT_TRUE(autoAccept->isChecked());
    EXPECT_FALSE(needAuth->isChecked());
    EXPECT_EQ(d.string("VorlixMacClientAutoAccept").value_or(""), "true");
    needAuth->trigger();
    EXPECT_FALSE(autoAccept->isChecked());
    EXPECT_TRUE(needAuth->isChecked());
    EXPECT_EQ(d.string("VorlixMacClientAutoAccept").value_or(""), "false");
    // Still the one entry from the cast: choosing in the main menu stores the value without
    // telling the others.
    EXPECT_EQ(rec.posted.size(), 1u);

    // The gear menus' notifications bring the main menu in step.
    d.setString("VorlixMacClientAutoAccept", "true");
    // Changing the stored values directly leaves the menu as it was until the notifications below
    // make it read them again.
    settings::setKeepAspectValue(1);
    NotificationCenter::defaultCenter().post("castRequestSetChange");
    NotificationCenter::defaultCenter().post("maintainAspectRatioSetChange");
    EXPECT_TRUE(autoAccept->isChecked());
    EXPECT_FALSE(needAuth->isChecked());
    EXPECT_FALSE(aspect->isChecked());
    // Neither "true" nor "false", so the pair keeps its last state instead of falling back to one
    // side.
    d.setString("VorlixMacClientAutoAccept", "other");
    NotificationCenter::defaultCenter().post("castRequestSetChange");
    EXPECT_TRUE(autoAccept->isChecked()) << "other text changes nothing";

    // The device-name item shows the stored name, focused.
    app.menuItem("deviceName")->trigger();
    auto* names = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    EXPECT_TRUE(names->isVisible());
    EXPECT_EQ(names->modifyDeviceName_editBox()->text(), "Room PC");
    names->close();

    // Status menu: version line disabled, Show brings the closed window back, Quit stops.
    QAction* version = statusItem(app, "version");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->isEnabled());
    EXPECT_TRUE(version->text().contains(":v"));
    // Closing hides the window but does not destroy it, so the Show entry can bring the same one
    // back.
    app.window()->close();
    EXPECT_FALSE(app.window()->isVisible());
    statusItem(app, "Show")->trigger();
    EXPECT_TRUE(app.window()->isVisible());
    // The recorder also heard the notifications this test posted itself, so it is emptied before
    // the stop is counted.
    rec.posted.clear();
    statusItem(app, "Quit")->trigger();
    EXPECT_TRUE(app.stopRan());
    EXPECT_EQ(rec.posted, std::vector<std::string>{"stopBeforeAppWillExit"});
    // Quit has already run the stop; a later terminate call must not announce it again.
    app.applicationWillTerminate();
    EXPECT_EQ(rec.posted.size(), 1u) << "the stop runs once";
}

// Quitting from the status menu during a cast: the saved output is back before the session
// hears "stopBeforeAppWillExit". Checked with pactl against a private PulseAudio.
TEST(AppDelegate, QuitDuringACastRestoresTheSavedOutputFirst)
{
    // A test server of its own keeps the switching away from the real sound output; where it
    // cannot start, the test is skipped, not failed.
    PulseServer pulse(true);
    if (!pulse.ready())
        GTEST_SKIP() << "pulseaudio cannot start";
    // Asks pactl in a separate process, so the answer does not depend on the audio code under
    // test.
    auto defaultSink = [] {
        QProcess p;
        p.start("pactl", {"get-default-sink"});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
    };
    // An id of 0 means that no device has that name.
    const uint32_t speakers = audio_device_id_by_name("Speakers");
    ASSERT_NE(speakers, 0u);
    ASSERT_TRUE(AudioDevices::setDefaultOutputId(speakers));
    ASSERT_EQ(defaultSink(), "Speakers");

    UserDefaults::standard().setString("VorlixMacClientName", "Room PC");
    AppDelegate app;
    app.launch();
    // The cast has switched to VorlixAudio and saved the speakers.
    VorlixGlobal::setDefaultAudioId(get_output_device_id());
    // The current id was saved just before this switch. In the other order the virtual device
    // itself would be saved, and quitting would restore the wrong one.
    set_output_device_by_name("VorlixAudio");
    ASSERT_EQ(defaultSink(), "VorlixAudio");
    VorlixGlobal::setIsCasting(true);

    // Filled in while the notification is being delivered. Checking the sink after Quit alone
    // would pass even if it were restored after the session had been told.
    std::string sinkAtStop;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "stopBeforeAppWillExit", nullptr, [&](const Notification&) { sinkAtStop = defaultSink(); });
    statusItem(app, "Quit")->trigger();
    // Both globals are reset before the checks, so a failed expectation cannot carry a cast state
    // into later tests.
    VorlixGlobal::setIsCasting(false);
    VorlixGlobal::setDefaultAudioId(0);
    EXPECT_TRUE(app.stopRan());
    EXPECT_EQ(sinkAtStop, "Speakers");
    EXPECT_EQ(defaultSink(), "Speakers");
}

// Location needs no permission here: the poller says authorised and the prompt never shows.
TEST(AppDelegate, LocationPromptStaysHiddenWhenAuthorised)
{
    UserDefaults::standard().setString("VorlixMacClientName", "Room PC");
    AppDelegate app;
    app.launch();
    EXPECT_EQ(VXLocationServer::getLocationServerStatus(), 1);
    // The prompt would come from a poller, so the loop runs long enough for it to act before the
    // window is found hidden.
    testsupport::runMainLoopFor(1300ms);
    EXPECT_FALSE(LocationTipsWinController::sharedLocationTipWindow()->isVisible());
}

TEST(AppDelegate, StopWaitsForPendingOutputAtMostHalfASecond)
{
    AppDelegate app;
    int polls = 0;
    // Claims pending output for ever, so the stop can end only by reaching its time limit.
    app.hooks().pendingOutput.push_back([&] {
        ++polls;
        return true;
    });
    QElapsedTimer t;
    t.start();
    app.applicationWillTerminate();
    // The 20 ms of slack allow for timers that fire slightly early. The upper bound is loose on
    // purpose, for slow machines; it shows that the wait ends at all.
    EXPECT_GE(t.elapsed(), AppDelegate::kStopFlushLimitMs - 20);
    EXPECT_LT(t.elapsed(), 5000);
    // Without a poll, the elapsed time would not prove that the hook was what the stop waited for.
    EXPECT_GT(polls, 0);
}

TEST(AppDelegate, TerminateSignalRunsTheStop)
{
    AppDelegate app;
    Recorder rec{"stopBeforeAppWillExit"};
    // Must come before the raise: the default action of SIGTERM would end the test process.
    TerminateSignals::install();
    ::raise(SIGTERM);
    // The main loop has to run for the stop to follow the signal, so the test pumps it until the
    // flag is set. Launch was never called; the stop works without it.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return app.stopRan(); }, 5000ms));
    EXPECT_EQ(rec.posted, std::vector<std::string>{"stopBeforeAppWillExit"});
}

TEST(AppDelegate, ShellRunnersGiveOutputOrNothingAndLogIt)
{
    // There is no launch in this test, so the log has to be started by hand before it can be read
    // back.
    Log::start(VorlixGlobal::appCachePath());
    EXPECT_EQ(AppDelegate::runScripWithoutAdmin("echo out; echo err >&2"),
              std::optional<std::string>("out\nerr\n"));
    // A non-zero exit gives no value at all, even though the command had already printed
    // something.
    EXPECT_EQ(AppDelegate::runScripWithoutAdmin("echo partial; exit 3"), std::nullopt);
    EXPECT_EQ(AppDelegate::executeCommand("echo out; echo err >&2"), "out\n") << "standard error is not read";
    // A command that succeeds silently gives an empty string.
    EXPECT_EQ(AppDelegate::executeCommand("true"), "");
    const std::string text = logText();
    EXPECT_NE(text.find("runScripWithoutAdmin,echo out; echo err >&2"), std::string::npos);
    EXPECT_NE(text.find("runScripWithoutAdmin out = [out\nerr\n]"), std::string::npos);
    EXPECT_NE(text.find("runScripWithoutAdmin failed."), std::string::npos);
    // The word stands in the failed command as well as in its output, so neither of the two may
    // reach the log.
    EXPECT_EQ(text.find("partial"), std::string::npos);
}

// ---- Port check ---------------------------------------------------------------------------

TEST(AppDelegate, ListeningSocketTable)
{
    // Laid out like Linux's /proc/net/tcp. Addresses and ports are hexadecimal, with the IPv4
    // bytes reversed, so 0100007F is 127.0.0.1. The state column reads 0A for a listening socket
    // and 01 for a connected one, and the inode follows the uid and timeout columns.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:C73A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1\n"
        "   1: 0100007F:C72A 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2222 1\n"
        "   2: 0100007F:9C40 0100007F:C72A 01 00000000:00000000 00:00000000 00000000     0        0 3333 1\n"
        "   3: 0100007F:C740 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4444 1\n";
    // Row 0 matches on both counts, local port C73A and state 0A, and yields its inode 1111.
    // Converted, 0xC73A is 12*4096 + 7*256 + 58 = 51002.
    EXPECT_EQ(AppDelegate::listeningInodes(table, 51002), std::vector<uint64_t>{1111}); // 0xC73A
    EXPECT_EQ(AppDelegate::listeningInodes(table, 51008), std::vector<uint64_t>{4444}); // 0xC740
    // A connection to a remote port 51030-like number is not a listener.
    EXPECT_TRUE(AppDelegate::listeningInodes(table, 40000).empty());
    // Row 1 has this as its local port and row 2 as its remote port, but both are in state 01, so
    // the port alone is not enough for a match.
    EXPECT_TRUE(AppDelegate::listeningInodes(table, 50986).empty()); // 0xC72A, connected only
}

TEST(AppDelegate, PortCheckTellsOwnOtherAndFreePorts)
{
    QTcpServer own;
    // Port 0 lets the system choose a free one, so the test does not collide with services already
    // running.
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost, 0));
    // A listener owned by another process is needed, so a short Python script opens one, prints
    // its port and then sleeps to keep it open while the checks run.
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start("python3", {"-c", "import socket,sys,time\n"
                                  "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                                  "print(s.getsockname()[1], flush=True); time.sleep(30)\n"});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    // If Python fails, its error text lands in the merged output, toUInt gives 0, and the
    // assertion below stops the test.
    const uint16_t otherPort = uint16_t(other.readLine().trimmed().toUInt());
    ASSERT_NE(otherPort, 0);
    // Listening briefly finds a port that was free a moment ago; closing it again leaves nobody
    // listening there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const uint16_t freePort = probe.serverPort();
    probe.close();

    Log::start(VorlixGlobal::appCachePath());
    const pid_t pid = ::getpid();
    // The process id decides between the first two answers: the same kind of listener counts as
    // own or other depending on who holds the socket.
    EXPECT_EQ(AppDelegate::portListener(own.serverPort(), pid), AppDelegate::PortListener::CurrentProcess);
    EXPECT_EQ(AppDelegate::portListener(otherPort, pid), AppDelegate::PortListener::OtherProcess);
    EXPECT_EQ(AppDelegate::portListener(freePort, pid), AppDelegate::PortListener::None);

    // Another process's listener only logs; a port nobody listens on asks for a restart.
    EXPECT_FALSE(AppDelegate::checkListeningPorts({otherPort, own.serverPort()}, pid));
    EXPECT_TRUE(AppDelegate::checkListeningPorts({own.serverPort(), freePort}, pid));
    // One free port is enough to ask for the restart, even when the other port in the list is
    // taken by another process.
    EXPECT_TRUE(AppDelegate::checkListeningPorts({otherPort, freePort}, pid)) << "one port not listened";
    const std::string text = logText();
    EXPECT_NE(text.find("current pid = " + std::to_string(pid)), std::string::npos);
    EXPECT_NE(text.find(std::to_string(otherPort) + " isn't current process listened"), std::string::npos);
    EXPECT_NE(text.find(std::to_string(own.serverPort()) + " is current process listened"),
              std::string::npos);
    EXPECT_NE(text.find(std::to_string(freePort) + " not listen"), std::string::npos);
    // Ends the script early instead of waiting out its 30 seconds of sleep, and waits for it so
    // that no child process is left behind.
    other.kill();
    other.waitForFinished();
}

TEST(AppDelegate, ReceiverStartSchedulesTheCheckWhichRestartsOnce)
{
    UserDefaults::standard().setString("VorlixMacClientName", "Room PC");
    AppDelegate app;
    int started = 0, restarted = 0;
    // Both hooks are set before launch, because launch already calls the first one.
    app.hooks().startReceiver = [&] { ++started; };
    app.hooks().restartReceiver = [&] { ++restarted; };
    app.launch();
    // Checked right after launch without running the loop, so the receiver is started within the
    // call; only the port check comes later.
    EXPECT_EQ(started, 1);
    // Nothing listens on 51030/51040 in this test process: one restart 1.0 s later.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return restarted > 0; }, 5000ms));
    // Longer than the 1.0 s delay, so a second check scheduled by the restart would have fired by
    // now and raised the count to 2.
    testsupport::runMainLoopFor(1500ms);
    EXPECT_EQ(restarted, 1) << "no further check follows";
}

} // namespace
