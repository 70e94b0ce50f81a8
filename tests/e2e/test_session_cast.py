# ctest-labels: session
"""A cast from the application's window end to end: the real application under Xvfb with openbox
in the sender namespace connects to the receiver emulator (control, RTSP-style and mirror-stream
services) in the receiver namespace; the session screen's cast button and the cast panel's stop
button are pressed with xdotool. Checked by the emulator's requests and stream, the default
sound output and the log."""
import time

import pytest

import app_driver
import harness
from app_driver import CONTENT_HEIGHT

LIST_ROW0_CONNECT = (346, 208)
# Centres of the buttons of the session screen and the cast panel (their layout files).
SESSION_CAST = (200, 322)
SESSION_DISCONNECT = (200, 520)
PANEL_STOP = (275, 400)
PANEL_PAUSE = (125, 400)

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


@pytest.fixture
def start_app(launch_app, netns, xserver, app_env, app_log_dir):
    def start():
        app_driver.store_device_name(app_env)
        return app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    return start


def default_sink(pulse):
    return pulse.pactl("get-default-sink").stdout.strip()


def methods(emu):
    return [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]


def frames(emu):
    streams = emu.status()["protocols"]["mirror"]["streams"]
    return streams[-1]["frames"] if streams else 0


def control_words(emu):
    conns = sorted(emu.connections("control"), key=lambda c: c["id"])
    return [[c["word"] for c in (conn.get("notes") or {}).get("commands", [])] for conn in conns]


def connect_and_cast(start_app, emulator, pulse):
    emu = emulator("--name", "Cast Room", "--feature", "0x100")
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    app.wait_log("<connectActionForConfirm>")
    time.sleep(0.5)
    assert default_sink(pulse) == "speakers"
    app.click(main, SESSION_CAST)
    app.wait_log("<startMirror> change view")
    harness.wait_until(lambda: methods(emu)[:2] == ["SETUP", "SETUP"], timeout=20, what="the video and audio SETUP")
    harness.wait_until(lambda: frames(emu) >= 3, timeout=20, what="mirror-stream frames")
    app.wait_log("enter MIRROR_SOCKET_CONNECT_SUCCESS call back--")
    assert default_sink(pulse) == "VorlixAudio"
    return emu, app, main


def test_cast_button_casts_and_the_panel_stops_it(start_app, emulator, pulse):
    emu, app, main = connect_and_cast(start_app, emulator, pulse)
    app.click(main, PANEL_STOP)
    app.wait_log("<cast_stopCastOperator> change view")
    harness.wait_until(lambda: "TEARDOWN" in methods(emu), timeout=10, what="the TEARDOWN")
    assert methods(emu)[-1] == "TEARDOWN"
    assert default_sink(pulse) == "speakers"
    # The session stays: nothing said goodbye on the control port.
    assert not any("sayByebye" in words for words in control_words(emu))


def test_disconnect_during_a_cast_tears_down_says_goodbye_and_returns_to_the_list(start_app, emulator, pulse):
    emu, app, main = connect_and_cast(start_app, emulator, pulse)
    app.click(main, SESSION_DISCONNECT)  # the panel's disconnect button sits where the screen's does
    app.wait_log("<disConnectOperator>")
    harness.wait_until(lambda: "TEARDOWN" in methods(emu), timeout=10, what="the TEARDOWN")
    harness.wait_until(lambda: any("sayByebye" in words for words in control_words(emu)), timeout=10,
                       what="sayByebye on the control port")
    assert default_sink(pulse) == "speakers"
    app.wait_log("enter cast_disConnectOperator to stop mirror....")


def test_receiver_closing_the_control_session_ends_the_cast(start_app, emulator, pulse):
    emu, app, main = connect_and_cast(start_app, emulator, pulse)
    assert emu.protocol("rtsp", "close").get("ok")
    app.wait_log("<MIRROR_SOCKET_CONNECT_FAILED> change view")
    app.wait_log("enter MIRROR_SOCKET_CLOSE_BY_SERVEREXIT call back--")
    assert default_sink(pulse) == "speakers"
    # No recast: one control session only.
    time.sleep(1.0)
    assert emu.status()["protocols"]["rtsp"]["connections"] == 1


def test_lost_heartbeat_recasts_with_a_new_control_session(start_app, emulator, pulse):
    emu, app, main = connect_and_cast(start_app, emulator, pulse)
    assert emu.protocol("rtsp", "set", answer_options=False).get("ok")
    app.wait_log("enter MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT call back--", timeout=30)
    # The new attempt connects (which counts as success again) and casts anew.
    harness.wait_until(lambda: emu.status()["protocols"]["rtsp"]["connections"] >= 2, timeout=20,
                       what="the recast's control session")
    assert emu.protocol("rtsp", "set", answer_options=True).get("ok")
    harness.wait_until(lambda: methods(emu).count("SETUP") >= 4, timeout=20, what="the recast's SETUPs")
    assert default_sink(pulse) == "VorlixAudio"
    app.click(main, PANEL_STOP)
    harness.wait_until(lambda: methods(emu)[-1] == "TEARDOWN", timeout=10, what="the TEARDOWN")
    assert default_sink(pulse) == "speakers"


def test_pause_holds_the_stream_once_the_window_is_miniaturised_and_resume_goes_on(start_app, emulator, pulse):
    emu, app, main = connect_and_cast(start_app, emulator, pulse)
    app.click(main, PANEL_PAUSE)
    harness.wait_until(lambda: not app.is_viewable(main), timeout=10, what="the main window miniaturised")
    time.sleep(1.5)
    held = frames(emu)
    time.sleep(1.5)
    assert frames(emu) == held
    app.click(main, PANEL_PAUSE)  # resume
    harness.wait_until(lambda: frames(emu) > held, timeout=10, what="frames after the resume")
    assert emu.status()["protocols"]["rtsp"]["connections"] == 1
