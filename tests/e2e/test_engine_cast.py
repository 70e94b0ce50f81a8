# ctest-labels: engine
"""Casts of cast_driver against the receiver emulator, inside the harness's namespaces."""
import os
import random
import signal
import subprocess
import tempfile
import threading
import time

import pytest

import harness

BINARY_DIR = os.environ.get("VORLIX_BINARY_DIR", os.path.join(harness.SOURCE_DIR, "build"))
DRIVER = os.path.join(BINARY_DIR, "bin", "cast_driver")
VIRTUAL = "Vorlix Virtual Display"


@pytest.fixture
def driver():
    if not os.access(DRIVER, os.X_OK):
        pytest.skip("cast_driver is not built (%s)" % DRIVER)
    return DRIVER


def x_env(xserver):
    return dict(os.environ, **xserver.env)


def x(xserver, *argv):
    # From the sender namespace, as the driver sees the server.
    argv = list(argv)
    if xserver.netns is not None:
        argv = xserver.netns.command(xserver.ns, argv)
    return subprocess.run(argv, env=x_env(xserver), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=30)


def start_cast(netns, xserver, driver, artifacts, seconds, *extra, name="driver"):
    env = x_env(xserver)
    env["XDG_CONFIG_HOME"] = os.path.join(artifacts, "config")
    env["XDG_CACHE_HOME"] = os.path.join(artifacts, "cache")
    log = os.path.join(artifacts, name)
    os.makedirs(log, exist_ok=True)
    argv = [driver, "--receiver", netns.receiver_ip, "--seconds", str(seconds), "--log-folder", log] + list(extra)
    return netns.popen_sender(argv, env=env, stdout=subprocess.PIPE, stderr=open(os.path.join(log, "stderr"), "w"),
                              text=True)


def finish(proc, timeout=30):
    out, _ = proc.communicate(timeout=timeout)
    assert proc.returncode == 0, out
    return [l for l in out.splitlines() if l.startswith("status ")], out


def stream_of(emu):
    streams = emu.status()["protocols"]["mirror"]["streams"]
    assert streams, "no mirror stream"
    return streams[-1]


def save(emu, artifacts, name, from_config=0):
    path = os.path.join(artifacts, name)
    reply = emu.protocol("mirror", "save", path=path, from_config=from_config)
    assert reply.get("ok"), reply
    return path


def probe_size(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", path], stdout=subprocess.PIPE, text=True, timeout=60)
    return r.stdout.strip()


def decode_errors(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    return r.returncode, r.stderr.strip()


def colour_at_quarter(path, width, height):
    # Away from the centre, where the pointer starts.
    r = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                        "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, timeout=60)
    data = r.stdout
    assert len(data) == width * height * 3
    i = ((height // 4) * width + width // 4) * 3
    return tuple(data[i:i + 3])


def close(a, b, tolerance=12):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def shrink_main_monitor(xserver, width=1920, height=1080):
    mode = "%dx%d" % (width, height)
    x(xserver, "xrandr", "--newmode", mode, "100", str(width), str(width + 8), str(width + 16), str(width + 24),
      str(height), str(height + 1), str(height + 2), str(height + 3))
    x(xserver, "xrandr", "--addmode", "screen", mode)
    assert x(xserver, "xrandr", "--output", "screen", "--mode", mode).returncode == 0
    harness.wait_until(lambda: "screen %d/" % width in monitors(xserver) and
                       "%dx%d pixels" % (width, height) in x(xserver, "xdpyinfo").stdout,
                       timeout=5, what="the main monitor at %s" % mode)


def monitors(xserver):
    return x(xserver, "xrandr", "--listmonitors").stdout


@pytest.mark.parametrize("brand", ["Intel", "Apple"])
def test_cast_reaches_the_receiver_decodable_in_colour_and_size(netns, xserver, emulator, driver, artifacts, brand):
    assert x(xserver, "xsetroot", "-solid", "#2040e0").returncode == 0
    emu = emulator()
    statuses, _ = finish(start_cast(netns, xserver, driver, artifacts, 4, "--brand", brand))
    assert statuses == ["status 0"]
    s = stream_of(emu)
    assert s["config_before_first_frame"] is True
    assert s["key_without_config"] == 0
    assert s["bad_types"] == 0
    # The repeat timer keeps a still screen flowing on the change-driven path; the other one
    # drops duplicates.
    assert s["frames"] >= (10 if brand == "Intel" else 1), s
    path = save(emu, artifacts, "stream.h264")
    rc, errors = decode_errors(path)
    assert rc == 0 and errors == ""
    assert probe_size(path) == "1920,1080"
    assert close(colour_at_quarter(path, 1920, 1080), (0x20, 0x40, 0xE0))
    methods = [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]
    assert methods[:3] == ["SETUP", "SETUP", "OPTIONS"]
    assert methods[-1] == "TEARDOWN"


def test_audio_setup_answer_with_a_nul_in_its_port_text_does_not_end_the_cast(netns, xserver, emulator, driver,
                                                                              artifacts):
    # libplist aborts the process when such a string is read without its length.
    body = (b"<dict><key>streams</key><array><dict><key>dataPort</key><string>\0</string></dict></array>"
            b"</dict>")
    assert len(body) == 96
    emu = emulator()
    assert emu.protocol("rtsp", "set", audio_setup_body=body.hex())["ok"]
    statuses, _ = finish(start_cast(netns, xserver, driver, artifacts, 4))
    assert statuses == ["status 0"]
    assert stream_of(emu)["frames"] >= 1
    methods = [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]
    # Heartbeats went on after the answer, and the cast ended on its own.
    assert methods[:3] == ["SETUP", "SETUP", "OPTIONS"]
    assert methods[-1] == "TEARDOWN"


def test_hint_in_options_answer_resizes_after_a_new_configuration(netns, xserver, emulator, driver, artifacts):
    emu = emulator("--rtsp-options-body",
                   '{"casting_win_width":1280,"casting_win_height":720,"Framerate":20,"feature":1}')
    statuses, _ = finish(start_cast(netns, xserver, driver, artifacts, 4))
    assert statuses == ["status 0"]
    s = stream_of(emu)
    assert s["key_without_config"] == 0
    assert s["configs"] >= 1
    last = save(emu, artifacts, "after-hint.h264", from_config=s["configs"])
    assert probe_size(last) == "1280,720"
    whole = save(emu, artifacts, "whole.h264")
    rc, errors = decode_errors(whole)
    assert rc == 0 and errors == ""


def test_forced_key_frames_each_follow_a_configuration(netns, xserver, emulator, driver, artifacts):
    emu = emulator("--rtsp-options-body",
                   '{"casting_win_width":1920,"casting_win_height":1080,"Framerate":20,"feature":1,"i-interval":500}')
    statuses, _ = finish(start_cast(netns, xserver, driver, artifacts, 4))
    assert statuses == ["status 0"]
    s = stream_of(emu)
    assert s["key_frames"] >= 4, s
    assert s["configs"] == s["key_frames"]
    assert s["key_without_config"] == 0


def _noise(xserver, stop, folder):
    path = os.path.join(folder, "noise.xbm")
    while not stop.is_set():
        bits = ", ".join("0x%02x" % random.getrandbits(8) for _ in range(128 * 128 // 8))
        with open(path, "w") as f:
            f.write("#define n_width 128\n#define n_height 128\nstatic char n_bits[] = {\n%s};\n" % bits)
        x(xserver, "xsetroot", "-bitmap", path, "-fg", "#%06x" % random.getrandbits(24), "-bg", "black")
        time.sleep(0.05)


def test_a_receiver_that_stops_reading_keeps_at_most_two_messages_outstanding(netns, xserver, emulator, driver,
                                                                               artifacts):
    # Small socket buffers on both sides (the namespaces are ours), so they fill at once.
    netns.run_sender(["sysctl", "-qw", "net.ipv4.tcp_wmem=4096 16384 65536"], check=True)
    emu = emulator("--mirror-rcvbuf", "8192")
    stop = threading.Event()
    noise = threading.Thread(target=_noise, args=(xserver, stop, artifacts), daemon=True)
    noise.start()
    try:
        proc = start_cast(netns, xserver, driver, artifacts, 9)
        emu.wait_for(lambda e: e.status()["protocols"]["mirror"]["streams"], timeout=10, what="the stream")
        time.sleep(2)
        paused = emu.protocol("mirror", "pause")["now"]
        time.sleep(4)
        resumed = emu.protocol("mirror", "resume")["now"]
        statuses, _ = finish(proc)
    finally:
        stop.set()
        noise.join(5)
    assert statuses == ["status 0"]  # the connection stayed
    msgs = emu.protocol("mirror", "messages")["messages"]
    # Written by the sender once the socket buffers were full: only what its queue held.
    late = [m for m in msgs if paused + 1.0 < m["sent"] < resumed]
    assert len(late) <= 2, late
    assert any(m["sent"] > resumed for m in msgs)  # and it went on after the resume


def test_pause_sends_nothing_while_the_connection_stays(netns, xserver, emulator, driver, artifacts):
    emu = emulator()
    stop = threading.Event()
    noise = threading.Thread(target=_noise, args=(xserver, stop, artifacts), daemon=True)
    noise.start()
    try:
        proc = start_cast(netns, xserver, driver, artifacts, 6, "--pause-after", "2")
        out = []
        line = proc.stdout.readline()
        while line and "paused" not in line:
            out.append(line)
            line = proc.stdout.readline()
        pause_time = time.monotonic()
        options_at_pause = emu.status()["protocols"]["rtsp"]["requests"].get("OPTIONS", 0)
        rest, _ = proc.communicate(timeout=30)
    finally:
        stop.set()
        noise.join(5)
    assert proc.returncode == 0
    assert [l.strip() for l in out + rest.splitlines() if l.startswith("status ")] == ["status 0"]
    msgs = emu.protocol("mirror", "messages")["messages"]
    # Up to the stop (4 s after the pause), which clears the pause flag before its TEARDOWN.
    assert msgs and not [m for m in msgs if pause_time + 0.5 < m["sent"] < pause_time + 3.0]
    # The heartbeat went on while paused.
    assert emu.status()["protocols"]["rtsp"]["requests"].get("OPTIONS", 0) >= options_at_pause + 2


@pytest.mark.xserver(width=4480, height=1600)
def test_virtual_display_lives_only_while_casting(netns, xserver, emulator, driver, artifacts):
    shrink_main_monitor(xserver)
    assert x(xserver, "xsetroot", "-solid", "#e03020").returncode == 0
    emu = emulator()
    proc = start_cast(netns, xserver, driver, artifacts, 5, "--source", "1")
    harness.wait_until(lambda: VIRTUAL in monitors(xserver), timeout=10, what="the virtual monitor")
    assert "2560/" in monitors(xserver) and "+1920+0" in monitors(xserver)
    statuses, _ = finish(proc)
    assert statuses == ["status 0"]
    assert VIRTUAL not in monitors(xserver)
    s = stream_of(emu)
    assert s["config_before_first_frame"] is True and s["key_without_config"] == 0
    path = save(emu, artifacts, "virtual.h264")
    assert probe_size(path) == "1728,1080"
    assert close(colour_at_quarter(path, 1728, 1080), (0xE0, 0x30, 0x20))
    setup = emu.protocol("rtsp", "requests")["requests"][0]
    import plistlib
    stream = plistlib.loads(bytes.fromhex(setup["body"]))["streams"][0]
    assert stream["extend_screen"] == 1


@pytest.mark.xserver(width=4480, height=1600)
def test_virtual_display_goes_when_the_video_connection_is_refused(netns, xserver, emulator, driver, artifacts):
    shrink_main_monitor(xserver)
    emulator("--disable", "mirror")
    statuses, _ = finish(start_cast(netns, xserver, driver, artifacts, 5, "--source", "1"))
    assert statuses[:2] == ["status 0", "status -1"]
    assert VIRTUAL not in monitors(xserver)


@pytest.mark.xserver(width=4480, height=1600)
def test_virtual_display_goes_with_a_killed_sender(netns, xserver, emulator, driver, artifacts):
    shrink_main_monitor(xserver)
    emulator()
    proc = start_cast(netns, xserver, driver, artifacts, 30, "--source", "1")
    harness.wait_until(lambda: VIRTUAL in monitors(xserver), timeout=10, what="the virtual monitor")
    os.kill(proc.pid, signal.SIGKILL)
    proc.wait(10)
    harness.wait_until(lambda: VIRTUAL not in monitors(xserver), timeout=5, what="the monitor to go")
