#!/usr/bin/python3
"""Starts the built application in a private network namespace next to a receiver
emulator in a second one, under the user's X display or a private Xvfb, with the
user's PulseAudio or a private one. Everything it starts is stopped on exit.

Usage: run_demo.py BUILD_DIR [--private-display] [--master-control] [-- emulator options...]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests", "e2e"))

import harness  # noqa: E402


MASTER_CONTROL_BIT = 0x100000
MASTER_CONTROL_FEATURE = "0x100100"  # bit 20 and the receiver (not TV) bit 8


def emulator_option(args, name, default):
    """The last value given for an emulator option."""
    found = default
    for i, arg in enumerate(args):
        if arg == name and i + 1 < len(args):
            found = args[i + 1]
        elif arg.startswith(name + "="):
            found = arg.split("=", 1)[1]
    return found


def emulator_feature(args):
    try:
        return int(emulator_option(args, "--feature", "0x100"), 0)
    except ValueError:
        return 0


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
    p.add_argument("--master-control", action="store_true",
                   help="a receiver with the master-control and direct-cast channels (feature bit 20)")
    p.add_argument("--fresh", action="store_true",
                   help="start afresh: forget the settings and history that earlier runs kept")
    own, extra = (argv[: argv.index("--")], argv[argv.index("--") + 1 :]) if "--" in argv else (argv, [])
    a = p.parse_args(own)

    problem = harness.missing_prerequisites(("ip", "Xvfb", "pulseaudio", "pactl"))
    if problem:
        say(problem)
        return 2
    binary = os.path.join(a.build_dir, "bin", "vorlix")
    state = os.path.join(a.build_dir, "run")
    # The application's own folders (settings, history, log) outlive a run unless --fresh.
    if a.fresh:
        shutil.rmtree(state, ignore_errors=True)
    elif os.path.isdir(state):
        for entry in os.listdir(state):
            if entry != "app":
                path = os.path.join(state, entry)
                shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)
    os.makedirs(state, exist_ok=True)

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
        identity = ["--name", "Vorlix Demo Room"]
        if a.master_control:
            identity += ["--feature", MASTER_CONTROL_FEATURE]  # a --feature after -- still wins
        emulator = harness.Emulator(os.path.join(state, "emulator"), args=identity + extra, netns=pair,
                                    ns=pair.receiver)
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
        if emulator_feature(identity + extra) & MASTER_CONTROL_BIT:
            # The control socket is root's: a user who came through sudo needs it again.
            ctl = "%sPYTHONPATH=tools python3 -m receiver_emulator.ctl %s" % (
                "sudo " if os.environ.get("SUDO_USER") else "", emulator.state_dir)
            say("the receiver has the master-control channel (cast mode %s); act as the receiver with:"
                % emulator_option(identity + extra, "--mastercontrol-cast-mode", "1"))
            say("  %s mastercontrol push kind=inviteCast value=Teacher   (invite this computer to cast)" % ctl)
            say("  %s mastercontrol set cast_mode=2                     (casting needs approval)" % ctl)
            say("  %s mastercontrol push kind=replyCastRequest value=1  (grant the request)" % ctl)
            say("  %s directcast command command=768                    (start the cast; 769 stops it)" % ctl)
        say("the application runs at %s with its own settings and log under %s; close it or press Ctrl-C to stop"
            % (pair.sender_ip, os.path.join(state, "app")))
        console = os.path.join(state, "app", "console.log")
        say("its console output goes to %s" % console)
        with open(console, "a") as out:
            app = pair.popen_sender([binary], env=env, stdout=out, stderr=subprocess.STDOUT)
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
