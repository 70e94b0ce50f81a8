/*
 * Calls the button actions of the connect windows directly and checks visibility, delegate calls,
 * posted notifications and the flags in VorlixGlobal. The windows are shared instances, so what
 * one case leaves behind is seen by the next; the tests therefore hide windows, detach delegates
 * and reset flags themselves. RecordingOperator and NotificationLog turn callbacks into lists of
 * strings that can be compared.
 */
#include "Controls/DeviceInformationCellView.h"
#include "Discovery/ConnectTipOperator.h"
#include "Discovery/ConnectTipWindowController.h"
#include "Discovery/EnterPinWindowController.h"
#include "Discovery/PinOrIpFailWindowController.h"
#include "Discovery/PinOrIpTimeoutWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/NotificationCenter.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/MainLoop.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Records which screen was called and how the connection was started: "show:1" is the device list
// screen by address, "search:0" the search screen by PIN.
struct RecordingOperator : ConnectTipOperator
{
    void showDev_cancelButtonClickOperator(bool byAddress) override
    {
        calls.push_back(byAddress ? "show:1" : "show:0");
    }
    void searchDev_cancelButtonClickOperator(bool byAddress) override
    {
        calls.push_back(byAddress ? "search:1" : "search:0");
    }
    std::vector<std::string> calls;
};

// Collects the names of posted notifications. The observers capture this, so a log has to be used
// where it was constructed; a copy would receive nothing from them.
struct NotificationLog
{
    explicit NotificationLog(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { posted.push_back(n.name); }));
    }
    int count(const std::string& name) const
    {
        return static_cast<int>(std::count(posted.begin(), posted.end(), name));
    }
    std::vector<NotificationCenter::Token> tokens;
    std::vector<std::string> posted;
};

} // namespace

// The identifier given to showTip selects both the delegate method and its argument. The unknown
// "other" calls no delegate, yet the window still closes and posts both close notifications, as it
// does for the known ones.
TEST(ConnectWindows, CancelOnTheTipCallsItsOpenerByIdentifierAndAnnouncesTheClose)
{
    const struct
    {
        const char* identifier;
        const char* call;
    } cases[] = {{"showDev_ByIpConnect", "show:1"},
                 {"showDev_ByPinConnect", "show:0"},
                 {"searchDev_ByIpConnect", "search:1"},
                 {"searchDev_ByPinConnect", "search:0"},
                 {"other", nullptr}};
    for (const auto& c : cases) {
        // Created anew for each case, so the lists below hold only this case's calls.
        RecordingOperator op;
        NotificationLog log{"showDev_connectTipWindowIsClose", "searchDev_connectTipWindowIsClose"};
        auto* tip = ConnectTipWindowController::sharedConnectTipWindow();
        tip->showTip("Connecting", "Cancel", c.identifier, &op);
        EXPECT_TRUE(tip->isVisible());
        tip->connectTip_cancelButtonClickAction();
        EXPECT_FALSE(tip->isVisible());
        if (c.call)
            EXPECT_EQ(op.calls, (std::vector<std::string>{c.call})) << c.identifier;
        else
            EXPECT_TRUE(op.calls.empty());
        EXPECT_EQ(log.count("showDev_connectTipWindowIsClose"), 1) << c.identifier;
        EXPECT_EQ(log.count("searchDev_connectTipWindowIsClose"), 1) << c.identifier;
        // The tip window outlives op, which ends with this pass, so the pointer has to be removed
        // first.
        tip->setConnectTipDelegate(nullptr);
    }
}

TEST(ConnectWindows, PasswordWindowSendsNothingEmptyAndForgetsWhatWasTypedOnClose)
{
    auto* window = EnterPinWindowController::sharedEnterPinWindow();
    ConnectTipWindowController::sharedConnectTipWindow(); // loaded: it watches every close too
    window->setTitleText("Enter the password of Room");
    window->showWindow();
    auto* field = window->pinTextField();

    // Nine characters cannot be typed.
    field->setFocus();
    QTest::keyClicks(field, "abcd1234x");
    // The field keeps "abcd1234" and ignores the ninth character.
    EXPECT_EQ(field->text().size(), 8);

    // Another window closing clears the field and what was kept.
    auto* timeout = PinOrIpTimeoutWindowController::sharedPinOrIpTimeoutWindow();
    timeout->showWindow();
    // The password window is still open here; closing a different window is what clears its field.
    timeout->pinOrIpTimeout_buttonClickAction();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(window->tmpEditVal().isEmpty());

    // Confirm on an empty-looking field shows the tip and stays open.
    window->showWindow();
    // The field was emptied by the step above and nothing has been typed since.
    window->enterPin_confirmButtonClickAction();
    EXPECT_TRUE(window->isEmptyTipShown());
    EXPECT_TRUE(window->isVisible());

    // Cancel announces itself and forgets the tentative receiver.
    NotificationLog log{"showDev_enterPinWindowIsClose", "searchDev_enterPinWindowIsClose"};
    // Sets a device first, so that the null check after Cancel shows it was removed and not merely
    // absent.
    VorlixGlobal::setTempChoseDevice(std::make_shared<Device>());
    QTest::keyClicks(field, "1234");
    window->enterPin_cancelButtonClickAction();
    EXPECT_EQ(log.count("showDev_enterPinWindowIsClose"), 1);
    EXPECT_EQ(log.count("searchDev_enterPinWindowIsClose"), 1);
    EXPECT_EQ(VorlixGlobal::getTempChoseDevice(), nullptr);
    EXPECT_TRUE(window->tmpEditVal().isEmpty());
    EXPECT_FALSE(window->isVisible());
}

// Covers both identifiers with both ways of connecting. Re-entry opens the password window only
// after a failed password on a connection by address. A failed PIN check keeps its mode flag,
// while a failed connection clears the flags either way.
TEST(ConnectWindows, FailureWindowReEnter)
{
    const struct
    {
        const char* identifier;
        bool byPin;
        bool passwordWindowOpens;
        bool flagsCleared;
    } cases[] = {
        {"pinCheckFail", false, true, true},
        {"pinCheckFail", true, false, false},
        {"ipOrPinConnect", false, false, true},
        {"ipOrPinConnect", true, false, true},
    };
    auto* fail = PinOrIpFailWindowController::sharedPinOrIpFailWindow();
    auto* password = EnterPinWindowController::sharedEnterPinWindow();
    for (const auto& c : cases) {
        // An earlier case may have opened this shared window, and its visibility is what is
        // checked below.
        password->hide();
        VorlixGlobal::setIsConnectByIp(!c.byPin);
        VorlixGlobal::setIsConnectByPin(c.byPin);
        fail->setReEnterIdentifier(c.identifier);
        fail->showWindow();
        fail->reEnterButtonClickAction();
        EXPECT_FALSE(fail->isVisible());
        EXPECT_EQ(password->isVisible(), c.passwordWindowOpens) << c.identifier << c.byPin;
        // Exactly one flag was set before the click, so both being false means the action cleared
        // it.
        const bool cleared = !VorlixGlobal::getIsConnectByIp() && !VorlixGlobal::getIsConnectByPin();
        EXPECT_EQ(cleared, c.flagsCleared) << c.identifier << c.byPin;
    }
    password->hide();
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
}

// Receiver names come from the network, and a Qt label left on automatic format would render tags
// such as <b> as rich text. The labels must therefore be set to plain text, and the tip must give
// the name back unchanged.
TEST(ConnectWindows, ReceiverNamesAreNeverMarkup)
{
    const QString name = "<b>Room</b><img src=x>";
    auto* warn = MasterControlWarnWindowController::sharedInteractionTipWindow();
    warn->showMessage(name, "OK", "cast_forbidTv");
    EXPECT_EQ(warn->masterConWarn_multiText()->textFormat(), Qt::PlainText);
    warn->hide();
    DeviceInformationCellView cell;
    EXPECT_EQ(cell.deviceName->textFormat(), Qt::PlainText);
    EXPECT_EQ(cell.deviceIp->textFormat(), Qt::PlainText);
    auto* tip = ConnectTipWindowController::sharedConnectTipWindow();
    tip->showTip(name, "Cancel", "other", nullptr);
    EXPECT_EQ(tip->tipLabelText(), name);
    tip->hide();
}
