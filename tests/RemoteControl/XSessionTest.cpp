/*
 * Runs the X11 side against private Xvfb servers, from keyboard tables and pointer injection up to
 * the whole path of record bytes through the processor and the X sink to events that a client
 * window receives. Separate X tools set the state or read it back, so the code is not just
 * compared with itself. The XSession tests share one server, found through DISPLAY, and put the us
 * layout back after changing it. Tests that need other extensions or a larger screen start a
 * server of their own.
 */
#include "Platform/InputInjector.h"
#include "Platform/KeyboardLayout.h"
#include "Platform/Permissions.h"
#include "Platform/Shell.h"
#include "RemoteControl/RemoteEventProcessor.h"
#include "RemoteControl/RemoteRecords.h"
#include "RemoteControl/XInputEventSink.h"
#include "RemoteControl/XvfbServer.h"
#include "support/MainLoop.h"

#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

// Xlib last: its macros would clash with the test framework.
#include <X11/XKBlib.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace {

// Shared by the XSession tests; set only between suite setup and teardown.
XvfbServer* xvfb = nullptr;

// A failing tool marks the test as failed, but its output is still returned and the caller goes
// on.
std::string run(const std::vector<std::string>& argv)
{
    const Shell::Result r = Shell::run(argv);
    EXPECT_EQ(r.exitStatus, 0) << argv[0] << ": " << r.output;
    return r.output;
}

// keycode of the first keysym of each key, as xmodmap lists them.
std::map<std::string, int> xmodmapKeys(const std::string& display)
{
    std::map<std::string, int> keys;
    std::istringstream in(run({"/usr/bin/xmodmap", "-display", display, "-pke"}));
    std::string line;
    while (std::getline(in, line)) {
        int code = 0;
        char sym[64] = {};
        // Keycodes with no keysym fill only the first field and are skipped. If a keysym sits on
        // several keys, the first listed one is kept. The width 63 leaves room for the terminator
        // in sym.
        if (std::sscanf(line.c_str(), "keycode %d = %63s", &code, sym) == 2 && !keys.count(sym))
            keys[sym] = code;
    }
    return keys;
}

class XSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbServer();
        // A server that did not start is not reported here; SetUp fails each test instead.
        if (xvfb->ready())
            setenv("DISPLAY", xvfb->display().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(xvfb && xvfb->ready()) << "no private Xvfb"; }
    const std::string& display() const { return xvfb->display(); }
};

TEST_F(XSession, CharacterTablesUnderTwoLayouts)
{
    run({"/usr/bin/setxkbmap", "-display", display(), "us"});
    std::unique_ptr<KeyboardLayout> layout = KeyboardLayout::open(display());
    ASSERT_TRUE(layout);
    ASSERT_TRUE(layout->refresh());
    EXPECT_EQ(layout->shiftKeycode(), std::optional<uint8_t>(50));
    EXPECT_TRUE(layout->altGrKeycode());

    // Levels are 0 for a plain key, 0x200 with shift and 0x800 with AltGr.
    struct Case
    {
        char16_t c;
        int keycode;
        uint32_t levels;
    };
    // The ASSERTs leave only this lambda, so the calls after it still run when one table is wrong.
    auto check = [&](const std::vector<Case>& cases, const char* name) {
        for (const Case& c : cases) {
            std::optional<KeyboardLayout::Key> key = layout->keyFor(c.c);
            ASSERT_TRUE(key) << name << " U+" << std::hex << int(c.c);
            EXPECT_EQ(key->keycode, c.keycode) << name << " U+" << std::hex << int(c.c);
            EXPECT_EQ(key->levels, c.levels) << name << " U+" << std::hex << int(c.c);
        }
        // Every plain letter sits where xmodmap says it does.
        const std::map<std::string, int> keys = xmodmapKeys(display());
        for (char c = 'a'; c <= 'z'; ++c) {
            auto it = keys.find(std::string(1, c));
            ASSERT_NE(it, keys.end()) << c;
            std::optional<KeyboardLayout::Key> key = layout->keyFor(static_cast<char16_t>(c));
            ASSERT_TRUE(key) << c;
            EXPECT_EQ(key->keycode, it->second) << name << " " << c;
            EXPECT_EQ(key->levels, KeyboardLayout::kPlain);
        }
    };
    check({{u'y', 29, 0}, {u'z', 52, 0}, {u'A', 38, 0x200}, {u'@', 11, 0x200}, {u'\r', 36, 0}, {u' ', 65, 0}},
          "us");
    EXPECT_FALSE(layout->keyFor(u'€'));
    const int builds = layout->buildCount();

    run({"/usr/bin/setxkbmap", "-display", display(), "de"});
    // The keymap change reaches this client as an event at some later time, so the table is
    // refreshed until z has moved from keycode 52 to 29.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            layout->refresh();
            auto z = layout->keyFor(u'z');
            return z && z->keycode == 29;
        },
        std::chrono::seconds(5)));
    EXPECT_GT(layout->buildCount(), builds);
    // On the German layout y and z trade places, and the at sign, the euro sign and the bar need
    // AltGr. The euro sign had no key under us, so finding it also shows that the old table is
    // gone.
    check({{u'y', 52, 0},
           {u'z', 29, 0},
           {u'Z', 29, 0x200},
           {u'@', 24, 0x800},
           {u'€', 26, 0x800},
           {u'ä', 48, 0},
           {u'|', 94, 0x800}},
          "de");

    // Nothing changed: no rebuild.
    const int settled = layout->buildCount();
    layout->refresh();
    layout->refresh();
    EXPECT_EQ(layout->buildCount(), settled);
    // The server outlives this test, so the layout goes back to us.
    run({"/usr/bin/setxkbmap", "-display", display(), "us"});
}

TEST_F(XSession, TablesFollowTheActiveLayoutGroup)
{
    // Both layouts are loaded at once as groups 0 and 1. Switching between them leaves the keymap
    // itself alone, so the tables have to follow the group state.
    run({"/usr/bin/setxkbmap", "-display", display(), "-layout", "us,de"});
    std::unique_ptr<KeyboardLayout> layout = KeyboardLayout::open(display());
    ASSERT_TRUE(layout);
    // A connection of the test's own, so that the group is switched from outside the layout
    // object, as another client would do it.
    Display* x = XOpenDisplay(display().c_str());
    ASSERT_NE(x, nullptr);
    auto zKeyIs = [&](int keycode) {
        return testsupport::runMainLoopUntil(
            [&] {
                layout->refresh();
                auto z = layout->keyFor(u'z');
                return z && z->keycode == keycode;
            },
            std::chrono::seconds(5));
    };
    XkbLockGroup(x, XkbUseCoreKbd, 0);
    // Sends the queued request and waits until the server has handled it, so the polling starts
    // after the switch.
    XSync(x, False);
    EXPECT_TRUE(zKeyIs(52));
    XkbLockGroup(x, XkbUseCoreKbd, 1); // the second layout, de
    XSync(x, False);
    EXPECT_TRUE(zKeyIs(29));
    // Going back checks that the first group's table returns as well.
    XkbLockGroup(x, XkbUseCoreKbd, 0);
    XSync(x, False);
    EXPECT_TRUE(zKeyIs(52));
    XCloseDisplay(x);
    run({"/usr/bin/setxkbmap", "-display", display(), "us"});
}

TEST_F(XSession, InjectorMovesThePointerAndListsTheScreen)
{
    std::unique_ptr<InputInjector> injector = InputInjector::open(display());
    ASSERT_TRUE(injector);
    EXPECT_TRUE(injector->canInject());
    EXPECT_TRUE(Permissions::isAccessibilityTrusted(display()));
    EXPECT_TRUE(Permissions::canCaptureScreen(display()));
    const std::vector<InputInjector::Monitor> monitors = injector->monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].width, 1440);
    EXPECT_EQ(monitors[0].height, 900);
    injector->moveTo(300, 200);
    // The position is read by another client first, then through the injector itself.
    EXPECT_NE(run({"/usr/bin/xdotool", "getmouselocation"}).find("x:300 y:200"), std::string::npos);
    double x = 0, y = 0;
    injector->pointerPosition(x, y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
}

TEST_F(XSession, RecordsLandAsPointerButtonWheelAndKeyEvents)
{
    run({"/usr/bin/setxkbmap", "-display", display(), "us"});
    QProcess xev;
    // Errors from xev end up in the same text as its events.
    xev.setProcessChannelMode(QProcess::MergedChannels);
    // The window covers the whole 1440x900 screen, so clicks and wheel events at any position land
    // in it.
    xev.start("/usr/bin/xev", {"-display", QString::fromStdString(display()), "-geometry", "1440x900+0+0",
                               "-event", "button", "-event", "keyboard"});
    ASSERT_TRUE(xev.waitForStarted());
    QByteArray seen;
    // Matches are counted over all output since xev started, not just the new part, so a count has
    // to include earlier events of the same kind.
    auto waitFor = [&](const QString& pattern, int count = 1) {
        const QRegularExpression re(pattern);
        return testsupport::runMainLoopUntil(
            [&] {
                // A short wait, so that the main loop also gets its turns.
                xev.waitForReadyRead(10);
                seen += xev.readAll();
                return QString::fromUtf8(seen).count(re) >= count;
            },
            std::chrono::seconds(5));
    };
    // Events injected before the window exists would be lost, so nothing is fed until xev reports
    // it.
    ASSERT_TRUE(waitFor("Outer window"));

    // The callback returns 0, so no monitor is named as the virtual display and positions map onto
    // the main one.
    XInputEventSink sink(InputInjector::open(display()), KeyboardLayout::open(display()), [] { return 0u; });
    RemoteEventProcessor processor(sink, {});
    auto feed = [&](std::initializer_list<std::pair<uint32_t, int32_t>> list) {
        const std::vector<uint8_t> b = records(list);
        processor.receive(b.data(), b.size());
    };

    feed({{8, 5500}, {9, 5500}});
    EXPECT_NE(run({"/usr/bin/xdotool", "getmouselocation"}).find("x:720 y:450"), std::string::npos);
    // A left click, then a right click. X numbers the right button 3, where the record's low byte
    // is 1.
    feed({{5, 0x0100}, {4, 0x0100}, {5, 0x0101}, {4, 0x0101}});
    EXPECT_TRUE(waitFor("ButtonRelease event[^\\n]*\\n[^\\n]*root:\\(720,450\\)[^\\n]*\\n[^\\n]*button 3"));
    EXPECT_TRUE(waitFor("ButtonPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*button 1,"));
    // 30 pixels up is three wheel clicks; 25 pixels to the left are two, with 5 kept for the next scroll.
    feed({{10, -30}});
    // The processor turns -30 into +30, at 10 pixels a click, and X reports upward wheel clicks as
    // button 4.
    EXPECT_TRUE(waitFor("ButtonPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*button 4,", 3));
    // 101 clicks in one record are dropped whole (the count at the end stays at three).
    feed({{10, -1010}});
    feed({{14, -25}, {10, 0}});
    // Leftward wheel clicks are button 6. The zero type 10 record is needed to set off the
    // horizontal half.
    EXPECT_TRUE(waitFor("ButtonPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*button 6,", 2));
    feed({{13, 'A'}});
    // The sink has to press Shift itself, as the record carries only the character.
    EXPECT_TRUE(waitFor("KeyPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*keycode 50 \\(keysym 0xffe1, Shift_L\\)"));
    EXPECT_TRUE(waitFor("keycode 38 \\(keysym 0x41, A\\)"));
    // Key records carry the receiver's key codes: 36 is Return, 0 the A key.
    feed({{2, 36}, {1, 36}, {2, 0}, {1, 0}});
    // The codes are translated for X: 36 happens to stay 36, while 0 becomes keycode 38.
    EXPECT_TRUE(waitFor("KeyRelease event[^\\n]*\\n[^\\n]*\\n[^\\n]*keycode 36 \\(keysym 0xff0d, Return\\)"));
    EXPECT_TRUE(waitFor("KeyRelease event[^\\n]*\\n[^\\n]*\\n[^\\n]*keycode 38 \\(keysym 0x61, a\\)"));
    // A line feed is Return, not the layout's Linefeed key that applications ignore.
    feed({{13, '\n'}});
    // Two, because the key record above already caused one Return press.
    EXPECT_TRUE(
        waitFor("KeyPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*keycode 36 \\(keysym 0xff0d, Return\\)", 2));
    // xev does not end by itself, so it is killed and then waited for.
    xev.kill();
    xev.waitForFinished();
    const QString all = QString::fromUtf8(seen);
    // The server delivers events in order and later keys have been seen by now, so clicks from the
    // oversized scroll would already be in this text.
    EXPECT_EQ(all.count(QRegularExpression("button 4,")), 6) << "3 presses and 3 releases";
}

TEST(XSessionWithVirtualDisplay, PositionsMapOntoTheVirtualMonitor)
{
    // Room right of the 1440x900 main monitor, as the cast's virtual display takes it.
    XvfbServer server({"+extension", "RANDR"}, "4000x1600x24");
    ASSERT_TRUE(server.ready());
    const std::string d = server.display();
    // The geometry gives width/millimetres x height/millimetres + x + y, and none means that no
    // output backs the monitor. The virtual one starts at x 1440, where the main one ends.
    run({"/usr/bin/xrandr", "-d", d, "--setmonitor", "Main", "1440/380x900/240+0+0", "none"});
    run({"/usr/bin/xrandr", "-d", d, "--setmonitor", "Vorlix Virtual Display", "2560/677x1600/423+1440+0",
         "none"});
    // Used only to look up the id the server gave the virtual monitor, which the sink below needs.
    std::unique_ptr<InputInjector> probe = InputInjector::open(d);
    ASSERT_TRUE(probe);
    uint32_t virtualId = 0;
    for (const InputInjector::Monitor& m : probe->monitors())
        if (m.name == "Vorlix Virtual Display")
            virtualId = m.id;
    ASSERT_NE(virtualId, 0u);

    XInputEventSink sink(InputInjector::open(d), KeyboardLayout::open(d), [virtualId] { return virtualId; });
    ASSERT_TRUE(sink.virtualDisplayBounds());
    // The first option turns on mapping to the virtual display; the pause and clock callbacks are
    // left empty.
    RemoteEventProcessor processor(sink, RemoteEventProcessor::Options{true, {}, {}});
    auto feed = [&](std::initializer_list<std::pair<uint32_t, int32_t>> list) {
        const std::vector<uint8_t> b = records(list);
        processor.receive(b.data(), b.size());
    };
    auto pointerAt = [&](const std::string& where) {
        // This server is not the one DISPLAY names in the test process, so the variable is set for
        // the tool alone.
        const Shell::Result r =
            Shell::run({"/usr/bin/env", "DISPLAY=" + d, "/usr/bin/xdotool", "getmouselocation"});
        return r.output.find(where) != std::string::npos;
    };
    // A click before any absolute move lands at the virtual display's centre.
    feed({{5, 0x0100}, {4, 0x0100}});
    // 1440 + 2560 / 2 is 2720, and half of 1600 is 800.
    EXPECT_TRUE(pointerAt("x:2720 y:800"))
        << run({"/usr/bin/env", "DISPLAY=" + d, "/usr/bin/xdotool", "getmouselocation"});
    // 8250 / 11000 * 2560 is 1920, which added to 1440 gives 3360.
    feed({{8, 8250}, {9, 5500}});
    EXPECT_TRUE(pointerAt("x:3360 y:800"));
    // On the virtual display two zeros mean its top left corner, whereas on the main display they
    // leave the pointer where it is.
    feed({{8, 0}, {9, 0}});
    EXPECT_TRUE(pointerAt("x:1440 y:0"));
}

TEST(XSessionWithoutXTest, NotTrusted)
{
    XvfbServer server({"-extension", "XTEST"});
    ASSERT_TRUE(server.ready());
    EXPECT_FALSE(Permissions::isAccessibilityTrusted(server.display()));
    std::unique_ptr<InputInjector> injector = InputInjector::open(server.display());
    // Opening still works without XTEST; only canInject tells that events cannot be sent.
    ASSERT_TRUE(injector);
    EXPECT_FALSE(injector->canInject());
}

} // namespace
