#!/usr/bin/python3
"""Starts the built application in a private network namespace next to a receiver
emulator in a second one, under the user's X display or a private Xvfb, with the
user's PulseAudio or a private one. Everything it starts is stopped on exit.

Usage: run_demo.py BUILD_DIR [--private-display] [-- emulator options...]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests", "e2e"))

import harness  # noqa: E402


def say(text):
    sys.stderr.write("run: %s\n" % text)
    sys.stderr.flush()


def local_display(pair):
    """The user's display when one is set and reachable from inside the namespace."""
    display = os.environ.get("DISPLAY", "")
    if not display.startswith(":") and not display.startswith("unix:"):
        return None  # a TCP display (ssh forwarding) is not reachable from the namespace
    env = {"DISPLAY": display}
    if os.environ.get("XAUTHORITY"):
        env["XAUTHORITY"] = os.environ["XAUTHORITY"]
    probe = pair.run_sender(["xdpyinfo"], env=dict(os.environ, **env), timeout=10)
    return env if probe.returncode == 0 else None


def user_pulse():
    if shutil.which("pactl") is None:
        return None
    result = subprocess.run(["pactl", "info"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        return None
    env = {}
    for key in ("PULSE_SERVER", "PULSE_COOKIE", "XDG_RUNTIME_DIR"):
        if os.environ.get(key):
            env[key] = os.environ[key]
    sinks = subprocess.run(["pactl", "list", "short", "sinks"], stdout=subprocess.PIPE, text=True).stdout
    if "VorlixAudio" not in sinks:
        say('your sound server has no "VorlixAudio" output: packaging/audio/vorlix-audio-sink.sh install adds it')
    return env


def main(argv):
    p = argparse.ArgumentParser(prog="scripts/run")
    p.add_argument("build_dir")
    p.add_argument("--private-display", action="store_true", help="always use a private Xvfb")
    own, extra = (argv[: argv.index("--")], argv[argv.index("--") + 1 :]) if "--" in argv else (argv, [])
    a = p.parse_args(own)

    problem = harness.missing_prerequisites(("ip", "Xvfb", "pulseaudio", "pactl"))
    if problem:
        say(problem)
        return 2
    binary = os.path.join(a.build_dir, "bin", "vorlix")
    state = os.path.join(a.build_dir, "run")
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)

    def stop_on_signal(signum, _frame):
        raise KeyboardInterrupt(signum)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop_on_signal)

    pair = harness.NetworkPair()
    services = []
    app = None
    try:
        pair.create()
        say("network namespaces %s (application) and %s (receiver)" % (pair.sender, pair.receiver))
        emulator = harness.Emulator(os.path.join(state, "emulator"),
                                    args=["--name", "Vorlix Demo Room"] + extra, netns=pair, ns=pair.receiver)
        services.append(emulator.start())

        display_env = None if a.private_display else local_display(pair)
        if display_env is None:
            x = harness.XServer(width=2560, height=1600, window_manager=True, netns=pair, ns=pair.sender,
                                log_dir=state).start()
            services.append(x)
            display_env = x.env
            if shutil.which("trayer"):
                pair.popen_sender(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request"],
                                  env=dict(os.environ, **display_env), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            say("private X server on %s (look at it with: DISPLAY=%s xwd -root | convert xwd:- shot.png)"
                % (x.display, x.display))
        else:
            say("using your display %s" % display_env["DISPLAY"])

        pulse_env = user_pulse()
        if pulse_env is None:
            pulse = harness.PulseServer(base_dir=os.path.join(state, "pulse")).start()
            services.append(pulse)
            pulse_env = pulse.env
            say('private PulseAudio with the "VorlixAudio" and "speakers" outputs')
        else:
            say("using your sound server")

        env = dict(os.environ)
        env.update(harness.private_folders(os.path.join(state, "app")))
        env.update(display_env)
        env.update(pulse_env)
        env["QT_QPA_PLATFORM"] = "xcb"
        env.pop("WAYLAND_DISPLAY", None)
        say("receiver emulator \"Vorlix Demo Room\" at %s (state and transcripts in %s)"
            % (pair.receiver_ip, emulator.state_dir))
        say("the application runs at %s with its own settings and log under %s; close it or press Ctrl-C to stop"
            % (pair.sender_ip, os.path.join(state, "app")))
        app = pair.popen_sender([binary], env=env)
        status = app.wait()
        say("the application ended with status %d" % status)
        return status
    except KeyboardInterrupt:
        return 0
    except harness.HarnessError as e:
        say(str(e))
        return 1
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        harness.stop_process(app)
        for service in reversed(services):
            service.stop()
        pair.destroy()
        say("stopped; namespaces removed")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
