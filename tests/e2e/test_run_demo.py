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
    # The application's console output goes to its log file, not to the terminal.
    assert result.stdout == ""
    with open(os.path.join(build, "run", "app", "console.log")) as f:
        lines = f.read().split()
    assert ["display-ok", "sound-ok", "receiver-ok", "private-home-ok", "links-2"] == lines, result.stderr
    assert "namespaces removed" in result.stderr
    made = re.search(r"network namespaces (\S+) \(application\) and (\S+) \(receiver\)", result.stderr).groups()
    remaining = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout.split()
    assert not set(made) & set(remaining)
    with open(os.path.join(build, "run", "emulator", "status.json")) as f:
        settings = json.load(f)["settings"]
    assert settings["name"] == "Vorlix Demo Room"
    assert settings["feature"] == 0x140  # options after -- reach the emulator


# The stand-in speaks to the receiver's master-control channel and reads the cast mode it reports.
MASTER_CONTROL_STAND_IN = textwrap.dedent(
    """\
    #!/bin/sh
    /usr/bin/python3 - <<'EOF'
    import json, socket
    c = socket.create_connection(("10.77.0.2", 57395), timeout=5)
    c.sendall(b'{  "heartbeat" : 0}\\n')
    print("cast-mode-%d" % json.loads(c.makefile().readline())["castMode"])
    socket.create_connection(("10.77.0.2", 51060), timeout=5)
    print("direct-cast-ok")
    EOF
    """
)


def test_launcher_offers_a_master_control_receiver_and_says_how_to_act_as_it(e2e_ready, artifacts):
    build = os.path.join(artifacts, "build")
    os.makedirs(os.path.join(build, "bin"))
    binary = os.path.join(build, "bin", "vorlix")
    with open(binary, "w") as f:
        f.write(MASTER_CONTROL_STAND_IN)
    os.chmod(binary, 0o755)
    launcher = os.path.join(harness.SOURCE_DIR, "scripts", "lib", "run_demo.py")
    result = subprocess.run([harness.SYSTEM_PYTHON, launcher, build, "--private-display", "--master-control", "--",
                             "--mastercontrol-cast-mode", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    with open(os.path.join(build, "run", "app", "console.log")) as f:
        assert f.read().split() == ["cast-mode-2", "direct-cast-ok"], result.stderr
    with open(os.path.join(build, "run", "emulator", "status.json")) as f:
        assert json.load(f)["settings"]["feature"] == 0x100100
    assert "master-control channel (cast mode 2)" in result.stderr
    hint = re.search(r"run:   (.*receiver_emulator\.ctl \S+) mastercontrol push kind=inviteCast", result.stderr)
    assert hint, result.stderr


# The stand-in counts its starts in its settings folder.
COUNTING_STAND_IN = textwrap.dedent(
    """\
    #!/bin/sh
    n=$(cat "$XDG_CONFIG_HOME/starts" 2>/dev/null || echo 0)
    n=$((n + 1))
    echo $n >"$XDG_CONFIG_HOME/starts"
    echo "start-$n"
    """
)


def test_launcher_keeps_the_settings_between_runs_unless_fresh(e2e_ready, artifacts):
    build = os.path.join(artifacts, "build")
    os.makedirs(os.path.join(build, "bin"))
    binary = os.path.join(build, "bin", "vorlix")
    with open(binary, "w") as f:
        f.write(COUNTING_STAND_IN)
    os.chmod(binary, 0o755)
    launcher = os.path.join(harness.SOURCE_DIR, "scripts", "lib", "run_demo.py")
    for options, expected in (([], "start-1"), ([], "start-2"), (["--fresh"], "start-1")):
        result = subprocess.run([harness.SYSTEM_PYTHON, launcher, build, "--private-display"] + options,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        with open(os.path.join(build, "run", "app", "console.log")) as f:
            assert f.read().split()[-1] == expected, options
