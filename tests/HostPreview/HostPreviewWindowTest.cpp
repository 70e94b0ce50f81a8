// The preview window as the receiver sees it: the exact commands on its control connection for
// clicks, moves, long presses, keys, text, toolbar items and the pen, and its close sequence.
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/ImageLoader.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVideoView.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "HostPreview/drawView.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "PreviewTestSupport.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/NotificationRecorder.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>
#include <thread>

using namespace previewtest;

namespace {

// Drives a preview window with made-up mouse, key, toolbar and notification input and compares the
// exact text that arrives at CommandPeer, which stands in for the receiver on the local machine.
// Most tests call open() to get a connected window, act on it, and then take the new text with
// sent(), which also clears it for the next check. Time is under the test's control through
// ManualClock and ManualTimers. The VorlixGlobal settings are shared by the whole process, so
// SetUp puts them back to known values before each test.
QMouseEvent mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    // A release reports no button as still held, while a press or move reports the given one. A
    // move made with the default button is therefore a drag, and one made with Qt::NoButton is
    // plain hovering.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    return QMouseEvent(type, at, at, at, button, held, Qt::NoModifier);
}

class PreviewWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HostPreviewWindowController::setControlPortForTesting(peer.port());
        // This value selects the mirror stream; the test of the older receiver sets 0 instead.
        VorlixGlobal::setIsSupportHostPreviewV2(0x200000);
        VorlixGlobal::setIsSupportMasterCon(false);
        VorlixGlobal::setIsWindowReceiver(false);
        VorlixGlobal::setIsSafeMode(false);
        VorlixGlobal::setMirrorMode(1);
        // A new decoder for each test, so no delegate or watchdog state carries over from the test
        // before.
        VorlixGlobal::setH264Decoder(H264Decoder::init());
    }
    void TearDown() override
    {
        // The window is closed while the peer, clock and timers it works with still exist.
        if (window) {
            window->close();
            window.reset();
        }
        MasterControlWarnWindowController::sharedInteractionTipWindow()->hide();
        HostPreviewWindowController::setControlPortForTesting(0);
        VorlixGlobal::setIsSupportMasterCon(false);
    }

    // Opens the window and the preview; with control, as after the watchdog's 0.
    void open(bool control = true, const char* name = "HostPreviewWindowController")
    {
        window = HostPreviewWindowController::initWithWindowNibName(name);
        window->showWindow();
        window->startPreview("127.0.0.1");
        // A failed ASSERT here leaves only open(), not the test that called it.
        ASSERT_TRUE(peer.waitFor("TVMirrorStart\r\n0\r\n"));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window->isSocketConnected("127.0.0.1"); },
                                                  std::chrono::milliseconds(5000)));
        // The tests hand the watchdog's results over themselves.
        VorlixGlobal::getH264Decoder()->stopDetectFirstFrameTimer();
        if (control)
            window->detectFirstFrameResult(0);
        // Drops the start command, so that a test sees only the text it caused itself.
        peer.received.clear();
    }
    // What arrives from here on, once the connection has had time to deliver.
    std::string sent(const std::string& last = {})
    {
        // With an argument, waits until that text has arrived, so it should be the end of what is
        // expected; anything later may fall into the next call. Without one there is nothing to
        // wait for, and the peer is given time to settle, which is how a test shows that nothing
        // was sent.
        if (!last.empty())
            EXPECT_TRUE(peer.waitFor(last)) << peer.text();
        else
            peer.settle();
        std::string text = peer.text();
        peer.received.clear();
        return text;
    }
    QSizeF content() const { return window->contentView()->size(); }

    ManualTimers timers;
    ManualClock clock;
    CommandPeer peer;
    // Declared last and so destroyed first, before the peer, clock and timers above.
    std::shared_ptr<HostPreviewWindowController> window;
};

} // namespace

TEST_F(PreviewWindow, ClicksAndLongPressesSendTouchesInTheReceiversSpace)
{
    open();
    // The picture of a landscape window: 960 by 540 under a 48-point toolbar.
    EXPECT_EQ(window->contentView()->geometry(), QRect(0, 48, 960, 540));
    const QSizeF size = content();
    struct Case
    {
        QPointF at;
        const char* point;
    } cases[] = {{{0, 0}, "{0,0}"},
                 {{size.width(), size.height()}, "{1280,720}"},
                 {{size.width() / 2, size.height() / 2}, "{640,360}"}};
    for (const auto& c : cases) {
        auto down = mouse(QEvent::MouseButtonPress, c.at);
        window->mouseDown(&down);
        // True from the press on, before any release has been seen.
        EXPECT_TRUE(window->isBeingManipulated());
        auto up = mouse(QEvent::MouseButtonRelease, c.at);
        window->mouseUp(&up);
        // Action 0 is the press and 1 the release, both at the same point. The view's 960 by 540
        // maps to 1280 by 720, a factor of 4/3, so the centre (480, 270) becomes {640,360}.
        const std::string expected = std::string("MIRRORTOUCHEVENT\r\n0\r\n") + c.point +
                                     "\r\nMIRRORTOUCHEVENT\r\n1\r\n" + c.point + "\r\n";
        EXPECT_EQ(sent(expected), expected);
    }
    // A quarter of the view is (240, 135), which becomes {320,180}. The long press goes out on the
    // right button's release, with no press before it.
    auto right = mouse(QEvent::MouseButtonRelease, {size.width() / 4, size.height() / 4}, Qt::RightButton);
    window->rightMouseUp(&right);
    EXPECT_EQ(sent("{320,180}\r\n"), "SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{320,180}\r\n");

    // Through the window's own event path: a click on the content view.
    auto press = mouse(QEvent::MouseButtonPress, {0, 0});
    // sendEvent delivers at once and goes through the content view's event handling instead of
    // calling the window's handlers directly.
    QCoreApplication::sendEvent(window->contentView(), &press);
    auto release = mouse(QEvent::MouseButtonRelease, {0, 0});
    QCoreApplication::sendEvent(window->contentView(), &release);
    EXPECT_EQ(sent("MIRRORTOUCHEVENT\r\n1\r\n{0,0}\r\n"),
              "MIRRORTOUCHEVENT\r\n0\r\n{0,0}\r\nMIRRORTOUCHEVENT\r\n1\r\n{0,0}\r\n");
}

TEST_F(PreviewWindow, MovesAreThinnedAndOutsideMovesStillRestartTheInterval)
{
    open();
    const QSizeF size = content();
    const QPointF inside(size.width() / 2, size.height() / 2);
    const QPointF outside(-5, 10);
    // Gives the interval a known start: 1015.0 is exactly 15 ms later and is dropped, 1015.5
    // passes and is stored as 1015.
    window->moveThinner().setLastAccepted(1000);
    struct Step
    {
        double now;
        QPointF at;
    } steps[] = {{1015.0, inside}, {1015.5, inside}, {1031.0, outside}, {1040.0, inside}, {1046.5, inside}};
    for (const auto& s : steps) {
        // The clock has to be set before the event, because a move is judged by the time at which
        // it is handled.
        clock.now = s.now;
        auto move = mouse(QEvent::MouseMove, s.at, Qt::NoButton);
        window->mouseMoved(&move);
    }
    // 1015.5 passes; 1031.0 is outside (sends nothing, restarts); 1040.0 is too soon; 1046.5 passes.
    EXPECT_EQ(sent("{640,360}\r\nMIRRORTOUCHEVENT\r\n2\r\n{640,360}\r\n"),
              "MIRRORTOUCHEVENT\r\n2\r\n{640,360}\r\nMIRRORTOUCHEVENT\r\n2\r\n{640,360}\r\n");
}

TEST_F(PreviewWindow, UntilTheStreamHasBegunOnlyKeysAndTextGoOut)
{
    open(false);
    auto down = mouse(QEvent::MouseButtonPress, {10, 10});
    window->mouseDown(&down);
    auto right = mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    window->rightMouseUp(&right);
    window->btnTVBack()->trigger();
    window->btnTVHome()->trigger();
    window->btnTVPen()->trigger();
    // The key comes last on purpose. Commands share one connection and arrive in order, so text
    // from any of the refused actions above would stand before it.
    QTest::keyClick(window->inputTouchTextField(), Qt::Key_Return);
    EXPECT_EQ(sent("KEYEVENT\r\n66\r\n\r\n"), "KEYEVENT\r\n66\r\n\r\n");
}

TEST_F(PreviewWindow, KeysTextAndToolbarItemsSendTheirCommands)
{
    open();
    TextFieldInput* field = window->inputTouchTextField();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_Escape); // no key of the receiver's
    EXPECT_EQ(sent("KEYEVENT\r\n112\r\n\r\n"),
              "KEYEVENT\r\n66\r\n\r\nKEYEVENT\r\n67\r\n\r\nKEYEVENT\r\n112\r\n\r\n");

    // Each typed character is a command of its own, with the character count in front of the text.
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(sent("1 b\r\n\r\n"), "CONTENT\r\n1\r\n1 a\r\n\r\nCONTENT\r\n1\r\n1 b\r\n\r\n");
    // An input method commits two characters at once: one command, then an empty field.
    QInputMethodEvent commit;
    // Two characters in six UTF-8 bytes. The count expected below is 2, so it counts characters,
    // not bytes.
    commit.setCommitString(QString::fromUtf8("\xe4\xbd\xa0\xe5\xa5\xbd"));
    QCoreApplication::sendEvent(field, &commit);
    EXPECT_EQ(sent("\r\n\r\n"), "CONTENT\r\n1\r\n2 \xe4\xbd\xa0\xe5\xa5\xbd\r\n\r\n");
    // The field has to be empty again, or the next input would send this text a second time.
    EXPECT_TRUE(field->text().isEmpty());
    // Line breaks cannot end the command early.
    window->controlTextDidChange("x\r\ny\n");
    EXPECT_EQ(sent("xy\r\n\r\n"), "CONTENT\r\n1\r\n2 xy\r\n\r\n");

    // Back sits at index 2 for a receiver that is not a Windows one.
    ASSERT_GE(window->toolBar()->actions().size(), 3);
    EXPECT_EQ(window->toolBar()->actions().at(2), window->btnTVBack());
    window->btnTVBack()->trigger();
    window->btnTVHome()->trigger();
    window->btnTVDelete()->trigger();
    EXPECT_EQ(sent("CLEAR\r\ntrue\r\n\r\n"),
              "KEYEVENT\r\n4\r\n\r\nKEYEVENT\r\n3\r\n\r\nCLEAR\r\ntrue\r\n\r\n");
}

TEST_F(PreviewWindow, MirrorModeDecidesTheToolbarItems)
{
    // Switched on before the window opens, as a receiver with master control would have it.
    VorlixGlobal::setIsSupportMasterCon(true);
    open();
    auto* message = MasterControlWarnWindowController::sharedInteractionTipWindow();
    VorlixGlobal::setMirrorMode(2);
    struct Case
    {
        QAction* item;
        const char* identifier;
    } cases[] = {{window->btnTVBack(), "TVBack_forbid"},
                 {window->btnTVHome(), "TVHome_forbid"},
                 {window->btnTVPen(), "TVPen_forbid"},
                 {window->btnTVDelete(), "TVDelete_forbid"}};
    for (const auto& c : cases) {
        // Cleared before each click, so an identifier left by the previous item cannot pass for
        // this one's.
        message->setButtonIdentifier("");
        c.item->trigger();
        EXPECT_EQ(message->buttonIdentifier().toStdString(), c.identifier);
    }
    EXPECT_EQ(sent(), "");
    // Mode 3 lets the same Home item through that mode 2 refused.
    VorlixGlobal::setMirrorMode(3);
    window->btnTVHome()->trigger();
    EXPECT_EQ(sent("KEYEVENT\r\n3\r\n\r\n"), "KEYEVENT\r\n3\r\n\r\n");
    // Mode 0 closes the window and sends nothing but the close sequence.
    VorlixGlobal::setMirrorMode(0);
    // The Back key itself is not sent: the expected text holds only the stop command.
    window->btnTVBack()->trigger();
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(sent("TVMirrorStop\r\n0\r\n"), "TVMirrorStop\r\n0\r\n");
}

TEST_F(PreviewWindow, ThePenDrawsLocallyAndSendsItsStrokesInTheReceiversSpace)
{
    open();
    window->btnTVPen()->trigger();
    EXPECT_EQ(sent("DRAW\r\n1\r\n\r\n"), "DRAW\r\n1\r\n\r\n");
    // The pen does not come on within the click, so the test runs the main loop until it does.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window->isAnnotation(); },
                                              std::chrono::milliseconds(5000)));
    drawView* pen = window->annotationView();
    EXPECT_TRUE(pen->isVisible());
    // A fixed size makes the scaling exact: 480 x 4/3 = 640 and 270 x 4/3 = 360.
    pen->resize(960, 540);

    auto corner = mouse(QEvent::MouseButtonPress, {0, 0});
    QCoreApplication::sendEvent(pen, &corner);
    // Made with the left button held, so the pen sees a drag.
    auto move = mouse(QEvent::MouseMove, {480, 270});
    QCoreApplication::sendEvent(pen, &move);
    QTest::mouseRelease(pen, Qt::LeftButton, Qt::NoModifier, QPoint(480, 270));
    // The style goes out once, before the first point. Points then carry 0 for the start, 2 for a
    // move and 1 for the end, with six decimals rather than the whole numbers of touches.
    EXPECT_EQ(sent("PAINT_MSG\r\n1 640.000000 360.000000\r\n\r\n"),
              "PEN_STYLE\r\n-65536\r\n3\r\n\r\nPAINT_MSG\r\n0 0.000000 0.000000\r\n\r\n"
              "PAINT_MSG\r\n2 640.000000 360.000000\r\n\r\nPAINT_MSG\r\n1 640.000000 360.000000\r\n\r\n");
    EXPECT_DOUBLE_EQ(pen->lineWidth(), 1.6);

    // While the pen is on, a touch or a long press on the content sends nothing.
    auto down = mouse(QEvent::MouseButtonPress, {10, 10});
    window->mouseDown(&down);
    auto right = mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    window->rightMouseUp(&right);
    EXPECT_EQ(sent(), "");

    // The pen switches off without asking the mirror mode.
    VorlixGlobal::setIsSupportMasterCon(true);
    // Mode 2 refuses to switch the pen on, but switching it off must still work, or the user would
    // be stuck with it.
    VorlixGlobal::setMirrorMode(2);
    window->btnTVPen()->trigger();
    EXPECT_EQ(sent("DRAW\r\n0\r\n\r\n"), "DRAW\r\n0\r\n\r\n");
    EXPECT_FALSE(window->isAnnotation());
    EXPECT_FALSE(pen->isVisible());
}

TEST_F(PreviewWindow, TheFirstPenUpsTimerClearsEveryStroke)
{
    open();
    // The view is shown and used directly, without the toolbar item, so no DRAW command is
    // involved.
    drawView* pen = window->annotationView();
    pen->show();
    pen->resize(960, 540);
    auto stroke = [&](QPoint from, QPoint to) {
        QTest::mousePress(pen, Qt::LeftButton, Qt::NoModifier, from);
        auto move = mouse(QEvent::MouseMove, to);
        QCoreApplication::sendEvent(pen, &move);
        QTest::mouseRelease(pen, Qt::LeftButton, Qt::NoModifier, to);
    };
    stroke({10, 10}, {100, 100});
    // Each pen-up queues its own 3-second timer, which fires only when the test says so.
    EXPECT_EQ(timers.pending(3.0), 1u);
    stroke({200, 10}, {300, 100}); // 2 s later, as far as the strokes know
    EXPECT_EQ(timers.pending(3.0), 2u);
    EXPECT_EQ(pen->lines().size(), 2u);
    // The timer belongs to the first stroke but takes the second with it. The second stroke's
    // timer stays queued and is the one fired below, in the middle of a new stroke.
    ASSERT_TRUE(timers.fireOldest(3.0));
    EXPECT_TRUE(pen->lines().empty());

    // A stroke still being drawn vanishes; its further points are sent but not drawn.
    QTest::mousePress(pen, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(timers.fireOldest(3.0));
    auto move = mouse(QEvent::MouseMove, {50, 50});
    QCoreApplication::sendEvent(pen, &move);
    EXPECT_TRUE(pen->lines().empty());
    EXPECT_NE(sent("PAINT_MSG\r\n2 "), "");
}

TEST_F(PreviewWindow, WatchdogResultsByMode)
{
    // Outside safe mode 1 and 2 ask for the mirror again, while in safe mode they send nothing. 0
    // grants control, -1 closes the window, and an unknown value such as 7 is ignored.
    struct Case
    {
        bool safeMode;
        int64_t status;
        const char* sent;
        bool closed;
        bool control;
    } cases[] = {
        {false, 1, "TVMirrorStart\r\n0\r\n", false, false},
        {false, 2, "TVMirrorStart\r\n0\r\n", false, false},
        {true, 1, "", false, false},
        {true, 2, "", false, false},
        {false, 0, "", false, true},
        {true, -1, "TVMirrorStop\r\n0\r\n", true, false},
        {false, 7, "", false, false},
    };
    for (const auto& c : cases) {
        // Set before the window opens, so the whole case runs in one mode.
        VorlixGlobal::setIsSafeMode(c.safeMode);
        open(false);
        window->detectFirstFrameResult(c.status);
        // An empty expectation gives sent() nothing to wait for, so that branch lets the
        // connection settle instead.
        const std::string got = *c.sent ? sent(c.sent) : sent();
        EXPECT_EQ(got, c.sent) << c.status << " safe " << c.safeMode;
        EXPECT_EQ(window->isClosed(), c.closed) << c.status;
        EXPECT_EQ(window->isAllowControl(), c.control) << c.status;
        // Also runs after -1, where the window is closed already; closing twice is allowed.
        window->close();
        window.reset();
        peer.received.clear();
    }
}

TEST_F(PreviewWindow, ClosingWhileAnnotatingStopsTheMirrorThenThePenAndPostsTheClose)
{
    // Created before the window, so it would also catch a notification posted too early.
    testsupport::NotificationRecorder posted({"ifpWindowWillClose"});
    open();
    window->btnTVPen()->trigger();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window->isAnnotation(); },
                                              std::chrono::milliseconds(5000)));
    EXPECT_EQ(sent("DRAW\r\n1\r\n\r\n"), "DRAW\r\n1\r\n\r\n");
    auto decoder = VorlixGlobal::getH264Decoder();
    EXPECT_EQ(decoder->delegate().get(), window.get());

    window->close();
    // The order matters here: the mirror is stopped first, then the pen. Waiting for the pen's
    // command makes sure that both are in.
    EXPECT_EQ(sent("DRAW\r\n0\r\n\r\n"), "TVMirrorStop\r\n0\r\nDRAW\r\n0\r\n\r\n");
    EXPECT_EQ(decoder->delegate(), nullptr);
    // The notification waits for the 0.1-second timer, and the manual timers do not fire until the
    // next line.
    EXPECT_TRUE(posted.posted.empty());
    ASSERT_TRUE(timers.fireOldest(0.1));
    EXPECT_EQ(posted.posted, std::vector<std::string>{"ifpWindowWillClose"});
    // The connection closes once its writes are out, although a read is pending.
    EXPECT_TRUE(
        testsupport::runMainLoopUntil([&] { return peer.closed == 1; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(timers.pending(0.3), 1u);
    // A second close changes nothing.
    window->close();
    // The first close's 0.1-second timer has fired already, so any still pending would come from
    // the second close.
    EXPECT_EQ(timers.pending(0.1), 0u);
}

TEST_F(PreviewWindow, WindowsReceiversGetNoBackItemAndThePortraitWindowFitsTheScreen)
{
    // Set before open(), so the toolbar is already without the Back item when the test looks at
    // it.
    VorlixGlobal::setIsWindowReceiver(true);
    open(true, "VerticalHostPreviewWindowController");
    EXPECT_TRUE(window->isVertical());
    EXPECT_FALSE(window->toolBar()->actions().contains(window->btnTVBack()));
    VorlixGlobal::setIsWindowReceiver(false);

    // The widths are 9/16 of the heights, cut to whole numbers: 1048 gives 589.5 and so 589, 1072
    // gives 603, and 871 gives 489.9 and so 489. Each height stays below the first argument less
    // the second.
    EXPECT_EQ(VerticalHostPreviewWindowController::windowSize(1080, 24), std::make_pair(589, 1048));
    EXPECT_EQ(VerticalHostPreviewWindowController::windowSize(1080, 0), std::make_pair(603, 1072));
    EXPECT_EQ(VerticalHostPreviewWindowController::windowSize(900, 25), std::make_pair(489, 871));
}

TEST_F(PreviewWindow, ThePictureIsShownAndTheLoadingLabelHidden)
{
    open();
    EXPECT_TRUE(window->loadingTipTextField()->isVisible());
    auto picture = std::make_shared<VideoDecoder::Picture>();
    picture->width = 16;
    picture->height = 9;
    // 16 pixels of 4 bytes each, so the rows have no padding and the 9 rows take 576 bytes.
    picture->stride = 64;
    picture->bgra.assign(64 * 9, 0);
    // Steps one pixel at a time; the bytes are blue, green, red and alpha, and blue and red stay
    // 0.
    for (size_t i = 0; i < picture->bgra.size(); i += 4) {
        picture->bgra[i + 1] = 0xC0; // green
        picture->bgra[i + 3] = 0xFF;
    }
    // A null picture must not hide the label, since there is nothing to show yet.
    window->h264Decoder(nullptr);
    EXPECT_TRUE(window->loadingTipTextField()->isVisible());
    window->h264Decoder(picture);
    EXPECT_FALSE(window->loadingTipTextField()->isVisible());
    // Renders the view into an image and checks the middle pixel, which works at whatever size the
    // view has.
    const QImage shown = window->videoView()->grab().toImage();
    const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(qRed(centre), 0);
    EXPECT_EQ(qGreen(centre), 0xC0);
    EXPECT_EQ(qBlue(centre), 0);
}

TEST_F(PreviewWindow, TheOlderReceiversWindowTakesKeysAndTextButNoTouches)
{
    VorlixGlobal::setIsSupportHostPreviewV2(0);
    HostPreviewWindowController::setImagePortForTesting(1); // nothing answers there
    // open() cannot be used here: it waits for the mirror start command, which this kind of window
    // does not send.
    window = HostPreviewWindowController::initWithWindowNibName("HostPreviewWindowController");
    window->showWindow();
    window->startPreview("127.0.0.1");
    ASSERT_NE(window->loader(), nullptr);
    EXPECT_FALSE(window->loadingTipTextField()->isVisible());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window->isSocketConnected("127.0.0.1"); },
                                              std::chrono::milliseconds(5000)));
    auto down = mouse(QEvent::MouseButtonPress, {10, 10});
    window->mouseDown(&down);
    window->btnTVHome()->trigger();
    window->btnTVPen()->trigger();
    QTest::keyClick(window->inputTouchTextField(), Qt::Key_Backspace);
    // Only the key arrives. The touch, Home and the pen were tried before it, so text from them
    // would stand in front.
    EXPECT_EQ(sent("KEYEVENT\r\n67\r\n\r\n"), "KEYEVENT\r\n67\r\n\r\n");
    window->close();
    // No mirror was asked for, so none is stopped.
    EXPECT_EQ(sent(), "");
    HostPreviewWindowController::setImagePortForTesting(0);
}

TEST_F(PreviewWindow, KeyEquivalentsAreSwallowedOnlyWhileTheButtonIsDown)
{
    open();
    EXPECT_FALSE(window->performKeyEquivalent(true));
    auto down = mouse(QEvent::MouseButtonPress, {10, 10});
    window->mouseDown(&down);
    EXPECT_TRUE(window->performKeyEquivalent(true));
    // With the button down the answer is the same for either argument; with it up, even true is
    // let through.
    EXPECT_TRUE(window->performKeyEquivalent(false));
    auto right = mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    window->rightMouseUp(&right); // a right release also ends it
    EXPECT_FALSE(window->performKeyEquivalent(true));
}

TEST_F(PreviewWindow, TheReceiverEndingThePreviewClosesTheWindowWithAMessage)
{
    open();
    auto* message = MasterControlWarnWindowController::sharedInteractionTipWindow();
    message->setButtonIdentifier("");
    // The call comes from another thread, as its name suggests for real use, and the captured
    // shared pointer keeps the decoder alive for it. After the join the call has returned, but the
    // main loop has not run yet.
    std::thread rtsp([decoder = VorlixGlobal::getH264Decoder()] { decoder->exitPreviewForAbnormalBySelf(); });
    rtsp.join();
    EXPECT_FALSE(window->isClosed()); // only scheduled on the main queue
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return window->isClosed(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(message->buttonIdentifier().toStdString(), "IfpForbid_forbid");
    // The window closes in the usual way, so the receiver still gets the stop command.
    EXPECT_EQ(sent("TVMirrorStop\r\n0\r\n"), "TVMirrorStop\r\n0\r\n");
}

TEST_F(PreviewWindow, ViewOnlyModeEndsThePenAndAlwaysTellsTheUser)
{
    open();
    auto* message = MasterControlWarnWindowController::sharedInteractionTipWindow();
    // Pen off: only the message.
    message->setButtonIdentifier("");
    // The message is checked straight after the post, with no main loop run in between, so the
    // window has to react before post() returns.
    NotificationCenter::defaultCenter().post("mirrorModeBecomeOnlyView");
    EXPECT_EQ(message->buttonIdentifier().toStdString(), "TVPen_forbid");
    EXPECT_EQ(sent(), "");
    // Pen on: it goes off first.
    window->btnTVPen()->trigger();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window->isAnnotation(); },
                                              std::chrono::milliseconds(5000)));
    EXPECT_EQ(sent("DRAW\r\n1\r\n\r\n"), "DRAW\r\n1\r\n\r\n");
    message->setButtonIdentifier("");
    NotificationCenter::defaultCenter().post("mirrorModeBecomeOnlyView");
    // Here too the pen must be off by the time post() returns, unlike switching it on, which
    // needed the main loop.
    EXPECT_FALSE(window->isAnnotation());
    EXPECT_FALSE(window->annotationView()->isVisible());
    EXPECT_EQ(message->buttonIdentifier().toStdString(), "TVPen_forbid");
    EXPECT_EQ(sent("DRAW\r\n0\r\n\r\n"), "DRAW\r\n0\r\n\r\n");
}
