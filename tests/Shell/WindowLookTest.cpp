// What a person sees of the small windows: every flat button shows its title in a colour that
// stands out from its face, at rest and while pressed.
#include "CastView/ReconnectingWindowController.h"
#include "Controls/FlatButton.h"
#include "Discovery/ConnectTipWindowController.h"
#include "Discovery/EnterPinWindowController.h"
#include "Discovery/PinOrIpFailWindowController.h"
#include "Discovery/PinOrIpTimeoutWindowController.h"
#include "FileTransfer/ReceiveFileWindowController.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/Localized.h"
#include "Toolbox/VorlixGlobal.h"
#include "UpdateMain/UpdatingTipsWindowController.h"
#include "Windows/AboutWindowController.h"
#include "Windows/LocationTipsWinController.h"
#include "Windows/ModifyDeviceNameWindowController.h"
#include "Windows/OtherTipWindowController.h"
#include "Windows/WindowLevel.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Pixels that differ clearly from the button's most common colour: the drawn title.
int inkPixels(const QImage& image)
{
    // The face covers more area than the title, so the most frequent exact colour is taken as the
    // face.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb face = 0;
    int best = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > best) {
            best = it.value();
            face = it.key();
        }
    // Brightness is compared on a scale of 0 to 255. On a white face of 255, a grey of 128 differs
    // by 127 and counts as ink, while a grey of 180 differs by only 75 and does not.
    const int faceGrey = qGray(face);
    int ink = 0;
    // The outer two pixels are left out so that a drawn border is not mistaken for a title.
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (std::abs(qGray(image.pixel(x, y)) - faceGrey) > 90)
                ++ink;
    return ink;
}

// Renders the button in the given state without showing its window. Animations are removed after
// the state is set, so the picture does not depend on the moment it is taken.
QImage shot(FlatButton* button, int state)
{
    button->setState(state);
    button->removeAllAnimations();
    // The format has no alpha channel, so whatever the button leaves transparent keeps the white
    // fill and is judged against it.
    QImage image(button->size(), QImage::Format_RGB32);
    image.fill(Qt::white); // the white windows behind the buttons
    button->render(&image);
    return image;
}

// Gives the button a title and a workable size if it lacks them, then checks the ink in both
// states. The checks are not fatal, so one unreadable button does not hide the others.
void expectReadable(FlatButton* button, const std::string& where)
{
    if (button->title().isEmpty())
        button->setTitle("Cancel"); // the screens set the titles in code
    // A button too small to hold a title is enlarged in the direction it lacks. For example 60x20
    // becomes 100x30, and 200x20 becomes 200x30.
    if (button->width() < 80 || button->height() < 24)
        button->resize(std::max(button->width(), 100), std::max(button->height(), 30));
    shot(button, 0); // a hidden widget lays out at its first render, as at its first show
    for (int state : {0, 1}) {
        const QImage image = shot(button, state);
        // For looking at the result by eye: the variable names a folder, and each picture is saved
        // there under the button's object name and state.
        if (qEnvironmentVariableIsSet("WINDOW_LOOK_DUMP"))
            image.save(QString("%1/%2-%3.png")
                           .arg(qEnvironmentVariable("WINDOW_LOOK_DUMP"), button->objectName())
                           .arg(state));
        // More than 20 pixels must stand out, so a few stray ones do not pass for a title.
        EXPECT_GT(inkPixels(image), 20) << where << " " << button->objectName().toStdString() << " state "
                                        << state << ": no readable title";
    }
}

TEST(WindowLook, BareFlatButtonIsReadable)
{
    FlatButton button;
    button.resize(120, 32);
    button.setTitle("Cancel");
    expectReadable(&button, "bare");
    // expectReadable leaves the button in state 1, so the resting state is rendered anew. The
    // pixel at (60, 3) lies near the top edge of the 120x32 button, above the middle of the title.
    const QImage image = shot(&button, 0);
    EXPECT_NE(image.pixel(60, 3), qRgb(255, 0, 0)) << "no red face by default";
}

TEST(WindowLook, EveryWindowsFlatButtonsAreReadable)
{
    // The pointers come from shared accessors and are not deleted here. A new window with flat
    // buttons has to be added to this list to be covered.
    const std::vector<std::pair<std::string, QWidget*>> windows = {
        {"reconnecting", ReconnectingWindowController::sharedReconnectingWindow()},
        {"connect tip", ConnectTipWindowController::sharedConnectTipWindow()},
        {"password", EnterPinWindowController::sharedEnterPinWindow()},
        {"time-out", PinOrIpTimeoutWindowController::sharedPinOrIpTimeoutWindow()},
        {"receive file", ReceiveFileWindowController::sharedReceiveFileWindow()},
        {"mc request", MasterControlRequestWindowController::sharedInteractionTipWindow()},
        {"mc warn", MasterControlWarnWindowController::sharedInteractionTipWindow()},
        {"about", AboutWindowController::sharedInteractionTipWindow()},
        {"location", LocationTipsWinController::sharedLocationTipWindow()},
        {"device name", ModifyDeviceNameWindowController::sharedInteractionTipWindow()},
        {"message", OtherTipWindowController::sharedOtherTipWindow()},
    };
    for (const auto& [name, window] : windows) {
        ASSERT_NE(window, nullptr) << name;
        // Applies the style to the window and its children without showing it.
        window->ensurePolished();
        const auto buttons = window->findChildren<FlatButton*>();
        // Without this check a window in which no button is found would pass, because the loop
        // below would have nothing to do.
        EXPECT_FALSE(buttons.isEmpty()) << name;
        for (FlatButton* button : buttons)
            expectReadable(button, name);
    }
}

TEST(WindowPlacement, CentredOverTheMainWindowAndKeptOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    struct Case
    {
        QSize window;
        QRect over;
        QPoint expected;
    };
    // In the first case x is 800 + (400 - 200) / 2 = 900 and y is 200 + (620 - 100) / 2 = 460. The
    // left-edge case would centre at x = -50 and is moved to 0. The bottom-right case would centre
    // at (1750, 1160) and is moved to (1920 - 300, 1080 - 200) = (1620, 880).
    for (const Case& c :
         {Case{{200, 100}, {800, 200, 400, 620}, {900, 460}}, Case{{200, 100}, screen, {860, 490}},
          Case{{300, 100}, {-100, 0, 400, 620}, {0, 260}},         // left edge
          Case{{300, 200}, {1700, 950, 400, 620}, {1620, 880}}}) { // bottom right
        EXPECT_EQ(WindowLevel::centredTopLeft(c.window, c.over, screen), c.expected) << c.over.x();
    }
}

TEST(WindowPlacement, SmallWindowsOpenOverTheMainWindow)
{
    QWidget main;
    main.setGeometry(380, 150, 400, 420); // inside the 800x600 offscreen screen, away from its centre
    main.show();
    VorlixGlobal::setOnlyWindow(&main);
    // Taken after showing, and from the frame, so that any window decoration counts on both sides
    // of the comparison below.
    const QPoint centre = main.frameGeometry().center();
    // Each opener notes the window's size before it shows the window, because showing is the step
    // that might change it. The size goes out through the reference, the window through the return
    // value.
    const std::vector<std::pair<std::string, std::function<QWidget*(QSize&)>>> windows = {
        {"device name",
         [](QSize& designed) {
             auto* w = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
             designed = w->size();
             w->showWindow();
             return w;
         }},
        {"password",
         [](QSize& designed) {
             auto* w = EnterPinWindowController::sharedEnterPinWindow();
             designed = w->size();
             w->showWindow();
             return w;
         }},
        {"connecting",
         [](QSize& designed) {
             auto* w = ConnectTipWindowController::sharedConnectTipWindow();
             designed = w->size();
             w->showTip("Connecting", "Cancel", "c", nullptr);
             return w;
         }},
        {"failure",
         [](QSize& designed) {
             auto* w = PinOrIpFailWindowController::sharedPinOrIpFailWindow();
             designed = w->size();
             w->showWindow();
             return w;
         }},
        {"time-out",
         [](QSize& designed) {
             auto* w = PinOrIpTimeoutWindowController::sharedPinOrIpTimeoutWindow();
             designed = w->size();
             w->showWindow();
             return w;
         }},
        {"message",
         [](QSize& designed) {
             auto* w = OtherTipWindowController::sharedOtherTipWindow();
             designed = w->size();
             w->showWindow();
             return w;
         }},
        {"reconnecting",
         [](QSize& designed) {
             auto* w = ReconnectingWindowController::sharedReconnectingWindow();
             designed = w->size();
             w->showWindow();
             return w;
         }},
    };
    for (const auto& [name, open] : windows) {
        QSize designed;
        QWidget* w = open(designed);
        // manhattanLength adds the horizontal and vertical distances. Up to 4 pixels together are
        // allowed, since the centre of an odd or even size rounds differently: 3 and 1 pass, 3 and
        // 2 do not.
        const QPoint off = w->frameGeometry().center() - centre;
        EXPECT_LE(off.manhattanLength(), 4) << name << " opened at " << w->x() << "," << w->y();
        // Opened before its text is set, a window keeps the size it was designed with.
        EXPECT_EQ(w->size(), designed) << name << " opened at " << w->width() << "x" << w->height();
        // The windows are shared, so each is closed before the next one opens and before other
        // tests use it.
        w->close();
    }
    // The main window is a local object, so the global pointer to it is cleared before it is
    // destroyed.
    VorlixGlobal::setOnlyWindow(nullptr);
}

// The reconnecting window is placed before its text is set: placing it must not squeeze it to the
// empty label's size, or the count and the Cancel title are cut off.
TEST(WindowPlacement, ThePlacedReconnectingWindowShowsItsWholeText)
{
    QWidget main;
    main.setGeometry(380, 150, 400, 420);
    main.show();
    VorlixGlobal::setOnlyWindow(&main);
    auto* w = ReconnectingWindowController::sharedReconnectingWindow();
    // Another test may have left the shared window open or its label filled. Closing and clearing
    // it brings back the state of a first opening with an empty label.
    w->close();
    w->reconnecting_tipContext()->clear();
    w->showWindow();
    w->reconnecting_tipContext()->setText(Localized::text("Reconnect_tipContext").arg(1).arg(5));
    w->reconnecting_cancelButton()->setText(Localized::text("CancelButton"));
    // Lets the layout react to the new texts before anything is measured.
    QApplication::processEvents();
    QLabel* tip = w->reconnecting_tipContext();
    // heightForWidth tells how tall the wrapped text needs to be at the label's present width. If
    // that exceeds the real height, lines are cut off.
    EXPECT_LE(tip->heightForWidth(tip->width()), tip->height())
        << "window " << w->width() << "x" << w->height();
    EXPECT_GE(w->reconnecting_cancelButton()->width(), w->reconnecting_cancelButton()->sizeHint().width());
    // The title set after the window showed is drawn: the button holds pixels of its title colour.
    FlatButton* cancel = w->reconnecting_cancelButton();
    const QImage shot = cancel->grab().toImage();
    const QColor title = cancel->titleNormalColor();
    int titlePixels = 0;
    // Leaves out a four-pixel edge, so that a border in the title's colour is not counted.
    for (int y = 4; y < shot.height() - 4; ++y)
        for (int x = 4; x < shot.width() - 4; ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The differences of the three channels are added up. Against a white title, a pixel
            // of 240, 240, 240 differs by 45 and counts, while 230, 230, 230 differs by 75 and
            // does not.
            if (std::abs(c.red() - title.red()) + std::abs(c.green() - title.green()) +
                    std::abs(c.blue() - title.blue()) <
                60)
                ++titlePixels;
        }
    EXPECT_GT(titlePixels, 20) << "Cancel is drawn without its title";
    w->close();
    VorlixGlobal::setOnlyWindow(nullptr);
}

TEST(WindowLevel, AShownWindowFloatsInPlace)
{
    QWidget window(nullptr, Qt::Window);
    window.resize(200, 100);
    window.show();
    // Kept for comparison, since changing the flags of a shown QWidget in the usual way hides it
    // and may create a new native window.
    const WId shown = window.winId();
    for (int level : {WindowLevel::kFloating, WindowLevel::kNormal}) {
        WindowLevel::setLevel(&window, level);
        EXPECT_EQ(WindowLevel::level(&window), level);
        // Checks both directions: the hint is present on the native window when floating and gone
        // when back to normal.
        EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint) ==
                    (level == WindowLevel::kFloating));
        // The same native window, still shown: no second window for the window manager to map.
        EXPECT_EQ(window.winId(), shown);
        EXPECT_TRUE(window.isVisible());
    }
    // A hidden window takes the level with its next showing.
    window.hide();
    // Setting the level must not show the window by itself, yet the level has to be readable
    // straight away.
    WindowLevel::setLevel(&window, WindowLevel::kFloating);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(WindowLevel::level(&window), WindowLevel::kFloating);
}

} // namespace
