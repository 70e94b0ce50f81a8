# ctest-labels: session
"""A session with a master-control receiver end to end: the real application under Xvfb with openbox
in the sender namespace, the receiver emulator (feature bit 20: master-control and direct-cast
channels besides the cast services) in the receiver namespace, driven with xdotool like a person.
Checked by what the emulator's channels recorded, the stream and sound it received (ffprobe,
ffmpeg), the default sound output, the window tree and what the windows show (screenshots read with
tesseract; kept in build/artifacts)."""

import json
import os
import subprocess
import time

import pytest

import app_driver
import harness
import session_mc
import sound_checks
from session_mc import (MASTER_CONTROL_RECEIVER, MESSAGE_BUTTON, MESSAGE_SIZE, PANEL_DISCONNECT, PANEL_FULL_SCREEN,
                        PANEL_PAUSE, PANEL_STOP, REQUEST_ACCEPT, REQUEST_SIZE, default_sink, frames, lines,
                        rtsp_methods, sent, wait_sent)

pytestmark = pytest.mark.xserver(window_manager=True)

FULL_SCREEN_AREA = (20, 490, 150, 575)  # the panel's full-screen button and its label
RECEIVE_FILE_SIZE = (400, 200)

# No host-preview button: the client information's "supportMirror" 0 keeps the session screen to
# the cast button alone.
CLIENT_INFO = {"deviceName": "Board Room", "rotation": 0, "supportMirror": 0, "platform": "android",
               "flavor": "emulator", "safeMode": False}


@pytest.fixture
def session(launch_app, netns, xserver, app_env, app_log_dir, artifacts, emulator, pulse):
    """connect(cast_mode=..., defaults=..., grant=...) starts a master-control receiver and the
    application, and connects to it from the device list; returns (emulator, app)."""

    def connect(cast_mode=1, grant=False, defaults=None, name="emulator1"):
        args = ["--name", "Cast Room", "--feature", MASTER_CONTROL_RECEIVER, "--mastercontrol-cast-mode",
                str(cast_mode)] + (["--mastercontrol-grant"] if grant else [])
        emu = emulator(*args, config={"mastercontrol": {"client_info": CLIENT_INFO}}, name=name)
        session_mc.store_defaults(app_env, **(defaults or {}))
        app = app_driver.launch(launch_app, lambda proc: session_mc.App(proc, netns, xserver, app_log_dir,
                                                                         artifacts))
        app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=20)
        time.sleep(0.5)
        app.click(session_mc.LIST_ROW0_CONNECT)
        app.wait_log("<connectActionForConfirm>")
        emu.wait_for(lambda e: len(lines(e, "heartbeat")) >= 3, timeout=20, what="three heartbeats")
        return emu, app

    return connect


def cast_from_the_button(emu, app, pulse):
    """Presses the session screen's cast button; the cast runs once the stream has frames."""
    assert default_sink(pulse) == "speakers"
    app.click(app.cast_button())
    cast_runs(emu, app, pulse)


def cast_runs(emu, app, pulse, setups=2):
    harness.wait_until(lambda: rtsp_methods(emu).count("SETUP") >= setups, timeout=30,
                       what="the video and audio SETUP")
    harness.wait_until(lambda: frames(emu) >= 3, timeout=30, what="mirror-stream frames")
    harness.wait_until(lambda: default_sink(pulse) == "VorlixAudio", timeout=10, what="VorlixAudio as default")


def test_connect_cast_with_sound_full_screen_and_disconnect(session, pulse, artifacts, netns):
    emu, app = session(grant=True)
    # The conversation: heartbeat 0 in the exact form, the client information, then 1, 2, ...
    first = lines(emu)
    assert first[0][1] == '{  "heartbeat" : 0}'
    info = next(parsed for _, _, parsed in first if parsed and "reportClientInfo" in parsed)
    assert set(info) == {"reportClientInfo", "clientName", "clientType", "isTouchable", "versionName",
                         "versionCode"}
    assert (info["reportClientInfo"], info["clientName"], info["clientType"], info["isTouchable"]) == (
        "N", "Room PC", 5, 0)
    assert isinstance(info["versionName"], str) and isinstance(info["versionCode"], int)
    beats = [parsed["heartbeat"] for _, _, parsed in lines(emu, "heartbeat")]
    assert beats[:3] == [0, 1, 2]
    # The direct-cast heartbeat: exactly the OPTIONS form, not casting yet.
    emu.wait_for(lambda e: len(session_mc.heartbeats(e)) >= 2, timeout=20, what="two direct-cast heartbeats")
    options = session_mc.heartbeats(emu)
    assert all(o["exact"] and o["name"] == "Room PC" and o["status"] == 0 and o["address"] == netns.receiver_ip
               for o in options), options
    assert [o["cseq"] for o in options] == list(range(options[0]["cseq"], options[0]["cseq"] + len(options)))
    # The session screen shows the name the receiver reported.
    app.show_main()
    app.wait_text(app.main, "session-screen", "Board Room")

    wav = sound_checks.sine_wav(os.path.join(artifacts, "sine.wav"), 30)
    cast_from_the_button(emu, app, pulse)
    player = subprocess.Popen(["paplay", "-d", "VorlixAudio", wav], env=dict(os.environ, **pulse.env))
    try:
        emu.wait_for(lambda e: any(o["status"] == 1 for o in session_mc.heartbeats(e)), timeout=20,
                     what="a direct-cast heartbeat with Status 1")
        emu.wait_for(lambda e: e.status()["protocols"]["audio"]["packets"] > 300, timeout=30,
                     what="sound packets")
        app.show_main()
        app.wait_text(app.main, "cast-panel-casting", "Casting")

        # Full screen, asked on the panel: {"requestCast":8}; the receiver grants it (cast state 2
        # in its heartbeat replies) and the panel's button then offers to leave it.
        normal = app.read_region(app.main, "full-screen-label", FULL_SCREEN_AREA)
        app.click(PANEL_FULL_SCREEN)
        wait_sent(emu, {"requestCast": 8})
        # Cast mode 1: no waiting box.
        assert not app.other_windows()
        harness.wait_until(lambda: app.read_region(app.main, "full-screen-label-on", FULL_SCREEN_AREA) != normal,
                           timeout=15, interval=0.5, what="the panel's full-screen label changing")
        app.shot(app.main, "cast-panel-full-screen")
        app.click(PANEL_FULL_SCREEN)
        wait_sent(emu, {"exitFullscreen": "N"})
        harness.wait_until(lambda: app.read_region(app.main, "full-screen-label-off", FULL_SCREEN_AREA) == normal,
                           timeout=15, interval=0.5, what="the panel's full-screen label back")

        # Paused, the panel says so; the resume goes on casting.
        app.click(PANEL_PAUSE)
        harness.wait_until(lambda: not app.is_viewable(app.main), timeout=15, what="the window miniaturised")
        app.wait_text(app.main, "cast-panel-paused", "Cast paused")
        app.click(PANEL_PAUSE)
        app.wait_text(app.main, "cast-panel-resumed", "Casting")
        held = frames(emu)
        harness.wait_until(lambda: frames(emu) > held, timeout=20, what="frames after the resume")
    finally:
        harness.stop_process(player)

    # The stream decodes, and the sound is the tone that played.
    h264 = os.path.join(artifacts, "received.h264")
    assert emu.protocol("mirror", "save", path=h264, from_config=1)["ok"]
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", h264],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    assert probe.returncode == 0, probe.stderr
    video = json.loads(probe.stdout)["streams"][0]
    assert video["codec_name"] == "h264" and int(video["nb_read_frames"]) >= 3
    mkv = os.path.join(artifacts, "received.mkv")
    assert emu.protocol("audio", "save", path=mkv)["ok"]
    assert abs(sound_checks.main_frequency(sound_checks.decode_mono(mkv)) - 1000) <= 5

    # Disconnect on the panel: {"disconnect":"N"} on the master-control channel, then the TEARDOWN
    # (in that order on the wire).
    with session_mc.TcpCapture(netns, os.path.join(artifacts, "disconnect.pcap"), (57395, 51040)) as capture:
        app.click(PANEL_DISCONNECT)
        app.wait_log("<disConnectOperator>")
        harness.wait_until(lambda: "TEARDOWN" in rtsp_methods(emu), timeout=15, what="the TEARDOWN")
        wait_sent(emu, {"disconnect": "N"})
        said, torn = capture.first(57395, b'"disconnect"'), capture.first(51040, b"TEARDOWN")
    assert said is not None and torn is not None and said < torn, capture.payloads()
    assert default_sink(pulse) == "speakers"
    # A master-control receiver hears no goodbye on the control port.
    words = [c["word"] for conn in emu.connections("control") for c in (conn.get("notes") or {}).get("commands", [])]
    assert "sayByebye" not in words
    # The session is over: its heartbeats stop.
    count = len(lines(emu, "heartbeat"))
    time.sleep(3)
    assert len(lines(emu, "heartbeat")) == count


def test_cast_requests_refused_then_timed_out_and_a_late_grant_starts_nothing(session, pulse):
    emu, app = session(cast_mode=2)
    button = app.cast_button()
    app.click(button)
    wait_sent(emu, {"requestCast": 7})
    box = app.window_sized(MESSAGE_SIZE)
    app.wait_text(box, "request-waiting-box", "Waiting for the receiver to answer")
    assert emu.protocol("mastercontrol", "push", kind="replyCastRequest", value=0)["ok"]
    app.wait_text(box, "request-refused", "turned your request down")
    app.press_in(box, MESSAGE_BUTTON)
    app.gone(MESSAGE_SIZE)

    # The second request gets no answer: 11 s later the time-out message in the same window.
    app.click(button)
    emu.wait_for(lambda e: len(lines(e, "requestCast")) >= 2, what="the second request")
    box = app.window_sized(MESSAGE_SIZE)
    app.wait_text(box, "request-waiting-box-2", "Waiting for the receiver to answer")
    app.wait_text(box, "request-timed-out", "did not answer in time", timeout=30)
    # A grant after the time-out starts no cast.
    assert emu.protocol("mastercontrol", "push", kind="replyCastRequest", value=1)["ok"]
    time.sleep(3)
    assert "SETUP" not in rtsp_methods(emu)
    assert default_sink(pulse) == "speakers"
    assert "did not answer in time" in app.read(box, "request-timed-out-after-late-grant")
    app.press_in(box, MESSAGE_BUTTON)
    app.gone(MESSAGE_SIZE)
    assert not sent(emu, {"cancelCastRequest": "N"})


def test_an_invitation_accepted_in_the_request_window_starts_the_cast(session, pulse):
    emu, app = session(defaults={"VorlixMacClientAutoAccept": "false"})
    assert emu.protocol("mastercontrol", "push", kind="inviteCast", value="Teacher Desk")["ok"]
    window = app.window_sized(REQUEST_SIZE)
    # The invitation waits 11 s for the answer, and reading a picture is slow on a busy machine:
    # the window's picture is taken once painted, the click follows at once, the reading after.
    shot = app.painted_shot(window, "invitation")
    app.press_in(window, REQUEST_ACCEPT)
    wait_sent(emu, {"replyCastInvite": 1})
    shown = session_mc.ocr(shot)
    assert "teacherdeskinvitesyoutocast" in shown.lower().replace(" ", ""), shown
    app.gone(REQUEST_SIZE)
    cast_runs(emu, app, pulse)
    app.click(PANEL_STOP)
    harness.wait_until(lambda: rtsp_methods(emu)[-1] == "TEARDOWN", timeout=15, what="the TEARDOWN")
    assert default_sink(pulse) == "speakers"


def test_waiting_room_then_the_receiver_starts_and_stops_the_cast(session, pulse):
    emu, app = session(cast_mode=4)
    button = app.cast_button()
    app.click(button)
    wait_sent(emu, {"requestCast": 7})
    app.wait_log("<enterWaitingRoomStatePack> change view")
    app.wait_text(app.main, "cast-panel-waiting-room", "Waiting for the receiver")
    assert "SETUP" not in rtsp_methods(emu) and default_sink(pulse) == "speakers"

    # The receiver lets the Mac in through the direct-cast channel: the cast starts, no exitWait.
    assert emu.protocol("directcast", "command", command=768)["ok"]
    app.wait_log("recv start command from receiver")
    cast_runs(emu, app, pulse)
    emu.wait_for(lambda e: any(o["status"] == 1 for o in session_mc.heartbeats(e)), timeout=20,
                 what="Status 1 in the direct-cast heartbeat")
    app.show_main()
    assert "waiting for the receiver" not in app.read(app.main, "cast-panel-from-waiting-room").lower()
    # ... and stops it.
    assert emu.protocol("directcast", "command", command=769)["ok"]
    app.wait_log("recv stop command from receiver")
    harness.wait_until(lambda: rtsp_methods(emu)[-1] == "TEARDOWN", timeout=15, what="the TEARDOWN")
    assert default_sink(pulse) == "speakers"
    seen = len(session_mc.heartbeats(emu))
    emu.wait_for(lambda e: [o["status"] for o in session_mc.heartbeats(e, seen)][-2:] == [0, 0], timeout=20,
                 what="Status 0 again")
    assert not sent(emu, {"exitWait": "N"})

    # Back in the waiting room; the receiver leaves cast mode 4: {"exitWait":"N"}, the session screen.
    app.click(button)
    emu.wait_for(lambda e: len(lines(e, "requestCast")) >= 2, what="the second requestCast")
    app.wait_text(app.main, "cast-panel-waiting-room-2", "Waiting for the receiver")
    assert emu.protocol("mastercontrol", "set", cast_mode=1)["ok"]
    wait_sent(emu, {"exitWait": "N"})
    app.wait_log("<exitWaitingRoomStatePack> change view")
    app.wait_text(app.main, "session-screen-after-waiting-room", "Ready to cast")


def test_silent_master_control_reconnects_and_a_gone_one_ends_the_session(session):
    emu, app = session()
    assert emu.protocol("mastercontrol", "set", silent=True)["ok"]
    # Five unanswered ticks: a new connection, on which the conversation starts again.
    emu.wait_for(lambda e: e.status()["protocols"]["mastercontrol"]["connections"] >= 2, timeout=30,
                 what="the reconnection")
    app.wait_log("~~~here enter master con socket reconnect succeed!~~~")
    second = max(c["id"] for c in emu.connections("mastercontrol"))
    old = [p["heartbeat"] for c, _, p in lines(emu, "heartbeat") if c != second]
    # The tick's own heartbeat goes first on the new connection, then the conversation restarts.
    new = emu.wait_for(lambda e: (lambda m: m if len(m) >= 3 else None)([p for c, _, p in lines(e) if c == second]),
                       timeout=15, what="three lines on the new connection")
    assert new[0] == {"heartbeat": old[-1] + 1} and new[1] == {"heartbeat": 0}, new
    assert "reportClientInfo" in new[2], new
    # Now the service is gone (connects refused): four failed attempts end the session.
    assert emu.protocol("mastercontrol", "set", accept=False)["ok"]
    assert emu.protocol("mastercontrol", "close")["ok"]
    app.wait_log("<disConnectOperator>", timeout=60)
    log = app.log()
    assert log.count("---here enter master con socket reconnect start:") >= 5
    # The direct-cast heartbeat stops with the session.
    count = len(session_mc.heartbeats(emu))
    time.sleep(3)
    assert len(session_mc.heartbeats(emu)) <= count + 1


def test_a_receiver_killed_mid_cast_recasts_when_it_comes_back(session, pulse, emulator, netns):
    emu, app = session()
    cast_from_the_button(emu, app, pulse)
    with session_mc.Vanish(netns) as gone:
        emu.stop()
        window = harness.wait_until(lambda: next(iter(app.other_windows()), None), timeout=40,
                                    what="the reconnecting window")
        app.wait_text(window, "reconnecting", "1/5")
        # It comes back with its services listening before its address answers (a connect that
        # met the bare address would be refused, which ends the cast).
        back = emulator("--name", "Cast Room", "--feature", MASTER_CONTROL_RECEIVER,
                        config={"mastercontrol": {"client_info": CLIENT_INFO}}, name="emulator-back")
        gone.back()
    cast_runs(back, app, pulse)
    harness.wait_until(lambda: not app.other_windows(), timeout=20, what="the reconnecting window closed")
    app.click(PANEL_STOP)
    harness.wait_until(lambda: rtsp_methods(back)[-1:] == ["TEARDOWN"], timeout=15, what="the TEARDOWN")
    assert default_sink(pulse) == "speakers"


def test_the_receiver_ends_the_session_and_hears_no_goodbye(session):
    emu, app = session()
    # A file offer whose name holds a dispatch word is a file offer, not the end of the session.
    assert emu.protocol("mastercontrol", "push", kind="requestShareFile",
                        fields={"name": "x-disconnectClient.pdf"})["ok"]
    offer = app.window_sized(RECEIVE_FILE_SIZE)
    app.wait_text(offer, "receive-file-offer", "x-disconnectClient.pdf")
    # Unanswered, the offer times out (2).
    wait_sent(emu, {"replyShareFile": 2}, timeout=30)
    assert "<disConnectOperator>" not in app.log()
    beats = len(lines(emu, "heartbeat"))
    emu.wait_for(lambda e: len(lines(e, "heartbeat")) >= beats + 2, what="the session's heartbeats going on")

    assert emu.protocol("mastercontrol", "push", kind="disconnectClient")["ok"]
    app.wait_log("<disConnectOperator>")
    app.wait_text(app.main, "device-list-after-receiver-ended", "Cast Room")
    count = len(lines(emu, "heartbeat"))
    time.sleep(3)
    assert len(lines(emu, "heartbeat")) == count
    assert not sent(emu, {"disconnect": "N"})


def test_heartbeat_replies_cut_across_writes_or_carrying_an_invitation_are_heartbeat_replies(session):
    emu, app = session(defaults={"VorlixMacClientAutoAccept": "false"})
    button = app.cast_button()
    # The receiver's own replies stop; it writes one reply in two pieces: cast mode 2, whole.
    assert emu.protocol("mastercontrol", "set", answer_heartbeat=False)["ok"]
    reply = '{"replyHeartbeat":9,"castMode":2,"multiScreen":0,"mirrorMode":1,"castState":1}\n'
    assert emu.protocol("mastercontrol", "push", pieces=[reply[:30], reply[30:]], piece_delay=0.4)["ok"]
    # One line naming both a heartbeat reply and an invitation is the heartbeat reply only.
    both = {"replyHeartbeat": 10, "castMode": 2, "multiScreen": 0, "mirrorMode": 1, "castState": 1,
            "inviteCast": "Teacher Desk"}
    assert emu.protocol("mastercontrol", "push", message=both)["ok"]
    app.click(button)
    wait_sent(emu, {"requestCast": 7})  # cast mode 2: asked, not forbidden, not cast
    box = app.window_sized(MESSAGE_SIZE)
    app.wait_text(box, "request-waiting-box-after-cut-reply", "Waiting for the receiver to answer")
    assert REQUEST_SIZE not in [(g[0], g[1]) for g in app.windows().values()]
    assert "SETUP" not in rtsp_methods(emu)
