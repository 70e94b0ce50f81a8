"""Driving the running application under the harness's X server like a person: windows found by
xdotool and xwininfo, clicks at layout positions, typed text, and waits for its log lines."""

import os
import time

import harness

BUNDLE = "com.vorlix.VorlixPub"
CONTENT_HEIGHT = 620  # the main window's content; the menu bar sits above it
START_LINE = "*" * 94  # the line the application logs first at each start
NO_SYSTEM_BUS = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vorlix-system-bus"}


class AppDriver:
    """One running application (proc may be None to read an earlier run's log)."""

    def __init__(self, proc, netns, xserver, log_dir):
        self.proc, self.netns, self.xserver, self.log_dir = proc, netns, xserver, log_dir

    def x(self, argv, check=False):
        return self.netns.run_sender(argv, env=dict(os.environ, **self.xserver.env), timeout=30, check=check)

    def log(self):
        text = ""
        if os.path.isdir(self.log_dir):
            for name in sorted(os.listdir(self.log_dir)):
                if name.endswith(".log"):
                    with open(os.path.join(self.log_dir, name), errors="replace") as f:
                        text += f.read()
        return text

    def wait_log(self, needle, timeout=20):
        harness.wait_until(lambda: self.proc.poll() is not None or needle in self.log(), timeout=timeout,
                           what="%r in the application's log" % needle)
        assert self.proc.poll() is None, "the application exited"

    def geometry(self, wid):
        """(width, height, x, y) of a window, or None once it is gone."""
        info = {}
        for line in self.x(["xwininfo", "-id", wid]).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        try:
            return (int(info["Width"]), int(info["Height"]), int(info["Absolute upper-left X"]),
                    int(info["Absolute upper-left Y"]))
        except (KeyError, ValueError):
            return None

    def windows(self):
        """{window id: (width, height, x, y)} of every mapped window of the application."""
        found = {}
        result = self.x(["xdotool", "search", "--onlyvisible", "--class", "vorlix"])
        for wid in result.stdout.split():
            geo = self.geometry(wid)
            if geo:
                found[wid] = geo
        return found

    def main_window(self):
        return harness.wait_until(
            lambda: next((w for w, g in self.windows().items() if g[0] == 400 and g[1] >= CONTENT_HEIGHT), None),
            timeout=20, what="the main window")

    def is_viewable(self, wid):
        return "IsViewable" in self.x(["xwininfo", "-id", wid]).stdout

    def press(self, wid, x, y):
        """Moves the pointer to a point of the window and clicks the left button there."""
        self.x(["xdotool", "mousemove", "--window", wid, str(x), str(y)], check=True)
        time.sleep(0.1)
        self.x(["xdotool", "click", "1"], check=True)
        time.sleep(0.3)


def store_device_name(app_env, name="Room PC"):
    """A stored device name, so the application starts without its name prompt."""
    defaults = os.path.join(app_env["XDG_CONFIG_HOME"], BUNDLE, BUNDLE + ".ini")
    os.makedirs(os.path.dirname(defaults), exist_ok=True)
    with open(defaults, "w") as f:
        f.write("[General]\nVorlixMacClientName=%s\nVorlixClientFirstTimeInstall=notFirstTimeInstall\n" % name)


def launch(launch_app, make_app):
    """Starts the application without NetworkManager (the veth's own state is the network) and
    waits for this start's first log line; make_app(proc) wraps the process."""
    earlier = make_app(None).log().count(START_LINE)
    proc = launch_app(env=dict(NO_SYSTEM_BUS))
    app = make_app(proc)
    harness.wait_until(lambda: proc.poll() is not None or app.log().count(START_LINE) > earlier, timeout=30,
                       what="the start line in the log")
    assert proc.poll() is None, "the application exited early"
    return app
