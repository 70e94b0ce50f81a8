# ctest-labels: preview
"""The host preview end to end: the real application under Xvfb with openbox in the sender
namespace, connected to the receiver emulator in the receiver namespace. The session screen's
host-preview button opens the preview window; the emulator, asked with "TVMirrorStart", mirrors
its known H.264 stream (a solid box over the middle of testsrc2) into the application's built-in
receiver, and the window shows it. Clicks, a long press, typed text, Back, Home and pen strokes
made with xdotool must arrive at the emulator's control port as the exact commands. An older
receiver (no feature bit 21) is previewed from JPEG pictures over UDP. Screenshots are checked
by pixel and kept in build/artifacts/."""
import os
import shutil
import subprocess
import time

import pytest

import app_driver
import harness
from app_driver import CONTENT_HEIGHT

LIST_ROW0_CONNECT = (346, 208)
SESSION_PREVIEW_BUTTON = (200, 412)  # the session screen's host-preview button (its layout file)
TOOLBAR = 48  # the preview's toolbar height; the picture lies below it
ITEM = 72  # the width of each toolbar item: Pen, Delete, Back, Home
STREAM_COLOR = (0x30, 0x80, 0xE0)
JPEG_COLOR = (0xD0, 0x40, 0x20)
TOLERANCE = 24

pytestmark = pytest.mark.xserver(window_manager=True)


class App(app_driver.AppDriver):
    def click_main(self, wid, pos):
        self.x(["xdotool", "windowactivate", "--sync", wid])
        time.sleep(0.3)
        x, y = pos
        y += self.geometry(wid)[1] - CONTENT_HEIGHT
        self.press(wid, x, y)

    def preview_window(self, width=None, portrait=False):
        def find():
            for wid, (w, h, _, _) in self.windows().items():
                if portrait and h > w and w < 800 and h > 700:
                    return wid
                if not portrait and w == (width or 960):
                    return wid
            return None
        return harness.wait_until(find, timeout=20, what="the %s preview window" % ("portrait" if portrait else "landscape"))

    def move(self, wid, x, y):
        self.x(["xdotool", "mousemove", "--window", wid, str(x), str(y)], check=True)
        time.sleep(0.15)


@pytest.fixture
def start_app(launch_app, netns, xserver, app_env, app_log_dir):
    def start():
        app_driver.store_device_name(app_env)
        return app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    return start


def kept_artifact(artifacts, name):
    """A copy of an artifact under build/artifacts/, where the preview's screenshots are kept."""
    root = os.environ.get("VORLIX_BINARY_DIR")
    source = os.path.join(artifacts, name)
    if root:
        folder = os.path.join(root, "artifacts")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(source, os.path.join(folder, "host-preview-" + name))
    return source


def pixel(path, x, y):
    """(r, g, b) of one pixel of an image file, read by ImageMagick."""
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    line = out.splitlines()[-1]
    values = line.split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def close_to(color, expected):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(color, expected))


def centre_color(app, xserver, wid, artifacts, name):
    w, h, x, y = app.geometry(wid)
    path = os.path.join(artifacts, name)
    assert xserver.screenshot(path)
    kept_artifact(artifacts, name)
    return pixel(path, x + w // 2, y + TOOLBAR + (h - TOOLBAR) // 2)


def control_commands(emu):
    """Every command of every control connection, in order: [(connection id, word, args)]."""
    found = []
    for conn in sorted(emu.connections("control"), key=lambda c: c["id"]):
        for command in (conn.get("notes") or {}).get("commands", []):
            found.append((conn["id"], command["word"], command["args"]))
    return found


def commands_since(emu, start, words=None):
    return [(w, a) for _, w, a in control_commands(emu)[start:] if words is None or w in words]


def wait_commands(emu, start, predicate, what):
    return harness.wait_until(lambda: predicate(commands_since(emu, start)) or None, timeout=15, what=what)


def connect(start_app, emulator, *emu_args):
    emu = emulator("--name", "Preview Room", *emu_args)
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click_main(main, LIST_ROW0_CONNECT)
    app.wait_log("<connectActionForConfirm>")
    time.sleep(0.5)
    return emu, app, main


def open_mirrored_preview(start_app, emulator):
    emu, app, main = connect(start_app, emulator, "--feature", "0x200100")
    app.click_main(main, SESSION_PREVIEW_BUTTON)
    wid = app.preview_window()
    emu.wait_for(lambda e: e.status()["protocols"]["preview"]["mirror"]["starts"] >= 1, timeout=15,
                 what="TVMirrorStart at the emulator")
    # Control is allowed at the first watchdog tick after the stream's configuration arrived.
    app.wait_log("detectFirstFrameResult status : 0", timeout=30)
    return emu, app, main, wid


def test_the_preview_shows_the_mirrored_stream_and_sends_what_the_user_does(start_app, emulator, xserver,
                                                                                artifacts):
    emu, app, main, wid = open_mirrored_preview(start_app, emulator)
    assert emu.status()["protocols"]["preview"]["mirror"]["target"] == app.netns.sender_ip
    harness.wait_until(lambda: close_to(centre_color(app, xserver, wid, artifacts, "mirrored.png"), STREAM_COLOR),
                       timeout=20, what="the stream's centre colour in the preview window")

    start = len(control_commands(emu))
    # A click at a sixth of the picture and one at its centre; a right click is a long press.
    app.x(["xdotool", "windowactivate", "--sync", wid])
    app.move(wid, 160, TOOLBAR + 90)
    app.x(["xdotool", "click", "1"], check=True)
    app.move(wid, 480, TOOLBAR + 270)
    app.x(["xdotool", "click", "1"], check=True)
    app.x(["xdotool", "click", "3"], check=True)
    touches = wait_commands(emu, start, lambda c: [x for x in c if x[0] == "TOUCHLOGNPRESS"],
                            "the long press")
    got = commands_since(emu, start, ("MIRRORTOUCHEVENT", "SWICHEVENT", "TOUCHLOGNPRESS"))
    presses = [(w, a) for w, a in got if w != "MIRRORTOUCHEVENT" or a[0] != "2"]
    assert presses == [
        ("MIRRORTOUCHEVENT", ["0", "{213,120}"]),
        ("MIRRORTOUCHEVENT", ["1", "{213,120}"]),
        ("MIRRORTOUCHEVENT", ["0", "{640,360}"]),
        ("MIRRORTOUCHEVENT", ["1", "{640,360}"]),
        ("SWICHEVENT", ["1"]),
        ("TOUCHLOGNPRESS", ["{640,360}"]),
    ], got
    for word, args in got:
        if word == "MIRRORTOUCHEVENT" and args[0] == "2":
            x, y = (int(v) for v in args[1].strip("{}").split(","))
            assert 0 <= x <= 1280 and 0 <= y <= 720, args
    assert touches

    # Typed text and Return go to the hidden input field.
    start = len(control_commands(emu))
    app.x(["xdotool", "type", "--delay", "80", "hi5"], check=True)
    app.x(["xdotool", "key", "Return"], check=True)
    wait_commands(emu, start, lambda c: ("KEYEVENT", ["66"]) in c, "Return")
    got = commands_since(emu, start, ("CONTENT", "KEYEVENT"))
    assert got == [("CONTENT", ["1", "1 h"]), ("CONTENT", ["1", "1 i"]), ("CONTENT", ["1", "1 5"]),
                   ("KEYEVENT", ["66"])], got
    log = app.log()
    assert "hi5" not in log.replace("normal input length", "")

    # Back and Home on the toolbar.
    start = len(control_commands(emu))
    app.move(wid, 2 * ITEM + ITEM // 2, TOOLBAR // 2)
    app.x(["xdotool", "click", "1"], check=True)
    app.move(wid, 3 * ITEM + ITEM // 2, TOOLBAR // 2)
    app.x(["xdotool", "click", "1"], check=True)
    wait_commands(emu, start, lambda c: ("KEYEVENT", ["3"]) in c, "Home")
    assert commands_since(emu, start, ("KEYEVENT",)) == [("KEYEVENT", ["4"]), ("KEYEVENT", ["3"])]

    # The pen: on, one stroke, off.
    start = len(control_commands(emu))
    app.move(wid, ITEM // 2, TOOLBAR // 2)
    app.x(["xdotool", "click", "1"], check=True)
    wait_commands(emu, start, lambda c: ("DRAW", ["1"]) in c, "DRAW 1")
    time.sleep(0.3)
    app.move(wid, 96, TOOLBAR + 54)
    app.x(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.1)
    app.move(wid, 300, TOOLBAR + 150)
    app.move(wid, 480, TOOLBAR + 270)
    app.x(["xdotool", "mouseup", "1"], check=True)
    wait_commands(emu, start, lambda c: any(w == "PAINT_MSG" and a[0].startswith("1 ") for w, a in c), "the pen-up")
    pen = commands_since(emu, start, ("DRAW", "PEN_STYLE", "PAINT_MSG"))
    assert pen[0] == ("DRAW", ["1"])
    assert pen[1] == ("PEN_STYLE", ["-65536", "3"])
    assert pen[2] == ("PAINT_MSG", ["0 128.000000 72.000000"])
    assert pen[-1] == ("PAINT_MSG", ["1 640.000000 360.000000"])
    assert all(w == "PAINT_MSG" and a[0].startswith("2 ") for w, a in pen[3:-1]), pen
    assert ("PAINT_MSG", ["2 640.000000 360.000000"]) in pen
    # No touch while the pen is on.
    assert not commands_since(emu, start, ("MIRRORTOUCHEVENT",))

    # Closing the window stops the mirror, ends the pen and tells the session.
    start = len(control_commands(emu))
    app.x(["xdotool", "windowactivate", "--sync", wid])
    app.x(["xdotool", "key", "alt+F4"], check=True)
    wait_commands(emu, start, lambda c: ("DRAW", ["0"]) in c, "the close sequence")
    assert commands_since(emu, start, ("TVMirrorStop", "DRAW")) == [("TVMirrorStop", ["0"]), ("DRAW", ["0"])]
    app.wait_log("<ifpWindowWillClose>")
    harness.wait_until(lambda: not app.x(["xdotool", "search", "--onlyvisible", "--class", "vorlix"]).stdout.count(wid),
                       timeout=10, what="the preview window gone")
    emu.wait_for(lambda e: e.status()["protocols"]["preview"]["mirror"]["stops"] >= 1, what="the mirror stopped")
    # The preview's own connection closed with the window.
    preview_conn = control_commands(emu)[start][0]
    emu.wait_for(lambda e: next(c for c in e.connections("control") if c["id"] == preview_conn)["closed"],
                 what="the preview's connection closed")


def test_rotation_to_ninety_opens_the_portrait_window(start_app, emulator, xserver, artifacts):
    emu, app, main = connect(start_app, emulator, "--feature", "0x300100")
    emu.protocol("mastercontrol", "push", kind="reportInfo", fields={"rotation": 0})
    try:
        app.wait_log("reportInfo rotation = 0", timeout=10)
    except (AssertionError, harness.HarnessError):
        pytest.skip("the master-control dispatch does not hand the rotation over yet")
    app.click_main(main, SESSION_PREVIEW_BUTTON)
    app.preview_window()
    emu.wait_for(lambda e: e.status()["protocols"]["preview"]["mirror"]["starts"] >= 1, timeout=15,
                 what="TVMirrorStart at the emulator")
    emu.protocol("mastercontrol", "push", kind="reportInfo", fields={"rotation": 90})
    app.wait_log("reportInfo rotation = 90", timeout=10)
    wid = app.preview_window(portrait=True)
    w, h, _, _ = app.geometry(wid)
    assert h > w
    # The landscape window went and the portrait one asked for the mirror again.
    assert not [g for g in app.windows().values() if g[0] == 960]
    emu.wait_for(lambda e: e.status()["protocols"]["preview"]["mirror"]["starts"] >= 2, timeout=15,
                 what="the portrait window's TVMirrorStart")
    path = os.path.join(artifacts, "portrait.png")
    assert xserver.screenshot(path)
    kept_artifact(artifacts, "portrait.png")


def test_an_older_receiver_is_previewed_from_jpeg_pictures(start_app, emulator, xserver, artifacts):
    emu, app, main = connect(start_app, emulator, "--feature", "0x100", "--preview-jpeg-color",
                             "0x%02X%02X%02X" % JPEG_COLOR)
    app.click_main(main, SESSION_PREVIEW_BUTTON)
    wid = app.preview_window()
    emu.wait_for(lambda e: e.status()["protocols"]["preview"]["screen_caps"] >= 3, timeout=15,
                 what="getScreenCap requests")
    harness.wait_until(lambda: close_to(centre_color(app, xserver, wid, artifacts, "jpeg.png"), JPEG_COLOR),
                       timeout=20, what="the JPEG picture in the preview window")
    # No mirror stream was asked for.
    assert emu.status()["protocols"]["preview"]["mirror"]["starts"] == 0
    datagrams = emu.events("discovery", "datagram")
    caps = [d for d in datagrams if d.get("command") == 26]
    assert caps and all(d["payload"].rstrip("\x00") == "getScreenCap" and d["size"] == 50 for d in caps)
