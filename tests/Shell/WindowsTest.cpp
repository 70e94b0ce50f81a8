/*
 * Drives the small windows through their buttons, keys and action methods, and checks what comes
 * out: notifications caught by a Recorder, stored user defaults, opened URLs and one line sent
 * over a socket. Windows reached through a shared accessor keep their state from test to test, so
 * the tests set up what they rely on and undo global hooks that refer to local variables. The last
 * test puts competing SingleInstance objects in one process, with a temporary folder for their
 * lock. The generated moc file is included at the end because UrlCatcher, a QObject, is declared
 * in this source file.
 */
#include "Controls/FlatButton.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SingleInstance.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/AboutWindowController.h"
#include "Windows/GetingLogsWindowController.h"
#include "Windows/KeyboardReqWindow.h"
#include "Windows/LocationTipsWinController.h"
#include "Windows/ModifyDeviceNameWindowController.h"
#include "Windows/OtherTipWindowController.h"
#include "Windows/WindowLevel.h"
#include "support/MainLoop.h"
#include "support/NotificationRecorder.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Recorder = testsupport::NotificationRecorder;

// A Recorder listens to all four, so a notification posted for the wrong identifier is noticed
// too. The spelling has to match the posted names exactly.
const char* const kCancelNames[] = {"iniativeCancelRequestCast", "iniativeCancelRequestIfp",
                                    "iniativeCancelFullScreen", "iniativeCancelRequestFileShare"};

// ---- Message window -----------------------------------------------------------------------

struct IdentifierCase
{
    const char* identifier;
    const char* notification; // "" for none
};
// The last two rows are the cases without a notification, a named identifier and an empty one: the
// window then only closes.
const IdentifierCase kIdentifierTable[] = {
    {"cast_initiativeRequest", "iniativeCancelRequestCast"},
    {"ifp_initiativeRequest", "iniativeCancelRequestIfp"},
    {"cast_initiativeFullScreen", "iniativeCancelFullScreen"},
    {"fileShare_initiativeRequest", "iniativeCancelRequestFileShare"},
    {"cast_forbid", ""},
    {"", ""},
};

// Runs every row of the table twice, first through the button and then through the Return key,
// always on the same shared window.
TEST(MasterControlWarnWindow, ButtonAndReturnPostTheIdentifiersNotification)
{
    auto* window = MasterControlWarnWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(window, MasterControlWarnWindowController::sharedInteractionTipWindow());
    for (int viaReturn = 0; viaReturn < 2; ++viaReturn) {
        for (const IdentifierCase& c : kIdentifierTable) {
            // A new Recorder for each round starts with an empty list, so posts from an earlier
            // row cannot satisfy this one.
            Recorder rec{kCancelNames[0], kCancelNames[1], kCancelNames[2], kCancelNames[3]};
            window->showMessage("Waiting for the receiver", "Cancel", c.identifier);
            ASSERT_TRUE(window->isVisible());
            EXPECT_EQ(WindowLevel::level(window), WindowLevel::kFloating);
            if (viaReturn) {
                // A key release alone is sent, without a press, as that is the event the window
                // acts on. The A key comes first, while the window is still open to receive
                // Return.
                QTest::keyRelease(window, Qt::Key_A);
                EXPECT_TRUE(rec.posted.empty()) << "other keys do nothing";
                QTest::keyRelease(window, Qt::Key_Return);
            } else {
                FlatButton* button = window->masterConWarn_button();
                // mouseClick sends only the press and the release, so the pointer's entry into the
                // button is sent by hand beforehand.
                QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
                QApplication::sendEvent(button, &e);
                QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(3, 3));
            }
            // Comparing whole lists also catches a notification posted twice. For "cast_forbid"
            // the expected list is empty, for "cast_initiativeRequest" it has one name.
            const std::vector<std::string> expected =
                *c.notification ? std::vector<std::string>{c.notification} : std::vector<std::string>{};
            EXPECT_EQ(rec.posted, expected) << c.identifier << (viaReturn ? " (Return)" : " (button)");
            EXPECT_FALSE(window->isVisible());
            // The identifier stays until the next caller sets one.
            EXPECT_EQ(window->buttonIdentifier(), c.identifier);
        }
    }
}

TEST(MasterControlWarnWindow, ModalRunEndsWhenAnyWindowCloses)
{
    auto* window = MasterControlWarnWindowController::sharedInteractionTipWindow();
    window->showMessage("Refused", "OK", "cast_forbid");
    QWidget other;
    other.show();
    bool wasModal = false;
    // Queued before runModal, which blocks: the callback runs inside the modal loop, notes that
    // the window is modal there, and closes the other window to end that loop.
    QTimer::singleShot(50, [&] {
        wasModal = window->isModalPanel();
        other.close();
    });
    // Returns once the timer above has closed the other window. Everything the callback refers to
    // is a local that is still alive at this point.
    window->runModal();
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(window->isModalPanel());
    EXPECT_TRUE(window->isVisible()) << "another window closed; the message stays";
    window->close();
}

// ---- Request window -----------------------------------------------------------------------

TEST(MasterControlRequestWindow, OnlyTheInvitationAnswersAndPosts)
{
    auto* window = MasterControlRequestWindowController::sharedInteractionTipWindow();
    // One Recorder takes both names, so the comparison further down also checks the order of the
    // two answers.
    Recorder rec{"confirmInviteCast", "cancelInviteCast"};
    window->showRequest("The receiver invites you to cast", "cast_serverInviteCast");
    EXPECT_EQ(window->masterConReq_confirmButton()->title(), Localized::text("ConfirmButton_Invitate"));
    EXPECT_EQ(window->masterConReq_cancelButton()->title(), Localized::text("CancelButton_Invitate"));
    window->masterConReq_confirmButtonClickAction();
    EXPECT_FALSE(window->isVisible());
    // Confirming closed the window, so the request is shown again before it can be cancelled.
    window->showRequest("again", "cast_serverInviteCast");
    window->masterConReq_cancelButtonClickAction();
    EXPECT_EQ(rec.posted, (std::vector<std::string>{"confirmInviteCast", "cancelInviteCast"}));

    rec.posted.clear();
    // With another identifier the same two buttons close the window but post nothing.
    window->showRequest("something else", "other_identifier");
    window->masterConReq_confirmButtonClickAction();
    window->showRequest("something else", "other_identifier");
    window->masterConReq_cancelButtonClickAction();
    EXPECT_TRUE(rec.posted.empty());
    EXPECT_FALSE(window->isVisible());
}

// Socket delegate that only notes that the connection is up.
struct QuietDelegate : AsyncSocketDelegate
{
    // Atomic, so the test may poll it whichever thread the callback runs on.
    std::atomic<bool> connected{false};
    void socketDidConnect(AsyncSocket&, const std::string&, uint16_t) override { connected = true; }
};

TEST(MasterControlRequestWindow, InvitationAnswerTravelsAsOneJsonLine)
{
    // A loopback stand-in for the receiver's master-control port: prints what the line decodes to.
    QProcess receiver;
    // Passes Python's error output through, so a failing script shows its reason in the test's own
    // output.
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Binding to port 0 lets the system choose a free port, which the script prints first. It then
    // accepts one connection, reads up to a line end, and prints the number of line ends and the
    // decoded replyCastInvite. The flushes matter because Python buffers output that goes to a
    // pipe.
    receiver.start("/usr/bin/python3",
                   {"-c", "import json,socket,sys\n"
                          "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                          "print(s.getsockname()[1], flush=True)\n"
                          "c,_=s.accept(); c.settimeout(10); data=b''\n"
                          "while not data.endswith(b'\\n'): data+=c.recv(4096)\n"
                          "print(data.count(b'\\n'), json.loads(data)['replyCastInvite'], flush=True)\n"});
    // Output can arrive in pieces, so the loop waits for a whole line. It also ends when nothing
    // comes for 10 seconds or the script has stopped.
    while (!receiver.canReadLine() && receiver.waitForReadyRead(10000)) {
    }
    // toUInt returns 0 for an empty or unreadable line, so the next check catches a script that
    // did not start.
    const uint16_t port = uint16_t(receiver.readLine().trimmed().toUInt());
    ASSERT_NE(port, 0);
    QuietDelegate delegate;
    ASSERT_TRUE(VorlixGlobal::createMasterConSocket("127.0.0.1", port, &delegate));
    // The answer is given only once the connection is up, so the test is about the message and not
    // about timing.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return delegate.connected.load(); }, 5000ms));

    auto* window = MasterControlRequestWindowController::sharedInteractionTipWindow();
    window->showRequest("The receiver invites you to cast", "cast_serverInviteCast");
    window->masterConReq_confirmButtonClickAction();
    QByteArray answer;
    // Collects the output over several polls. It also stops when the script has ended, so a script
    // error does not cost the full 10 seconds.
    testsupport::runMainLoopUntil(
        [&] {
            answer += receiver.readAll();
            return answer.endsWith('\n') || receiver.state() == QProcess::NotRunning;
        },
        10000ms);
    // The first 1 is the number of line ends received, the second the value of replyCastInvite.
    EXPECT_EQ(answer.trimmed(), "1 1") << "one line, replyCastInvite 1";
    // The delegate is a local object, so it is detached before it goes out of scope.
    VorlixGlobal::setSocketDelegate(nullptr);
    if (auto socket = VorlixGlobal::getMasterControlSocket())
        socket->disconnect();
    receiver.waitForFinished(5000);
}

// ---- Device-name window -------------------------------------------------------------------

TEST(ModifyDeviceNameWindow, CutKeepsSurrogatePairsWhole)
{
    struct Case
    {
        QString in;
        QString out;
    };
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // The limit is 13 UTF-16 units. Twelve letters and the face make 14, and cutting at 13 would
    // split the pair, so 12 units remain. Eleven letters, the face and an x also make 14, but
    // there the cut falls behind the pair and only the x is lost.
    const Case cases[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklm"},
        {"abcdefghijklm", "abcdefghijklm"},
        {"abcdefghijkl" + face, "abcdefghijkl"},            // unit 13 would be half the pair
        {"abcdefghijk" + face + "x", "abcdefghijk" + face}, // the pair ends at unit 13
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModifyDeviceNameWindowController::cutToMaxLength(c.in), c.out) << c.in.toStdString();
}

// One continuous story on the shared window: each step starts from the name and the window state
// that the step before it left behind.
TEST(ModifyDeviceNameWindow, NameRules)
{
    UserDefaults& d = UserDefaults::standard();
    // Creates the state of a first launch: no stored name, and the marker still set to first-time.
    d.remove("VorlixMacClientName");
    d.setString("VorlixClientFirstTimeInstall", "isFirstTimeInstall");
    auto* window = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(window, ModifyDeviceNameWindowController::sharedInteractionTipWindow());
    EXPECT_EQ(window->modifyDeviceName_editBox()->identifier(), "modifyDeviceNameEdit");
    // Listens through the whole test, so it also shows that no save before the connected one
    // announced anything.
    Recorder rec{"sendClientInformation"};

    // First launch, cancelled: the login name is stored.
    window->showFirstLaunchPrompt();
    EXPECT_EQ(WindowLevel::level(window), WindowLevel::kFloating);
    // The button's identifier marks the first-launch prompt. Cancelling must clear it again, which
    // is checked below, because the same window later serves ordinary edits, where cancelling
    // stores nothing.
    EXPECT_EQ(window->modifyDeviceName_confirmButton()->identifier(), "firstNoDeviceName");
    window->modifyDeviceName_cancelButtonClickAction();
    EXPECT_EQ(d.string("VorlixMacClientName").value_or("?"), SystemInfo::loginName());
    EXPECT_EQ(d.string("VorlixClientFirstTimeInstall").value_or(""), "notFirstTimeInstall");
    EXPECT_EQ(window->modifyDeviceName_confirmButton()->identifier(), "");

    // A later edit: typing 20 characters keeps 13.
    window->showForEditing();
    EXPECT_EQ(window->modifyDeviceName_editBox()->text().toStdString(), SystemInfo::loginName());
    window->modifyDeviceName_editBox()->clear();
    // Sends one key at a time, so the limit is tested while typing and not only when the name is
    // stored.
    QTest::keyClicks(window->modifyDeviceName_editBox(), "abcdefghijklmnopqrst");
    EXPECT_EQ(window->modifyDeviceName_editBox()->text(), "abcdefghijklm");

    // Spaces only: refused with the tip, nothing stored, window stays.
    window->modifyDeviceName_editBox()->setText("    ");
    window->modifyDeviceName_inputEnterKeyAction();
    // isVisibleTo asks whether the tip would show whenever the window does, so the answer does not
    // depend on the window itself being on screen.
    EXPECT_TRUE(window->modifyDeviceName_InputEmptyTip()->isVisibleTo(window));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(d.string("VorlixMacClientName").value_or("?"), SystemInfo::loginName());

    // Spaces around: stored trimmed; not connected, so nothing is posted. Return confirms too.
    window->modifyDeviceName_editBox()->setText("  Room PC  ");
    EXPECT_FALSE(window->modifyDeviceName_InputEmptyTip()->isVisibleTo(window)) << "typing hides the tip";
    VorlixGlobal::setIsConnecting(false);
    // Goes through the edit box's own key handling, where the other steps call the action method
    // directly.
    QTest::keyClick(window->modifyDeviceName_editBox(), Qt::Key_Return);
    EXPECT_EQ(d.string("VorlixMacClientName").value_or(""), "Room PC");
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(rec.posted.empty());

    // While connected a new name is announced.
    VorlixGlobal::setIsConnecting(true);
    window->showForEditing();
    EXPECT_EQ(window->modifyDeviceName_editBox()->text(), "Room PC");
    window->modifyDeviceName_editBox()->setText("Boardroom");
    window->modifyDeviceName_inputEnterKeyAction();
    // Exactly one announcement: the save made while not connected added none to the list.
    EXPECT_EQ(rec.posted, std::vector<std::string>{"sendClientInformation"});
    // The connection flag is global and would otherwise carry over into the steps and tests that
    // follow.
    VorlixGlobal::setIsConnecting(false);

    // Cancelling a later edit stores nothing.
    window->showForEditing();
    window->modifyDeviceName_editBox()->setText("Other");
    window->modifyDeviceName_cancelButtonClickAction();
    EXPECT_EQ(d.string("VorlixMacClientName").value_or(""), "Boardroom");

    // With no stored name the openers show an empty box.
    d.remove("VorlixMacClientName");
    window->showForEditing();
    EXPECT_EQ(window->modifyDeviceName_editBox()->text(), "");

    // Any window of the application closing takes the empty-input tip away.
    window->modifyDeviceName_inputEnterKeyAction();
    // The tip has to be showing first, or its absence after the other window closes would prove
    // nothing.
    ASSERT_TRUE(window->modifyDeviceName_InputEmptyTip()->isVisibleTo(window));
    QWidget other;
    other.show();
    other.close();
    EXPECT_FALSE(window->modifyDeviceName_InputEmptyTip()->isVisibleTo(window));
    EXPECT_TRUE(window->isVisible());
    window->close();
}

// ---- About, one-button window, keyboard request --------------------------------------------

TEST(AboutWindow, OneInstanceAndTheUpdateOutcomes)
{
    auto* about = AboutWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(about, AboutWindowController::sharedInteractionTipWindow());
    EXPECT_EQ(about->about_windowTipTittle()->text(), Localized::text("About_WindowTipTittle"));
    EXPECT_TRUE(about->about_appVersion()->text().startsWith("v"));
    about->showWindow();

    int closedTips = 0;
    // The hooks stand in for the updating window. Only the closing hook is filled in here, because
    // the outcomes are posted directly and no check is requested.
    AboutWindowController::UpdateHooks hooks;
    hooks.closeUpdatingTips = [&] { ++closedTips; };
    AboutWindowController::setUpdateHooks(hooks);
    auto* tip = OtherTipWindowController::sharedOtherTipWindow();
    struct Outcome
    {
        const char* notification;
        const char* textKey;
        const char* identifier;
    };
    for (const Outcome& o :
         {Outcome{"noNeedUpdate", "Master_Update", "about_update_noNeed"},
          Outcome{"update_requestFail", "Update_ConnectFail", "about_update_requestFail"}}) {
        // Handled before post returns, so the tip can be examined at once, without running the
        // event loop.
        NotificationCenter::defaultCenter().post(o.notification);
        EXPECT_TRUE(tip->isVisible()) << o.notification;
        EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), Localized::text(o.textKey));
        EXPECT_EQ(tip->otherTipWindow_button()->identifier(), o.identifier);
        EXPECT_EQ(tip->otherTipWindow_button()->title(), Localized::text("ConfirmButton"));
        EXPECT_EQ(WindowLevel::level(tip), WindowLevel::kFloating);
    }
    // Each of the two outcomes closes the updating window once.
    EXPECT_EQ(closedTips, 2);
    about->close();
    EXPECT_FALSE(tip->isVisible()) << "closing About closes the window it holds";
    // The hook refers to the local counter, so it is removed before the counter goes out of scope.
    AboutWindowController::setUpdateHooks({});
}

TEST(AboutWindow, CheckingWindowClosesWhenTheAnswerComesAtOnce)
{
    auto* about = AboutWindowController::sharedInteractionTipWindow();
    about->showWindow();
    // The answers a check can give, each posted before the request returns (no update server).
    for (const char* answer : {"noNeedUpdate", "update_requestFail", "popUpdateDialog"}) {
        bool checkingShown = false;
        std::vector<std::string> order;
        AboutWindowController::UpdateHooks hooks;
        // The hooks record the order of the calls. If the checking window were shown only after
        // the request, an immediate answer would close it before it opened, and it would then stay
        // on screen.
        hooks.showUpdatingTips = [&] {
            checkingShown = true;
            order.push_back("show");
        };
        hooks.closeUpdatingTips = [&] {
            checkingShown = false;
            order.push_back("close");
        };
        // Posts the answer from inside the request, the earliest moment it can arrive. The closing
        // hook therefore runs while the click is still being handled.
        hooks.requestUpdate = [&] {
            order.push_back("request");
            NotificationCenter::defaultCenter().post(answer);
        };
        AboutWindowController::setUpdateHooks(hooks);
        // The click runs the whole chain of show, request, answer and close before it returns, so
        // the result can be checked directly.
        about->about_versionUpdateButton()->click();
        EXPECT_FALSE(checkingShown) << answer << ": the checking window stays open";
        EXPECT_EQ(order, (std::vector<std::string>{"show", "request", "close"})) << answer;
        about->close();
    }
    AboutWindowController::setUpdateHooks({});
}

TEST(KeyboardReqWindow, OnlyConfirmStoresTheCheckBox)
{
    UserDefaults& d = UserDefaults::standard();
    d.remove("vxShowKbodTip");
    d.setString("VorlixSettingsUrlVirtualKeyboard", ""); // opening only logs
    // The window is created without an owner and disposes of itself. QPointer becomes null when
    // that happens, which makes it visible to the test.
    QPointer<KeyboardReqWindow> first = new KeyboardReqWindow();
    first->show();
    first->cbShow()->setChecked(true);
    first->closeWin();
    // An absent value is different from a stored 0: closing without confirming must not write the
    // key at all, although the box was ticked.
    EXPECT_FALSE(d.integerValue("vxShowKbodTip").has_value());
    QPointer<KeyboardReqWindow> second = new KeyboardReqWindow();
    second->show();
    second->cbShow()->setChecked(true);
    // The confirming path: the ticked box is stored as 1.
    second->openSys();
    EXPECT_EQ(d.integerValue("vxShowKbodTip").value_or(-1), 1);
    // The windows may be deleted only when the event loop runs, so it is given up to a second to
    // do so.
    testsupport::runMainLoopUntil([&] { return !first && !second; }, 1000ms);
    EXPECT_TRUE(!first && !second) << "each request window goes away once closed";
}

// ---- Location prompt, log-download window, one-button window --------------------------------

class UrlCatcher : public QObject
{
    Q_OBJECT
public slots:
    // Qt calls this by name, so it has to remain a slot called open, as registered with
    // setUrlHandler.
    void open(const QUrl& url) { opened << url.toString(); }

public:
    QStringList opened;
};

TEST(LocationTipsWindow, ConfirmOpensTheSettingCancelOnlyCloses)
{
    UrlCatcher catcher;
    // URLs with this scheme now go to the catcher, so no real settings program is started.
    QDesktopServices::setUrlHandler("vorlixtest", &catcher, "open");
    UserDefaults& d = UserDefaults::standard();
    auto* tips = LocationTipsWinController::sharedLocationTipWindow();
    EXPECT_EQ(tips, LocationTipsWinController::sharedLocationTipWindow());
    EXPECT_EQ(tips->tipsLabel()->text(), Localized::text("GetPermission_Title_LocationInfo"));
    EXPECT_EQ(tips->cancelBtn()->title(), Localized::text("CancelButton_Invitate"));
    EXPECT_EQ(tips->confirmBtn()->title(), Localized::text("GetPermission_Button_Setting"));

    struct Case
    {
        const char* setting; // nullptr: not stored
        bool confirm;
        QStringList opened;
    };
    // Only a confirmed, non-empty setting opens something. The second row has the same setting but
    // cancels, and the last two confirm with an empty and with an absent setting.
    const Case cases[] = {
        {"vorlixtest:location", true, {"vorlixtest:location"}},
        {"vorlixtest:location", false, {}},
        {"", true, {}}, // no such pane here: only logged
        {nullptr, true, {}},
    };
    for (const Case& c : cases) {
        if (c.setting)
            d.setString(LocationTipsWinController::kLocationSettingsUrlKey, c.setting);
        else
            d.remove(LocationTipsWinController::kLocationSettingsUrlKey);
        // The catcher serves all rows, so URLs from the row before are dropped first.
        catcher.opened.clear();
        tips->showWindow();
        ASSERT_TRUE(tips->isVisible());
        if (c.confirm)
            tips->confirmBtnClickAction();
        else
            tips->cancelBtnClickAction();
        EXPECT_FALSE(tips->isVisible()) << (c.setting ? c.setting : "(absent)");
        // The whole list is compared, so opening the setting twice would fail as well.
        EXPECT_EQ(catcher.opened, c.opened) << (c.setting ? c.setting : "(absent)") << c.confirm;
    }
    d.remove(LocationTipsWinController::kLocationSettingsUrlKey);
    // The handler points to the local catcher and must be gone before the catcher is destroyed.
    QDesktopServices::unsetUrlHandler("vorlixtest");
}

TEST(GetingLogsWindow, OneInstanceWithItsTipAndIndicator)
{
    auto* logs = GetingLogsWindowController::sharedGetingLogsWindow();
    EXPECT_EQ(logs, GetingLogsWindowController::sharedGetingLogsWindow());
    EXPECT_EQ(logs->getingLogs_tipsLabel()->text(), Localized::text("VorlixMenuItem_GetingLogs"));
    logs->showWindow();
    // The indicator is started and stopped separately from the window, so both directions are
    // checked while the window is open.
    logs->startAnimation();
    EXPECT_TRUE(logs->isAnimating());
    logs->stopAnimation();
    EXPECT_FALSE(logs->isAnimating());
    logs->close();
    EXPECT_FALSE(logs->isVisible());
    EXPECT_EQ(logs, GetingLogsWindowController::sharedGetingLogsWindow()) << "closing only hides";
}

TEST(OtherTipWindow, ButtonClosesWhateverItsIdentifier)
{
    auto* tip = OtherTipWindowController::sharedOtherTipWindow();
    // Two identifiers that the update outcomes use, then an empty one and an unknown one: the
    // button has to close the window for all of them.
    for (const char* identifier : {"about_update_noNeed", "about_update_requestFail", "", "anything"}) {
        tip->showWindow();
        // Set after showing, so the identifier under test is the one in force when the button
        // acts.
        tip->otherTipWindow_button()->setIdentifier(identifier);
        tip->otherTipWindow_buttonClickAction();
        EXPECT_FALSE(tip->isVisible()) << identifier;
    }
}

// ---- Single instance ----------------------------------------------------------------------

TEST(SingleInstance, ASecondCopySendsReopenAndIsToldToQuit)
{
    // Declared first and therefore destroyed last: the folder outlives the SingleInstance objects
    // that use it.
    QTemporaryDir folder;
    int reopened = 0;
    SingleInstance first("vorlix-test", folder.path().toStdString());
    // True means that this copy holds the lock and goes on running. The callback is called for
    // each later copy that asks it to reopen.
    ASSERT_TRUE(first.acquire([&] { ++reopened; }));
    {
        // The same name and folder make this object a second copy, although it lives in the same
        // process. False tells it to quit.
        SingleInstance second("vorlix-test", folder.path().toStdString());
        EXPECT_FALSE(second.acquire([] {}));
    }
    // The request is handled when the first copy's event loop runs, by which time the second
    // object is already destroyed. The message must not depend on its sender staying alive.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return reopened == 1; }, 3000ms));
    // A runtime folder too deep for a socket address still carries the reopen request.
    const QString deep = folder.path() + "/" + QString(90, 'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    int deepReopened = 0;
    SingleInstance deepFirst("vorlix-test", deep.toStdString());
    ASSERT_TRUE(deepFirst.acquire([&] { ++deepReopened; }));
    // A Unix socket address on Linux has room for 108 bytes of path. The deep folder has 90
    // letters on top of the temporary path, so the socket needs a shorter path than one inside
    // that folder.
    EXPECT_LT(deepFirst.socketPath().size(), 100u);
    {
        SingleInstance deepSecond("vorlix-test", deep.toStdString());
        EXPECT_FALSE(deepSecond.acquire([] {}));
    }
    // A short path alone is not enough: the second copy must arrive at the same one for its
    // request to get through.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return deepReopened == 1; }, 3000ms));
    // Once the first copy is gone, the lock is free again.
    SingleInstance later("vorlix-test-other", folder.path().toStdString());
    EXPECT_TRUE(later.acquire([] {}));
}

} // namespace

#include "WindowsTest.moc"
