/*
 * Drives the discovery screens inside one main window shared by the whole binary, by calling the
 * handlers that replies, ageing ticks and clicks lead to. A reply goes in through handleReply or
 * addReply, and the checks then read the model, the table and whichever widget is the main
 * content. The fixture returns the window to the search screen before each of its tests, but the
 * widgets, the chosen device and the history store outlive a test, so what one leaves there is
 * seen by the next. Two plain tests cover the choice of history rows and the address suggestion
 * popup without that window.
 */
#include "ShowDevicesView/DiscoveryScreens.h"

#include "Controls/SpinningImage.h"
#include "Discovery/DevicesManager.h"
#include "Discovery/EnterPinWindowController.h"
#include "Discovery/HistoryDeviceViewController.h"
#include "EmulatorProcess.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/AutoCompletePopup.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "ShowDevicesView/ShowDeviceViewController.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/ModifyDeviceNameWindowController.h"
#include "support/MainLoop.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRawFont>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::shared_ptr<Device> receiver(const std::string& name, const std::string& ip, int64_t features = 0x100)
{
    auto d = std::make_shared<Device>();
    d->setMDevicename(name);
    d->setMHostIp(ip);
    d->setMServer_features(features);
    return d;
}

// One set of screens for the whole binary, as in the application. Probes go to a
// loopback port nobody listens on.
struct Screens
{
    // Order matters: the store path is set before setupHistoryStore uses it, and the loopback
    // probe target is set before installDiscoveryScreens, so the screens find both in place from
    // their first use.
    Screens()
    {
        VorlixGlobal::setHistoryStorePath(dir.filePath("store.sqlite").toStdString());
        VorlixGlobal::setupHistoryStore();
        VorlixGlobal::createHistoryQueue();
        DevicesManager::setDefaultTarget("127.0.0.1", EmulatorProcess::freePort("127.0.0.1"), 0);
        window = new QMainWindow();
        window->resize(400, 620);
        VorlixGlobal::setOnlyWindow(window);
        list = installDiscoveryScreens(*window);
    }
    QTemporaryDir dir;
    QMainWindow* window = nullptr;
    ShowDeviceViewController* list = nullptr;
};

// The first call builds the screens and later calls return the same object. It is held by pointer
// and not deleted, so no widget is destroyed during static teardown, when the application object
// may already be gone.
Screens& screens()
{
    static Screens* s = new Screens();
    return *s;
}

class DiscoveryScreensTest : public ::testing::Test
{
protected:
    // Stops a search left running by the previous test, returns to the search screen and starts
    // again. The tests share one list, so counts such as the two rows expected below hold only if
    // this restart leaves no earlier device behind.
    void SetUp() override
    {
        list = screens().list;
        search = list->searchScreen();
        VorlixGlobal::setIsConnecting(false);
        VorlixGlobal::setIsFirstSearchDevice(false);
        list->stopDeviceSearch();
        ConnectScreen::setMainContent(search);
        list->startSearchDevices();
    }
    QWidget* content() const { return ConnectScreen::mainContent(); }

    ShowDeviceViewController* list = nullptr;
    SearchDeviceViewController* search = nullptr;
};

} // namespace

TEST_F(DiscoveryScreensTest, StartsOnTheSearchScreenAndListsWhatAnswers)
{
    EXPECT_EQ(content(), search);
    list->handleReply(receiver("Room B", "10.1.0.2"));
    list->handleReply(receiver("Room A", "10.1.0.3"));
    EXPECT_EQ(content(), list);
    EXPECT_EQ(list->tableRowCount(), 2);
    // Room A answered last and has the higher address, so its place in row 0 follows neither
    // arrival nor address order.
    EXPECT_EQ(list->model().rows()[0].deviceName(), "Room A");

    // One ageing tick with A silent removes it; a tick that heard nothing shows the search screen.
    list->compareDeviceList();
    // The first tick closes the round in which both answered. Only B answers before the second
    // tick, so A is dropped there; the third tick has no reply before it and empties the list.
    list->handleReply(receiver("Room B", "10.1.0.2"));
    list->compareDeviceList();
    EXPECT_EQ(list->model().deviceList().size(), 1u);
    list->compareDeviceList();
    EXPECT_TRUE(list->model().deviceList().empty());
    EXPECT_EQ(content(), search);
    EXPECT_TRUE(list->searchRunning());
}

TEST_F(DiscoveryScreensTest, RepliesDuringASessionOnlyJoinTheList)
{
    // This widget is local, so the main content has to move back to the search screen before the
    // function returns. The checks are EXPECT and not ASSERT, which lets the two resets at the end
    // run even when one fails.
    QWidget session;
    ConnectScreen::setMainContent(&session);
    VorlixGlobal::setIsConnecting(true);
    VorlixGlobal::setIsFirstSearchDevice(true);
    list->handleReply(receiver("Room", "10.1.0.1"));
    EXPECT_EQ(content(), &session);
    EXPECT_EQ(list->model().deviceList().size(), 1u);
    EXPECT_TRUE(VorlixGlobal::getIsFirstSearchDevice()); // no auto-connect ran
    VorlixGlobal::setIsConnecting(false);
    ConnectScreen::setMainContent(search);
}

TEST_F(DiscoveryScreensTest, AStaleRowClickIsIgnored)
{
    list->handleReply(receiver("A", "10.1.0.1"));
    list->handleReply(receiver("B", "10.1.0.2"));
    list->compareDeviceList();
    list->handleReply(receiver("A", "10.1.0.1"));
    list->compareDeviceList(); // B is gone; its row stays until the next reply
    // Cleared first, so a device found here afterwards can only come from the clicks. Row 1 is
    // still drawn but has no device behind it, and row 9 lies past the table.
    VorlixGlobal::setTempChoseDevice(nullptr);
    list->showDevice_connectButtonClickAction(1);
    list->showDevice_connectButtonClickAction(9);
    EXPECT_EQ(VorlixGlobal::getTempChoseDevice(), nullptr);
}

TEST_F(DiscoveryScreensTest, HistoryPageRunsItsOwnDiscoveryOnlyWhileShown)
{
    list->showDevice_historyListAboveButtonClickAction();
    HistoryDeviceViewController* history = list->historyScreen();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(content(), history);
    EXPECT_FALSE(list->searchRunning());
    EXPECT_TRUE(history->searching());
    // The shared manager holds its port: the page's own listens elsewhere.
    EXPECT_NE(history->deviceManager()->localPort(), 0);

    // Its live rows are resolved by address when clicked, and the connect goes with this page's
    // own manager; a row past the list connects nothing. (A recorder stands in for the list's
    // connect flow: nothing may dial 10.2.0.1.)
    struct Recorder : HistoryDeviceOperator
    {
        std::vector<std::pair<std::string, DevicesManager*>> calls;
        void connectOperator(std::shared_ptr<Device> device, DevicesManager* manager) override
        {
            // A null device is logged as an empty address, so it shows up as a failed comparison
            // below instead of a crash.
            calls.emplace_back(device ? device->mHostIp() : std::string(), manager);
        }
    } recorder;
    history->setHistoryDeviceDelegate(&recorder);
    history->addReply(receiver("Live", "10.2.0.1"));
    EXPECT_EQ(history->liveRowCount(), 1);
    history->historyDevice_connectButtonClickAction(3);
    EXPECT_TRUE(recorder.calls.empty());
    history->historyDevice_connectButtonClickAction(0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, "10.2.0.1");
    EXPECT_EQ(recorder.calls[0].second, history->deviceManager());
    ASSERT_NE(VorlixGlobal::getTempChoseDevice(), nullptr);
    EXPECT_EQ(VorlixGlobal::getTempChoseDevice()->mHostIp(), "10.2.0.1");
    // The recorder goes out of scope with this test, so the page gets the list back as its
    // delegate; the chosen device is global and is cleared for the tests that follow.
    history->setHistoryDeviceDelegate(list);
    VorlixGlobal::setTempChoseDevice(nullptr);

    // Any switch away ends the page's discovery.
    list->theLastDeviceIsClose();
    EXPECT_NE(content(), history);
    EXPECT_FALSE(history->searching());
}

// History rows are 60.5 points apart: row n of the table starts at round(n * 60.5).
TEST_F(DiscoveryScreensTest, HistoryRowsAreSixtyAndAHalfPointsApart)
{
    // The first value of each record rises from 1001 to 1005, so Room 5 is the newest. Five
    // records are enough to fill the table: in the test below, historyRows cuts six offline
    // records to five.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(VorlixGlobal::history_insertOrUpdate(
            {1000.0 + i, "Room " + std::to_string(i), "10.7.0." + std::to_string(i)}));
    list->showDevice_historyListAboveButtonClickAction();
    HistoryDeviceViewController* history = list->historyScreen();
    ASSERT_NE(history, nullptr);
    history->reloadHistory();
    auto* table = history->findChild<QTableWidget*>("historyDevice_historyDeviceTableView");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 5);
    const int top = table->rowViewportPosition(0);
    // Since lround takes halves away from zero, the rows start at 0, 61, 121, 182 and 242, and the
    // last one ends at 303. A fixed height of 60 or 61 would be two pixels off at row 4. Positions
    // are measured from row 0 because viewport positions move with scrolling.
    for (int row = 0; row <= 4; ++row)
        EXPECT_EQ(table->rowViewportPosition(row) - top, std::lround(row * 60.5)) << row;
    EXPECT_EQ(table->rowViewportPosition(4) + table->rowHeight(4) - top, std::lround(5 * 60.5));
    list->theLastDeviceIsClose();
}

TEST(HistoryRows, NewestFiveOfflineWithTheNewestLast)
{
    std::vector<HistoryDeviceList> newestFirst;
    for (int i = 7; i >= 1; --i)
        newestFirst.push_back(
            {static_cast<double>(i), "R" + std::to_string(i), "10.0.0." + std::to_string(i)});
    // Only the address is filled in, so record 6 is matched as live by address. That leaves 7, 5,
    // 4, 3, 2 and 1; the newest five end at 2, and turning them round puts 2 first and 7 last.
    DeviceInformation live;
    live.setDeviceIP("10.0.0.6");
    const auto offline = HistoryDeviceViewController::offlineRecords(newestFirst, {live});
    ASSERT_EQ(offline.size(), 6u);
    const auto rows = HistoryDeviceViewController::historyRows(offline);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.back().deviceIp, "10.0.0.7");
    EXPECT_EQ(rows.front().deviceIp, "10.0.0.2");
}

// The arrow beside the address field runs the same dispatch as Return: with the field empty it
// shows the tip, and every empty-input tip names what its own field needs.
TEST_F(DiscoveryScreensTest, ArrowsDispatchTheEntryAndEachEmptyTipNamesItsField)
{
    screens().window->show();
    struct Arrow
    {
        QWidget* screen;
        const char* button;
        const char* tip;
    };
    for (const Arrow& a : {Arrow{list, "showDevice_ipOrPinButton", "showDevice_InputEmptyTip"},
                           Arrow{search, "searchDev_ipOrPinButton", "searchDev_InputEmptyTip"}}) {
        ConnectScreen::setMainContent(a.screen);
        auto* arrow = a.screen->findChild<QPushButton*>(a.button);
        auto* tip = a.screen->findChild<QLabel*>(a.tip);
        ASSERT_TRUE(arrow && tip) << a.button;
        arrow->show();
        // isHidden() reflects the tip's own state and not that of its parents. It must be true
        // here, or the check after the click would prove nothing.
        ASSERT_TRUE(tip->isHidden());
        QTest::mouseClick(arrow, Qt::LeftButton, {}, arrow->rect().center());
        EXPECT_FALSE(tip->isHidden()) << a.button << ": the arrow did nothing";
        EXPECT_EQ(tip->text(), "Please enter an IP address or PIN code.");
    }
    ConnectScreen::setMainContent(search);

    auto* password = EnterPinWindowController::sharedEnterPinWindow();
    password->showWindow();
    // The window is shared and may still hold text from earlier use, while the empty-input tip
    // needs an empty field.
    password->pinTextField()->clear();
    password->enterPin_confirmButtonClickAction();
    auto* passwordTip = password->findChild<QLabel*>("enterPin_inputEmptyTip");
    EXPECT_FALSE(passwordTip->isHidden());
    EXPECT_EQ(passwordTip->text(), "Please enter the password.");
    password->close();

    auto* name = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(name->modifyDeviceName_InputEmptyTip()->text(), "Please enter a name.");
    screens().window->hide();
}

// What the screens show is drawn from shipped images or from characters the installed fonts
// have; the searching animation moves.
TEST_F(DiscoveryScreensTest, ImagesAreShippedAndEveryShownCharacterHasAGlyph)
{
    auto* gif = search->findChild<QLabel*>("searchDev_gif");
    ASSERT_TRUE(gif);
    EXPECT_TRUE(gif->text().isEmpty());
    ASSERT_FALSE(gif->pixmap().isNull()) << "the searching animation has no image";
    auto* spinner = gif->findChild<SpinningImage*>();
    ASSERT_TRUE(spinner);
    const QImage before = gif->pixmap().toImage();
    // Advancing the animation by hand avoids waiting for a timer. The image taken before is a
    // separate copy, so it keeps the old frame for the comparison.
    spinner->step();
    EXPECT_NE(gif->pixmap().toImage(), before) << "the searching animation does not move";

    HistoryDeviceViewController history;
    auto* empty = history.findChild<QLabel*>("historyDevice_historyDeviceEmptyImage");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->pixmap().isNull());
    for (const char* arrow : {"showDevice_ipOrPinButton", "searchDev_ipOrPinButton"}) {
        QWidget* screen = QString(arrow).startsWith("show") ? static_cast<QWidget*>(list) : search;
        auto* button = screen->findChild<QPushButton*>(arrow);
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->icon().isNull()) << arrow;
    }

    // Every character of every label and button text: in the widget's font or in the
    // installed fallback font (fontconfig's DejaVu Sans, a declared dependency).
    const QRawFont fallback = QRawFont::fromFont(QFont("DejaVu Sans"));
    ASSERT_TRUE(fallback.isValid());
    for (QWidget* screen : std::initializer_list<QWidget*>{list, search, &history}) {
        for (QWidget* w : screen->findChildren<QWidget*>()) {
            QString text;
            if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text();
            const QRawFont own = QRawFont::fromFont(w->font());
            // UCS-4 gives one value per character; in UTF-16 a character above U+FFFF would be
            // split into two surrogates, which have no glyph of their own.
            for (const uint c : text.toUcs4()) {
                if (QChar::isSpace(c))
                    continue;
                EXPECT_TRUE(own.supportsCharacter(c) || fallback.supportsCharacter(c))
                    << w->objectName().toStdString() << " shows U+" << std::hex << c << " without a glyph";
            }
        }
    }
}

TEST(AddressSuggestions, EscapeInTheFieldClosesTheList)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    // Declared after the window, so the popup is destroyed first, while the field it is attached
    // to still exists.
    AutoCompletePopup popup;
    popup.attachToTextField(field);
    popup.setSuggestionTitles({"10.1.0.2", "10.1.0.3"});
    popup.showPopup();
    ASSERT_TRUE(popup.isVisible());
    // The key goes to the field, not to the popup, and the letter occurs in neither suggestion, so
    // the list must stay open even without a match.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_TRUE(popup.isVisible()) << "typing keeps the suggestions";
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible()) << "the suggestions stay open after Escape";
}
