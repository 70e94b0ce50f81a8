"""What the end-to-end tests of a master-control receiver share: the application driven like a
person (clicks at layout positions, windows found in the X window tree, texts read off screenshots
with tesseract), the receiver emulator's channel records, and the receiver vanishing from the
network and coming back."""

import os
import re
import shutil
import subprocess
import time

import app_driver
import harness
from app_driver import CONTENT_HEIGHT

MASTER_CONTROL_RECEIVER = "0x100100"  # bit 20: the master-control channel
LIST_ROW0_CONNECT = (346, 208)
SESSION_DISCONNECT = (200, 520)
# The cast panel (its layout file): pause, stop, full screen, disconnect.
PANEL_PAUSE = (125, 400)
PANEL_STOP = (275, 400)
PANEL_FULL_SCREEN = (80, 520)
PANEL_DISCONNECT = (200, 520)
# The message window (one button) and the request window (two), by their layout files.
MESSAGE_SIZE, MESSAGE_BUTTON = (360, 180), (180, 140)
REQUEST_SIZE, REQUEST_REFUSE, REQUEST_ACCEPT = (360, 190), (108, 152), (252, 152)

KEPT = os.path.join(os.environ.get("VORLIX_BINARY_DIR", os.path.join(harness.SOURCE_DIR, "build")), "artifacts")


def ocr(path):
    """The text a person reads in an image (tesseract on a grey, three times larger copy)."""
    big = path + ".ocr.png"
    subprocess.run(["convert", path, "-resize", "300%", "-colorspace", "Gray", big], check=True, timeout=60)
    out = subprocess.run(["tesseract", big, "-", "--psm", "6"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, timeout=60)
    return " ".join(out.stdout.split())


def pixels(path):
    """(width, height, rows of (r, g, b)) of an image, read through ImageMagick."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE, check=True,
                          timeout=60).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(header.group(1)), int(header.group(2))
    body = data[header.end():]
    rows = [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]
    return width, height, rows


def filled_box(path, top, bottom, min_width=60, min_height=20):
    """The bounding box (x0, y0, x1, y1) of the tallest filled coloured area between two rows (a
    filled button, not an outlined one or coloured text), or None."""
    width, height, rows = pixels(path)
    runs, run = [], []
    for y in range(max(0, top), min(height, bottom)):
        xs = [x for x, (r, g, b) in enumerate(rows[y]) if max(r, g, b) - min(r, g, b) > 80]
        if len(xs) >= min_width:
            run.append((y, xs))
        elif run:
            runs.append(run)
            run = []
    if run:
        runs.append(run)
    runs = [r for r in runs if len(r) >= min_height]
    if not runs:
        return None
    tallest = max(runs, key=len)
    return (min(min(xs) for _, xs in tallest), tallest[0][0], max(max(xs) for _, xs in tallest), tallest[-1][0])


class App(app_driver.AppDriver):
    def __init__(self, proc, netns, xserver, log_dir, artifacts, kept_prefix="session-mastercontrol-"):
        super().__init__(proc, netns, xserver, log_dir)
        self.artifacts = artifacts
        self.kept_prefix = kept_prefix
        self._main = None

    @property
    def main(self):
        if self._main is None:
            self._main = self.main_window()
        return self._main

    def offset(self):
        return self.geometry(self.main)[1] - CONTENT_HEIGHT

    def show_main(self):
        self.x(["xdotool", "windowactivate", "--sync", self.main])
        harness.wait_until(lambda: self.is_viewable(self.main), timeout=15, what="the main window on screen")
        time.sleep(0.3)

    def click(self, pos):
        """Brings the main window back (a cast miniaturises it), then clicks a point of its content."""
        self.show_main()
        self.press(self.main, pos[0], pos[1] + self.offset())

    def shot(self, wid, name):
        """A screenshot of one window, in this test's artifacts and kept in build/artifacts."""
        path = os.path.join(self.artifacts, name + ".png")
        if wid == self._main and not self.is_viewable(wid):
            self.show_main()  # a cast miniaturises it: a person brings it back to look
        harness.wait_until(lambda: self._import(wid, path), timeout=45, what="a screenshot of %s" % name)
        os.makedirs(KEPT, exist_ok=True)
        shutil.copy(path, os.path.join(KEPT, self.kept_prefix + name + ".png"))
        return path

    def _import(self, wid, path):
        try:
            return self.netns.run_sender(["import", "-window", wid, path], env=dict(os.environ, **self.xserver.env),
                                         timeout=15).returncode == 0
        except subprocess.TimeoutExpired:  # a window that went away meanwhile
            return False

    def read(self, wid, name):
        return ocr(self.shot(wid, name))

    def read_region(self, wid, name, box):
        """The text of one part (x0, y0, x1, y1 in content coordinates) of a window."""
        path = self.shot(wid, name)
        x0, y0, x1, y1 = box
        part = path[:-4] + "-part.png"
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0 + self.offset()),
                        "+repage", part], check=True, timeout=60)
        return ocr(part)

    def wait_shown(self, wid, name, timeout=20):
        """The text of a window once it shows any (its first paint can come late)."""
        return harness.wait_until(lambda: self.read(wid, name), timeout=timeout, interval=0.5,
                                  what="text in %s" % name)

    def wait_changed(self, wid, name, before, timeout=20):
        """The text of a window once it differs from what it showed before (and is not empty)."""
        return harness.wait_until(lambda: (lambda t: t if t and t != before else None)(self.read(wid, name)),
                                  timeout=timeout, interval=0.5, what="%s to change from %r" % (name, before))

    def painted_shot(self, wid, name, timeout=20):
        """A screenshot of a window once it is painted (more than a few colours: text is drawn with
        many), without reading it: for windows that wait only so long for an answer."""
        def painted():
            path = self.shot(wid, name)
            colours = subprocess.run(["convert", path, "-format", "%k", "info:"], stdout=subprocess.PIPE,
                                     text=True, timeout=60).stdout.strip()
            return path if colours.isdigit() and int(colours) > 16 else None

        return harness.wait_until(painted, timeout=timeout, interval=0.2, what="%s painted" % name)

    def wait_text(self, wid, name, needle, timeout=20):
        """Waits until a window shows a text (the first paint can come late); returns all it shows."""
        seen = []

        def shows():
            seen.append(self.read(wid, name))
            # Spacing is where reading a screenshot errs most ("report. pdf"): compare without it.
            return needle.lower().replace(" ", "") in seen[-1].lower().replace(" ", "")

        try:
            harness.wait_until(shows, timeout=timeout, interval=0.5, what="%r in %s" % (needle, name))
        except harness.HarnessError:
            raise AssertionError("%s never showed %r; it showed %r" % (name, needle, seen[-1:]))
        return seen[-1]

    def window_sized(self, size, timeout=20):
        """The visible window of the application with that client size (waits for it)."""
        return harness.wait_until(
            lambda: next((w for w, g in self.windows().items() if (g[0], g[1]) == tuple(size)), None),
            timeout=timeout, what="a %dx%d window" % size)

    def gone(self, size, timeout=20):
        harness.wait_until(lambda: not any((g[0], g[1]) == tuple(size) for g in self.windows().values()),
                           timeout=timeout, what="the %dx%d window closed" % size)

    def other_windows(self):
        """Visible windows other than the main window: {id: geometry}."""
        return {w: g for w, g in self.windows().items() if w != self.main}

    def press_in(self, wid, pos):
        self.x(["xdotool", "windowactivate", "--sync", wid])
        time.sleep(0.2)
        self.press(wid, *pos)

    def cast_button(self):
        """The session screen's cast button, found as a person finds it: the filled button below
        the receiver's name (the receiver's client information moves it)."""
        self.show_main()
        path = self.shot(self.main, "session-screen-for-cast-button")
        box = filled_box(path, 130 + self.offset(), 500 + self.offset())
        assert box, "no cast button on the session screen"
        return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2 - self.offset()


def store_defaults(app_env, **values):
    """The stored device name plus any user defaults given, so no prompt covers the window."""
    app_driver.store_device_name(app_env)
    path = os.path.join(app_env["XDG_CONFIG_HOME"], app_driver.BUNDLE, app_driver.BUNDLE + ".ini")
    with open(path, "a") as f:
        for key, value in values.items():
            f.write("%s=%s\n" % (key, value))


def lines(emu, key=None):
    """The sender's master-control lines: [(connection, raw, parsed)]."""
    found = emu.protocol("mastercontrol", "messages", key=key)["messages"]
    return [(m["connection"], m["raw"], m["message"]) for m in found]


def sent(emu, message):
    """True once the sender has written a line equal to this object."""
    return any(parsed == message for _, _, parsed in lines(emu))


def wait_sent(emu, message, timeout=20):
    emu.wait_for(lambda e: sent(e, message), timeout=timeout, what="%s from the sender" % message)


def heartbeats(emu, since=0):
    return emu.protocol("directcast", "heartbeats", since=since)["heartbeats"]


def rtsp_methods(emu):
    return [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]


def frames(emu):
    streams = emu.status()["protocols"]["mirror"]["streams"]
    return streams[-1]["frames"] if streams else 0


def default_sink(pulse):
    return pulse.pactl("get-default-sink").stdout.strip()


def first_time(emu, protocol, event, predicate):
    """The time of the first event of a protocol that matches."""
    return next((e["time"] for e in emu.events(protocol, event) if predicate(e)), None)


class Vanish:
    """The receiver disappears from the network as a powered-off one does: its address goes (the
    sender's packets meet nobody, and nothing answers, not even a reset), then its programs are
    killed. back() gives the address back; the caller starts a new emulator first (it listens on
    every address), so that nothing meets a bare address and is refused."""

    def __init__(self, netns):
        self.netns = netns

    def __enter__(self):
        n = self.netns
        mac = n.run_receiver(["cat", "/sys/class/net/%s/address" % n.receiver_if]).stdout.strip()
        # The sender keeps the receiver's hardware address: its connects time out instead of
        # failing at once for want of an answer to ARP.
        n.run_sender(["ip", "neigh", "replace", n.receiver_ip, "lladdr", mac, "dev", n.sender_if, "nud", "permanent"],
                     check=True)
        n.run_receiver(["ip", "addr", "del", "%s/%d" % (n.receiver_ip, harness.PREFIX_LEN), "dev", n.receiver_if],
                       check=True)
        return self

    def back(self):
        n = self.netns
        n.run_receiver(["ip", "addr", "add", "%s/%d" % (n.receiver_ip, harness.PREFIX_LEN), "dev", n.receiver_if],
                       check=True)
        n.run_receiver(["ip", "route", "replace", "default", "via", n.sender_ip, "dev", n.receiver_if], check=True)

    def __exit__(self, *exc):
        return False


class TcpCapture:
    """tcpdump on the receiver's end of the veth for some TCP ports, read back with tshark: the
    order in which the sender's bytes were on the wire, whatever threads the emulator reads them on."""

    def __init__(self, netns, path, ports):
        self.netns, self.path, self.ports = netns, path, ports
        self.proc = None

    def __enter__(self):
        log_path = self.path + ".log"
        log = open(log_path, "w")
        filt = " or ".join("tcp port %d" % p for p in self.ports)
        self.proc = self.netns.popen_receiver(["tcpdump", "-i", self.netns.receiver_if, "-n", "-U", "--immediate-mode",
                                               "-w", self.path, filt], stdout=log, stderr=subprocess.STDOUT)
        harness.wait_until(lambda: self.proc.poll() is not None or "listening on" in open(log_path).read(),
                           timeout=10, what="tcpdump")
        assert self.proc.poll() is None, open(log_path).read()
        return self

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)  # SIGINT: tcpdump writes what it holds and ends
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                harness.stop_process(self.proc)

    def __exit__(self, *exc):
        self.stop()
        return False

    def payloads(self):
        """[(frame number, destination port, payload bytes)] of the packets towards the receiver."""
        self.stop()
        shown = "tcp.len > 0 && ip.dst == %s" % self.netns.receiver_ip
        result = subprocess.run(["tshark", "-r", self.path, "-Y", shown, "-T", "fields", "-e", "frame.number", "-e", "tcp.dstport", "-e", "tcp.payload",
                                 "-E", "separator=|"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=60)
        assert result.returncode == 0, result.stderr
        rows = []
        for line in result.stdout.splitlines():
            number, port, data = line.split("|")
            rows.append((int(number), int(port), bytes.fromhex(data.replace(":", ""))))
        return rows

    def first(self, port, needle):
        return next((n for n, p, data in self.payloads() if p == port and needle in data), None)
