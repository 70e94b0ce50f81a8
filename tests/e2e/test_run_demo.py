"""scripts/run's launcher: with a stand-in for the application it must give it a
display, a sound server and the emulated receiver, and clean everything up."""

import json
import os
import re
import subprocess
import textwrap

import harness

# The stand-in checks what the real application needs, then ends.
STAND_IN = textwrap.dedent(
    """\
    #!/bin/sh
    xdpyinfo >/dev/null 2>&1 && echo display-ok
    pactl list short sinks | grep -q VorlixAudio && echo sound-ok
    ping -c 1 -W 2 10.77.0.2 >/dev/null 2>&1 && echo receiver-ok
    case "$HOME" in "$1"*) echo private-home-ok ;; esac
    ip -o link | grep -c . | sed 's/^/links-/'
    """
)


def test_launcher_provides_display_sound_receiver_and_cleans_up(e2e_ready, artifacts):
    build = os.path.join(artifacts, "build")
    os.makedirs(os.path.join(build, "bin"))
    binary = os.path.join(build, "bin", "vorlix")
    with open(binary, "w") as f:
        f.write(STAND_IN.replace('"$1"', '"%s"' % os.path.join(build, "run")))
    os.chmod(binary, 0o755)
    launcher = os.path.join(harness.SOURCE_DIR, "scripts", "lib", "run_demo.py")
    result = subprocess.run([harness.SYSTEM_PYTHON, launcher, build, "--private-display", "--", "--feature", "0x140"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split()
    assert ["display-ok", "sound-ok", "receiver-ok", "private-home-ok", "links-2"] == lines, result.stderr
    assert "namespaces removed" in result.stderr
    made = re.search(r"network namespaces (\S+) \(application\) and (\S+) \(receiver\)", result.stderr).groups()
    remaining = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout.split()
    assert not set(made) & set(remaining)
    with open(os.path.join(build, "run", "emulator", "status.json")) as f:
        settings = json.load(f)["settings"]
    assert settings["name"] == "Vorlix Demo Room"
    assert settings["feature"] == 0x140  # options after -- reach the emulator
