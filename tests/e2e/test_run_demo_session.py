# ctest-labels: session
"""scripts/run as a newcomer uses it with a master-control receiver: the launcher starts the real
application and the emulated receiver (--master-control); the newcomer names the computer, sees the
receiver listed, connects, casts, sees the cast panel and stops. Checked by the windows (read with
tesseract) and by what the emulated receiver recorded; the launcher cleans everything up."""

import os
import re
import signal
import subprocess
import types

import harness
import session_mc
from session_mc import PANEL_STOP, frames, lines, rtsp_methods

NAME_PROMPT_SIZE, NAME_FIELD, NAME_CONFIRM = (380, 300), (190, 172), (262, 253)


def test_newcomer_casts_to_a_master_control_receiver_through_scripts_run(e2e_ready, artifacts, vorlix_binary):
    build = os.path.join(artifacts, "build")
    os.makedirs(os.path.join(build, "bin"))
    os.symlink(vorlix_binary, os.path.join(build, "bin", "vorlix"))
    launcher = os.path.join(harness.SOURCE_DIR, "scripts", "lib", "run_demo.py")
    err_path = os.path.join(artifacts, "run.err")
    err = open(err_path, "w")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PULSE_SERVER")}
    run = subprocess.Popen([harness.SYSTEM_PYTHON, launcher, build, "--private-display", "--master-control"],
                           stdout=subprocess.DEVNULL, stderr=err, env=env)

    def said():
        with open(err_path) as f:
            return f.read()

    try:
        harness.wait_until(lambda: run.poll() is not None or "the application runs at" in said(), timeout=60,
                           what="the launcher starting the application")
        assert run.poll() is None, said()
        text = said()
        assert "master-control channel (cast mode 1)" in text
        tag = re.search(r"network namespaces vxs-(\S+) \(application\)", text).group(1)
        display = re.search(r"private X server on (:\d+)", text).group(1)
        app = session_mc.App(run, harness.NetworkPair(tag), types.SimpleNamespace(env={"DISPLAY": display}),
                             os.path.join(build, "run", "app", "cache", "com.vorlix.VorlixPub"), artifacts,
                             kept_prefix="scripts-run-")
        emu = harness.Emulator(os.path.join(build, "run", "emulator"))

        # The first start asks for this computer's name.
        prompt = app.window_sized(NAME_PROMPT_SIZE, timeout=30)
        app.press_in(prompt, NAME_FIELD)
        app.x(["xdotool", "key", "ctrl+a"], check=True)  # the suggested name goes
        app.x(["xdotool", "type", "--delay", "50", "Newcomer"], check=True)
        app.press_in(prompt, NAME_CONFIRM)
        app.gone(NAME_PROMPT_SIZE)
        # Listed, connected.
        app.show_main()
        app.wait_text(app.main, "device-list", "Vorlix Demo Room", timeout=30)
        app.click(session_mc.LIST_ROW0_CONNECT)
        app.wait_log("<connectActionForConfirm>")
        emu.wait_for(lambda e: len(lines(e, "heartbeat")) >= 2, timeout=20, what="master-control heartbeats")
        info = next(p for _, _, p in lines(emu, "reportClientInfo"))
        assert info["clientName"] == "Newcomer"
        app.wait_text(app.main, "session-screen", "Ready to cast")
        # Cast: the panel, the stream.
        app.click(app.cast_button())
        harness.wait_until(lambda: rtsp_methods(emu).count("SETUP") >= 2, timeout=30, what="the SETUPs")
        harness.wait_until(lambda: frames(emu) >= 3, timeout=30, what="frames")
        app.wait_text(app.main, "cast-panel", "Casting")
        # Stop.
        app.click(PANEL_STOP)
        harness.wait_until(lambda: rtsp_methods(emu)[-1] == "TEARDOWN", timeout=15, what="the TEARDOWN")
        app.wait_text(app.main, "session-screen-after-stop", "Ready to cast")
    finally:
        if run.poll() is None:
            run.send_signal(signal.SIGINT)
        run.wait(60)
        err.close()
    assert "namespaces removed" in said()
    assert "vxs-" + tag not in subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout
