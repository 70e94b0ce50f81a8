# ctest-labels: session
"""Casting to a master-control receiver that has its say: the real application under Xvfb with
openbox in the sender namespace, the receiver emulator (feature bit 20) in the receiver
namespace. Cast requests granted, refused and left unanswered, full screen asked and granted, an
invitation, and the waiting room; pressed with xdotool and checked by the lines the emulator's
master-control service received, its RTSP requests, the log and screenshots."""
import os
import time

import pytest

import app_driver
import harness
from app_driver import CONTENT_HEIGHT

LIST_ROW0_CONNECT = (346, 208)
SESSION_CAST = (200, 322)
PANEL_FULL_SCREEN = (80, 520)
PANEL_STOP = (275, 400)

pytestmark = pytest.mark.xserver(window_manager=True)


class App(app_driver.AppDriver):
    def click(self, wid, pos):
        """Brings the window back (a cast miniaturises it), then clicks a point of its content."""
        self.x(["xdotool", "windowactivate", "--sync", wid])
        harness.wait_until(lambda: self.is_viewable(wid), timeout=10, what="the main window on screen")
        time.sleep(0.3)
        x, y = pos
        y += self.geometry(wid)[1] - CONTENT_HEIGHT
        self.press(wid, x, y)

    def show(self, wid):
        """Brings the main window back for a look (a cast miniaturises it)."""
        self.x(["xdotool", "windowactivate", "--sync", wid])
        harness.wait_until(lambda: self.is_viewable(wid), timeout=10, what="the main window on screen")
        time.sleep(0.5)

    def other_windows(self, main):
        return [w for w in self.windows() if w != main]


REQUEST_CONFIRM = (252, 152)  # the request window's confirm button ("Join" for an invitation)


@pytest.fixture
def start_app(launch_app, netns, xserver, app_env, app_log_dir):
    def start(auto_accept=None):
        app_driver.store_device_name(app_env)
        if auto_accept is not None:
            defaults = os.path.join(app_env["XDG_CONFIG_HOME"], app_driver.BUNDLE, app_driver.BUNDLE + ".ini")
            with open(defaults, "a") as f:
                f.write("VorlixMacClientAutoAccept=%s\n" % auto_accept)
        return app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    return start


@pytest.fixture
def shot(xserver, artifacts):
    """Keeps a screenshot under the test's artifacts and in build/artifacts for people to look at."""
    def take(name):
        path = os.path.join(artifacts, name + ".png")
        assert xserver.screenshot(path)
        root = os.environ.get("VORLIX_BINARY_DIR")
        if root:
            os.makedirs(os.path.join(root, "artifacts"), exist_ok=True)
            assert xserver.screenshot(os.path.join(root, "artifacts", "e2e-requests-" + name + ".png"))
    return take


def sent(emu, key):
    """The sender's master-control messages that have the key, in order."""
    return [m["message"] for m in emu.protocol("mastercontrol", "messages", key=key)["messages"]]


def methods(emu):
    return [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]


def connect(start_app, emulator, *options, auto_accept=None):
    emu = emulator("--name", "Board Room", "--feature", "0x100100", *options)
    app = start_app(auto_accept)
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    app.wait_log("<connectActionForConfirm>")
    harness.wait_until(lambda: sent(emu, "reportClientInfo"), timeout=15, what="the client information")
    time.sleep(1.5)  # a heartbeat reply has brought the cast mode
    return emu, app, main


def test_a_granted_request_casts_and_full_screen_is_asked_and_granted(start_app, emulator, shot):
    emu, app, main = connect(start_app, emulator, "--mastercontrol-cast-mode", "2", "--mastercontrol-grant")
    app.click(main, SESSION_CAST)
    harness.wait_until(lambda: sent(emu, "requestCast") == [{"requestCast": 7}], timeout=10,
                       what="the cast request")
    app.wait_log("<startMirror> change view")
    harness.wait_until(lambda: methods(emu)[:2] == ["SETUP", "SETUP"], timeout=20, what="the SETUPs")
    app.show(main)
    shot("panel-casting")
    app.click(main, PANEL_FULL_SCREEN)
    harness.wait_until(lambda: {"requestCast": 8} in sent(emu, "requestCast"), timeout=10,
                       what="the full-screen request")
    # Granted: the receiver's heartbeat replies carry cast state 2, and the next press leaves it.
    time.sleep(2.5)
    app.show(main)
    shot("panel-full-screen")
    app.click(main, PANEL_FULL_SCREEN)
    harness.wait_until(lambda: sent(emu, "exitFullscreen") == [{"exitFullscreen": "N"}], timeout=10,
                       what="leaving full screen")
    assert not sent(emu, "cancelCastRequest")


def test_a_refused_request_and_one_left_unanswered(start_app, emulator, shot):
    emu, app, main = connect(start_app, emulator, "--mastercontrol-cast-mode", "2")
    app.click(main, SESSION_CAST)
    harness.wait_until(lambda: len(sent(emu, "requestCast")) == 1, timeout=10, what="the first request")
    time.sleep(0.5)
    shot("waiting-box")
    assert emu.protocol("mastercontrol", "push", kind="replyCastRequest", value=0).get("ok")
    time.sleep(1.0)
    shot("request-refused")
    boxes = app.other_windows(main)
    assert boxes, "the refusal is shown"
    # Return on the message dismisses it, as a person would.
    app.x(["xdotool", "windowactivate", "--sync", boxes[0]])
    app.x(["xdotool", "key", "--window", boxes[0], "Return"])
    harness.wait_until(lambda: not app.other_windows(main), timeout=10, what="the message closed")

    app.click(main, SESSION_CAST)
    harness.wait_until(lambda: len(sent(emu, "requestCast")) == 2, timeout=10, what="the second request")
    # Nobody answers: the box turns into the time-out message after 11 s, and the receiver is not told.
    time.sleep(12.5)
    shot("request-timed-out")
    assert app.other_windows(main)
    assert methods(emu) == []
    assert not sent(emu, "cancelCastRequest")


def test_an_invitation_accepted_by_the_auto_accept_setting_casts(start_app, emulator, shot):
    emu, app, main = connect(start_app, emulator)
    assert emu.protocol("mastercontrol", "push", kind="inviteCast").get("ok")
    harness.wait_until(lambda: sent(emu, "replyCastInvite") == [{"replyCastInvite": 1}], timeout=10,
                       what="the answer to the invitation")
    app.wait_log("<startMirror> change view")
    harness.wait_until(lambda: methods(emu)[:2] == ["SETUP", "SETUP"], timeout=20, what="the SETUPs")
    # A second invitation while casting keeps the one cast.
    assert emu.protocol("mastercontrol", "push", kind="inviteCast").get("ok")
    harness.wait_until(lambda: len(sent(emu, "replyCastInvite")) == 2, timeout=10, what="the second answer")
    time.sleep(1.0)
    assert "TEARDOWN" not in methods(emu)
    assert emu.status()["protocols"]["rtsp"]["connections"] == 1


def test_the_waiting_room_and_the_receiver_leaving_it(start_app, emulator, shot):
    emu, app, main = connect(start_app, emulator, "--mastercontrol-cast-mode", "4")
    app.click(main, SESSION_CAST)
    app.wait_log("<enterWaitingRoomStatePack> change view")
    assert sent(emu, "requestCast") == [{"requestCast": 7}]
    time.sleep(0.5)
    shot("panel-waiting-room")
    assert emu.protocol("mastercontrol", "set", cast_mode=1).get("ok")
    harness.wait_until(lambda: sent(emu, "exitWait") == [{"exitWait": "N"}], timeout=10, what="leaving the room")
    app.wait_log("<exitWaitingRoomStatePack> change view")
    assert methods(emu) == []
    time.sleep(0.5)
    shot("session-after-waiting-room")

    # In again, then Stop on the panel says the same.
    assert emu.protocol("mastercontrol", "set", cast_mode=4).get("ok")
    time.sleep(1.5)
    app.click(main, SESSION_CAST)
    harness.wait_until(lambda: len(sent(emu, "requestCast")) == 2, timeout=10, what="the second entry")
    app.click(main, PANEL_STOP)
    harness.wait_until(lambda: len(sent(emu, "exitWait")) == 2, timeout=10, what="the panel's stop")


def test_an_invitation_asked_in_its_window_and_joined(start_app, emulator, shot):
    emu, app, main = connect(start_app, emulator, auto_accept="false")
    assert emu.protocol("mastercontrol", "push", kind="inviteCast").get("ok")
    windows = harness.wait_until(lambda: app.other_windows(main), timeout=10, what="the invitation window")
    time.sleep(0.5)
    shot("invitation")
    assert not sent(emu, "replyCastInvite"), "nothing is answered before the user does"
    app.press(windows[0], *REQUEST_CONFIRM)
    harness.wait_until(lambda: sent(emu, "replyCastInvite") == [{"replyCastInvite": 1}], timeout=10,
                       what="the acceptance")
    app.wait_log("<startMirror> change view")
    harness.wait_until(lambda: methods(emu)[:2] == ["SETUP", "SETUP"], timeout=20, what="the SETUPs")
