# ctest-labels: files
"""Files both ways with the real application under Xvfb in the sender namespace and the receiver
emulator (master control on) in the receiver namespace, driven with xdotool: a file shared from
the session screen reaches the emulator byte for byte; a file the emulator offers is saved (and
a second offer cancelled); the receiver's log archive is saved from the settings menu; the
signal icon turns red when the receiver stops answering pings. Screenshots in build/artifacts."""
import hashlib
import os
import shutil
import subprocess
import time

import pytest

import app_driver
import harness
from app_driver import CONTENT_HEIGHT

LIST_ROW0_CONNECT = (346, 208)
SESSION_FILE_SHARE = (200, 455)
SESSION_SETTINGS = (372, 28)
SIGNAL_FIRST_BAR = (302, 84)
RECEIVE_CANCEL = (120, 156)
RECEIVE_SAVE = (280, 156)
SESSION_CAST = (200, 322)
PANEL_FILE_SHARE = (200, 450)

pytestmark = pytest.mark.xserver(window_manager=True)


def artifacts_dir():
    path = os.path.join(os.environ.get("VORLIX_BINARY_DIR", "/tmp"), "artifacts")
    os.makedirs(path, exist_ok=True)
    return path


class App(app_driver.AppDriver):
    def content_offset(self, wid):
        return self.geometry(wid)[1] - CONTENT_HEIGHT

    def click(self, wid, pos, content=True):
        self.x(["xdotool", "windowactivate", "--sync", wid])
        time.sleep(0.3)
        x, y = pos
        if content:
            y += self.content_offset(wid)
        self.press(wid, x, y)

    def type_path(self, path):
        """Into the focused file dialog: replaces its file name field and confirms."""
        time.sleep(0.8)
        self.x(["xdotool", "key", "ctrl+a"])
        self.x(["xdotool", "type", "--delay", "15", path])
        time.sleep(0.3)
        self.x(["xdotool", "key", "Return"])

    def window_sized(self, width, height, timeout=15):
        return harness.wait_until(lambda: next((w for w, g in self.windows().items() if g[:2] == (width, height)), None),
                                  timeout=timeout, what="a %dx%d window" % (width, height))

    def pixel(self, path, wid, pos):
        """The RGB of one point of a window's content in a screenshot of the screen."""
        w, h, x0, y0 = self.geometry(wid)
        x, y = x0 + pos[0], y0 + self.content_offset(wid) + pos[1]
        raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-vf", "crop=1:1:%d:%d" % (x, y),
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
        return tuple(raw[:3])


def colour(rgb):
    r, g, b = rgb
    if g > 140 and r < 120:
        return "green"
    if r > 200 and g > 150 and b < 100:
        return "yellow"
    if r > 190 and g < 110:
        return "red"
    return "other %r" % (rgb,)


@pytest.fixture
def session(launch_app, netns, xserver, app_env, app_log_dir, emulator):
    emu = emulator("--name", "Files Room", "--feature", "0x100100")
    app_driver.store_device_name(app_env)
    app = app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    app.wait_log("<connectActionForConfirm>")
    harness.wait_until(lambda: emu.status()["protocols"]["mastercontrol"]["connections"] >= 1, timeout=20,
                       what="the master-control connection")
    time.sleep(1.0)
    return emu, app, main, xserver, app_env


def replies(emu):
    return [next(iter(r["message"].items())) for r in emu.protocol("files", "replies")["replies"] if r.get("message")]


def test_a_shared_file_reaches_the_receiver_byte_for_byte(session, artifacts):
    emu, app, main, xserver, app_env = session
    path = os.path.join(app_env["HOME"], "Quarterly report.pdf")
    payload = os.urandom(300000)
    with open(path, "wb") as f:
        f.write(payload)
    app.click(main, SESSION_FILE_SHARE)
    app.wait_log("Share items be clicked!!!")
    app.type_path(path)
    app.wait_log("fileShareCommand = ")
    fetch = emu.wait_for(lambda e: e.protocol("files", "fetches")["fetches"], timeout=20, what="the fetch")[0]
    assert fetch["status"] == 200, fetch
    assert fetch["sha256"] == hashlib.sha256(payload).hexdigest()
    assert fetch["mime"] == "application/pdf"
    assert fetch["path"].endswith("/Quarterly%20report.pdf")
    # On the control connection made for the share: "auth", then exactly this "Openfile".
    conn = [c for c in emu.connections("control") if "openfile" in c["notes"]][-1]
    sent = emu.transcript(conn, "in")
    assert sent.startswith(b"auth\r\nsdcard ")
    assert sent.endswith(b"\r\n\r\nOpenfile\r\nOpen " + fetch["path"].encode() + b" application/pdf\r\n\r\n")
    assert sent.count(b"\r\n\r\n") == 2


def test_a_file_shared_from_the_cast_panel_during_a_cast(session, pulse, artifacts):
    emu, app, main, xserver, app_env = session
    path = os.path.join(app_env["HOME"], "notes.txt")
    payload = os.urandom(70000)
    with open(path, "wb") as f:
        f.write(payload)
    app.click(main, SESSION_CAST)
    app.wait_log("<startMirror> change view")
    time.sleep(1.0)
    app.x(["xdotool", "windowactivate", "--sync", main])
    harness.wait_until(lambda: app.is_viewable(main), timeout=10, what="the main window on screen")
    time.sleep(0.5)
    xserver.screenshot(os.path.join(artifacts_dir(), "files-cast-panel.png"))
    app.click(main, PANEL_FILE_SHARE)
    app.wait_log("Share items be clicked!!!")
    app.type_path(path)
    fetch = emu.wait_for(lambda e: e.protocol("files", "fetches")["fetches"], timeout=20, what="the fetch")[0]
    assert fetch["status"] == 200, fetch
    assert fetch["sha256"] == hashlib.sha256(payload).hexdigest()
    assert fetch["mime"] == "text/plain"


def test_an_offered_file_is_saved_and_a_second_offer_cancelled(session, artifacts):
    emu, app, main, xserver, app_env = session
    made = emu.protocol("files", "file", file="offer.bin", size=400000)
    pushed = emu.protocol("files", "offer", file="offer.bin", mime="application/octet-stream",
                          host=app.netns.receiver_ip)
    assert pushed["ok"], pushed
    window = app.window_sized(400, 200)
    time.sleep(0.5)
    xserver.screenshot(os.path.join(artifacts_dir(), "files-receive-offer.png"))
    shutil.copy(os.path.join(artifacts_dir(), "files-receive-offer.png"), artifacts)
    app.click(window, RECEIVE_SAVE, content=False)
    target = os.path.join(app_env["HOME"], "saved offer.bin")
    app.type_path(target)
    harness.wait_until(lambda: ("shareFileStatus", 1) in replies(emu), timeout=30, what="shareFileStatus 1")
    assert replies(emu)[:2] == [("replyShareFile", 1), ("shareFileStatus", 1)]
    with open(made["path"], "rb") as a, open(target, "rb") as b:
        assert a.read() == b.read()

    emu.protocol("files", "offer", file="offer.bin", host=app.netns.receiver_ip)
    window = app.window_sized(400, 200)
    time.sleep(0.5)
    app.click(window, RECEIVE_CANCEL, content=False)
    harness.wait_until(lambda: len(replies(emu)) >= 3, timeout=15, what="the cancel answer")
    assert replies(emu)[2] == ("replyShareFile", 0)


def test_the_receivers_log_is_saved_from_the_settings_menu(session, artifacts, app_log_dir):
    emu, app, main, xserver, app_env = session
    log = emu.protocol("files", "log", mode="delay", delay=1.5, size=54321)
    app.click(main, SESSION_SETTINGS)
    time.sleep(0.8)
    app.x(["xdotool", "key", "Up"])
    app.x(["xdotool", "key", "Return"])
    harness.wait_until(lambda: [n for n in os.listdir(app_log_dir) if n.startswith("serverlog-")], timeout=30,
                       what="the saved archive")
    name = [n for n in os.listdir(app_log_dir) if n.startswith("serverlog-")][0]
    with open(log["path"], "rb") as a, open(os.path.join(app_log_dir, name), "rb") as b:
        assert a.read() == b.read()


def test_the_signal_icon_follows_the_round_trip(launch_app, netns, xserver, app_env, app_log_dir, emulator):
    # The emulator answers the pings itself, late by the chosen delay.
    emu = emulator("--name", "Ping Room", "--feature", "0x100", "--enable", "ping")
    app_driver.store_device_name(app_env)
    app = app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    app.wait_log("<connectActionForConfirm>")
    for delay, expected in ((0, "green"), (75, "yellow"), (160, "red"), (10, "green")):
        emu.protocol("ping", "set", delay_ms=delay)
        shot = os.path.join(artifacts_dir(), "files-signal-%s-%dms.png" % (expected, delay))
        harness.wait_until(lambda: xserver.screenshot(shot) and colour(app.pixel(shot, main, SIGNAL_FIRST_BAR)) == expected,
                           timeout=15, what="a %s icon at %d ms" % (expected, delay))
    ping = emu.wait_for(lambda e: e.status()["protocols"]["ping"] if e.status()["protocols"]["ping"]["replies"] >= 6
                        else None, timeout=15, what="six replies")
    # One request about every 0.9 s (a loose check of the period, not of speed).
    gaps = sorted(b - a for a, b in zip(ping["request_times"], ping["request_times"][1:]))
    assert 0.6 < gaps[len(gaps) // 2] < 1.3, gaps
    emu.protocol("ping", "set", drop=True)
    shot = os.path.join(artifacts_dir(), "files-signal-red-no-replies.png")
    harness.wait_until(lambda: xserver.screenshot(shot) and colour(app.pixel(shot, main, SIGNAL_FIRST_BAR)) == "red",
                       timeout=20, what="red without replies")
    # The log is written behind the window: the line can land after the icon changed.
    app.wait_log("timed out")


def test_the_signal_icon_turns_red_without_ping_replies(session, artifacts):
    emu, app, main, xserver, app_env = session
    shot = os.path.join(artifacts_dir(), "files-signal-green.png")
    harness.wait_until(lambda: xserver.screenshot(shot) and colour(app.pixel(shot, main, SIGNAL_FIRST_BAR)) == "green",
                       timeout=15, what="a green signal icon")
    app.netns.run_receiver(["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"], check=True)
    shot = os.path.join(artifacts_dir(), "files-signal-red.png")
    harness.wait_until(lambda: xserver.screenshot(shot) and colour(app.pixel(shot, main, SIGNAL_FIRST_BAR)) == "red",
                       timeout=20, what="a red signal icon")
    app.wait_log("timed out")
    app.netns.run_receiver(["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=0"], check=True)
    shot = os.path.join(artifacts_dir(), "files-signal-green-again.png")
    harness.wait_until(lambda: xserver.screenshot(shot) and colour(app.pixel(shot, main, SIGNAL_FIRST_BAR)) == "green",
                       timeout=15, what="green again")
