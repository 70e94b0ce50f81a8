"""Helpers of the sound and reverse-control end-to-end tests: the drivers, the sound
analysis and the X event log of a small X client (xev)."""

import json
import math
import re
import struct
import subprocess
import time

import harness


def binary(name):
    return harness.built_binary(name)


def sine_wav(path, seconds, hz=1000):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(seconds), "sine",
                    str(hz), "vol", "0.5"], check=True, timeout=60)
    return path


def ffprobe_audio(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    streams = json.loads(out.stdout)["streams"]
    assert len(streams) == 1
    return streams[0]


def decode_mono(path):
    """The file's sound as mono 16-bit samples at 44100 Hz, decoded by ffmpeg."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "44100", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert out.returncode == 0 and not out.stderr.strip(), out.stderr.decode(errors="replace")
    return struct.unpack("<%dh" % (len(out.stdout) // 2), out.stdout[: len(out.stdout) // 2 * 2])


def _power(samples, hz, rate):
    w = 2 * math.pi * hz / rate
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2


def main_frequency(samples, rate=44100):
    """The strongest frequency of the loudest second: a coarse scan of 50..8000 Hz, then 0.5 Hz steps
    around the peak. The loudest second, not the middle one: on a slow run the recording holds long
    stretches of silence (a pause, or the time after the tone ended)."""
    if len(samples) < rate:
        raise AssertionError("less than a second of sound (%d samples)" % len(samples))
    starts = range(0, len(samples) - rate + 1, rate // 2)
    start = max(starts, key=lambda s: sum(x * x for x in samples[s : s + rate : 8]))
    window = samples[start : start + rate]
    coarse = window[:8192]
    best = max(range(50, 8001, 25), key=lambda hz: _power(coarse, hz, rate))
    fine = [best - 30 + 0.5 * i for i in range(121)]
    return max(fine, key=lambda hz: _power(window, hz, rate))


class XEventLog:
    """xev on a window covering the whole screen: the pointer, button and key events it sees.
    X clients run in the sender namespace, where the X server's own socket is."""

    def __init__(self, netns, env, path, width, height):
        self.path = path
        self.log = open(path, "w")
        self.proc = netns.popen_sender(["xev", "-geometry", "%dx%d+0+0" % (width, height), "-event", "button",
                                        "-event", "keyboard"], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        harness.wait_until(lambda: "Outer window" in self.text(), timeout=10, what="xev")
        time.sleep(0.3)

    def text(self):
        with open(self.path, errors="replace") as f:
            return f.read()

    def events(self):
        """[(kind, root_x, root_y, detail)] with detail the button number or "keycode (keysym)"."""
        found = []
        for block in self.text().split("\n\n"):
            m = re.match(r"\s*(ButtonPress|ButtonRelease|KeyPress|KeyRelease) event", block)
            if not m:
                continue
            root = re.search(r"root:\((-?\d+),(-?\d+)\)", block)
            if m.group(1).startswith("Button"):
                detail = int(re.search(r"button (\d+)", block).group(1))
            else:
                k = re.search(r"keycode (\d+) \(keysym (0x[0-9a-f]+), ([^)]*)\)", block)
                detail = (int(k.group(1)), k.group(3))
            found.append((m.group(1), int(root.group(1)), int(root.group(2)), detail))
        return found

    def wait_for(self, predicate, what):
        return harness.wait_until(lambda: predicate(self.events()), timeout=10, what=what)

    def stop(self):
        harness.stop_process(self.proc)
        self.log.close()


def pointer(netns, env):
    out = netns.run_sender(["xdotool", "getmouselocation"], env=env, timeout=10)
    m = re.search(r"x:(-?\d+) y:(-?\d+)", out.stdout)
    assert m, "xdotool on %s: %s %s" % (env.get("DISPLAY"), out.stdout, out.stderr)
    return int(m.group(1)), int(m.group(2))
