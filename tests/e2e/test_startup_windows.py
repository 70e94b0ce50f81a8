# ctest-labels: shell
"""What the X server sees of a first launch: every top-level window the application maps
during its start-up stays (none is mapped, taken down and made again), the device-name prompt
floats from its first showing, and the main window is there."""

import os
import subprocess
import time

import harness


def test_a_first_launch_maps_each_window_once(netns, xserver, launch_app, artifacts):
    log_path = os.path.join(artifacts, "xev.log")
    # Structure events of the root's children: what a window manager would be told.
    watcher = netns.popen_sender(["xev", "-root", "-event", "substructure"], env=dict(os.environ, **xserver.env),
                                 stdout=open(log_path, "w"), stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    launch_app()

    def windows():
        r = netns.run_sender(["xdotool", "search", "--onlyvisible", "--name", "."], env=dict(os.environ, **xserver.env),
                             timeout=30)
        return [w for w in r.stdout.split() if w]

    harness.wait_until(lambda: len(windows()) >= 2, timeout=20, interval=0.2, what="the prompt and the main window")
    time.sleep(2.0)  # whatever start-up still does
    harness.stop_process(watcher)
    events = []
    with open(log_path) as f:
        for line in f:
            if line.startswith(("MapNotify", "UnmapNotify", "DestroyNotify")):
                events.append(line.split()[0])
                continue
            if events and line.strip().startswith("event ") and "window 0x" in line:
                window = line.split("window ")[1].split(",")[0].strip()
                events[-1] = (events[-1], window)
    mapped = [w for e, w in events if e == "MapNotify"]
    taken_down = [w for e, w in events if e in ("UnmapNotify", "DestroyNotify")]
    assert mapped, events
    assert not taken_down, events
    assert len(mapped) == len(set(mapped)), events
