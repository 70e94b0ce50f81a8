# ctest-labels: shell
"""The application shell end to end: the real application under Xvfb with openbox, in the
sender namespace with private HOME and XDG folders. A first launch writes its start keys and
opens the device-name prompt; the main window is shown and kept as a screenshot; a second
start hands "reopen" to the first and exits while the first keeps running; SIGTERM ends the
first through its orderly stop."""

import configparser
import os
import shutil
import subprocess
import time

import pytest

import harness

BUNDLE = "com.vorlix.VorlixPub"


def defaults_file(app_env):
    return os.path.join(app_env["XDG_CONFIG_HOME"], BUNDLE, BUNDLE + ".ini")


def read_defaults(app_env):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(defaults_file(app_env))
    return dict(parser["General"]) if parser.has_section("General") else {}


def log_text(app_log_dir):
    text = ""
    if os.path.isdir(app_log_dir):
        for name in sorted(os.listdir(app_log_dir)):
            if name.endswith(".log"):
                with open(os.path.join(app_log_dir, name), errors="replace") as f:
                    text += f.read()
    return text


# X clients of the test run in the sender namespace beside the X server, so they reach it by
# its abstract socket whatever happens to the socket files under /tmp.
def x_client(netns, xserver, argv, check=False):
    return netns.run_sender(argv, env=dict(os.environ, **xserver.env), timeout=30, check=check)


def visible_windows(netns, xserver, name):
    """Ids of the mapped windows whose title is exactly `name` (xdotool)."""
    result = x_client(netns, xserver, ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name])
    return [line for line in result.stdout.split() if line]


def geometry(netns, xserver, window):
    result = x_client(netns, xserver, ["xdotool", "getwindowgeometry", "--shell", window], check=True)
    values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
    return int(values["WIDTH"]), int(values["HEIGHT"])


def wait_started(proc, app_log_dir):
    harness.wait_until(lambda: proc.poll() is not None or "*" * 94 in log_text(app_log_dir), timeout=30,
                       what="the start line in the log")
    assert proc.poll() is None, "the application exited early"


@pytest.mark.xserver(window_manager=True)
def test_first_launch_writes_start_keys_and_asks_for_a_name(launch_app, app_env, app_log_dir, netns, xserver):
    app = launch_app()
    wait_started(app, app_log_dir)
    harness.wait_until(lambda: len(visible_windows(netns, xserver, "Vorlix")) >= 2, timeout=20,
                       what="the main window and the device-name prompt")
    defaults = read_defaults(app_env)
    assert defaults.get("VorlixClientFirstTimeInstall") == "isFirstTimeInstall"
    assert defaults.get("kKeepScreenRatioKey") == "1"
    assert defaults.get("VorlixMacClientAutoAccept") == "true"
    assert "VorlixMacClientName" not in defaults
    line = next(l for l in log_text(app_log_dir).splitlines() if "*" * 94 in l)
    assert "AppDelegate" in line and "applicationDidFinishLaunching" in line and "Line" in line


@pytest.mark.xserver(window_manager=True)
def test_main_window_screenshot_and_second_launch(launch_app, app_env, app_log_dir, netns, xserver, artifacts):
    # A name is stored, so no prompt covers the main window.
    os.makedirs(os.path.dirname(defaults_file(app_env)), exist_ok=True)
    with open(defaults_file(app_env), "w") as f:
        f.write("[General]\nVorlixMacClientName=Room PC\nVorlixClientFirstTimeInstall=notFirstTimeInstall\n")
    first = launch_app()
    wait_started(first, app_log_dir)
    harness.wait_until(lambda: len(visible_windows(netns, xserver, "Vorlix")) == 1, timeout=20, what="the main window")
    window = visible_windows(netns, xserver, "Vorlix")[0]
    width, height = geometry(netns, xserver, window)
    assert width == 400 and height >= 620
    shot = os.path.join(artifacts, "main-window.png")

    def painted():
        # The first paint follows the mapping later on a loaded machine: a blank shot until then.
        x_client(netns, xserver, ["import", "-window", window, shot], check=True)
        spread = subprocess.run(["identify", "-format", "%[fx:standard_deviation]", shot], stdout=subprocess.PIPE,
                                text=True, check=True)
        return float(spread.stdout) > 0.0

    harness.wait_until(painted, timeout=15, interval=0.2, what="the main window's first paint")
    x_client(netns, xserver, ["import", "-window", window, shot], check=True)
    size = subprocess.run(["identify", "-format", "%w %h", shot], stdout=subprocess.PIPE, text=True, check=True)
    assert [int(v) for v in size.stdout.split()] == [width, height]
    spread = subprocess.run(["identify", "-format", "%[fx:standard_deviation]", shot], stdout=subprocess.PIPE,
                            text=True, check=True)
    assert float(spread.stdout) > 0.0, "the window has drawn content (menu bar)"
    kept = os.path.join(os.environ.get("VORLIX_BINARY_DIR", os.path.join(harness.SOURCE_DIR, "build")), "artifacts")
    os.makedirs(kept, exist_ok=True)
    shutil.copy(shot, os.path.join(kept, "shell-main-window.png"))
    assert read_defaults(app_env).get("VorlixClientFirstTimeInstall") == "notFirstTimeInstall"

    # A second start exits before making any window; the first shows its window again.
    second = launch_app()
    assert second.wait(timeout=20) == 0
    assert first.poll() is None, "the first copy keeps running"
    harness.wait_until(lambda: "reopen requested by another copy" in log_text(app_log_dir), timeout=10,
                       what="the reopen request in the first copy's log")
    assert len(visible_windows(netns, xserver, "Vorlix")) == 1

    # SIGTERM (a logout) ends it through the orderly stop.
    first.terminate()
    assert first.wait(timeout=15) == 0
    assert "signal 15 received; quitting" in log_text(app_log_dir)


def test_port_check_tells_another_listener_from_its_own(netns, launch_app, app_log_dir, artifacts):
    # Another process holds 51030 in the application's namespace before it starts.
    holder = netns.popen_sender([harness.SYSTEM_PYTHON, "-c",
                                 "import socket, time\n"
                                 "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind(('0.0.0.0', 51030)); s.listen(1)\n"
                                 "print('up', flush=True); time.sleep(120)\n"], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "up"
        app = launch_app()
        harness.wait_until(lambda: "51040 is current process listened" in log_text(app_log_dir)
                           or "51040 not listen" in log_text(app_log_dir), timeout=30, what="the port check")
        text = log_text(app_log_dir)
        assert "current pid = %d" % app.pid in text
        assert "51030 isn't current process listened" in text
        assert "51040 is current process listened" in text
        # A listing by another process only logs: the receiver is not restarted (its start
        # lines, printed to the output, appear once once the application has ended).
        time.sleep(1.5)
        app.terminate()
        assert app.wait(timeout=15) == 0
        with open(os.path.join(artifacts, "app.log"), errors="replace") as f:
            assert f.read().count("[51030] AirTune init") == 1
    finally:
        harness.stop_process(holder)


def test_port_check_restarts_the_receiver_when_a_port_is_not_listened(netns, launch_app, app_log_dir, artifacts):
    # Another process has bound 51040 and never listens: the receiver cannot listen there,
    # nobody does, and the check restarts the receiver once.
    holder = netns.popen_sender([harness.SYSTEM_PYTHON, "-c",
                                 "import socket, time\n"
                                 "s = socket.socket(); s.bind(('0.0.0.0', 51040))\n"
                                 "print('up', flush=True); time.sleep(120)\n"], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "up"
        app = launch_app()
        harness.wait_until(lambda: "51040 not listen" in log_text(app_log_dir)
                           or "51040 is" in log_text(app_log_dir), timeout=30, what="the port check")
        text = log_text(app_log_dir)
        assert "current pid = %d" % app.pid in text
        assert "51030 is current process listened" in text
        assert "51040 not listen" in text
        time.sleep(1.5)  # no further check follows the restart
        app.terminate()
        assert app.wait(timeout=15) == 0
        with open(os.path.join(artifacts, "app.log"), errors="replace") as f:
            assert f.read().count("[51030] AirTune init") == 2
    finally:
        harness.stop_process(holder)
