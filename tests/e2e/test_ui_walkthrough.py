# ctest-labels: shell session
"""A newcomer's walk through the windows: start, the list, connect, the session screen, cast
(the window miniaturises), Show (here by a second start, the path of the menus' Show), stop.
Each step is kept as a screenshot in build/artifacts/ui/ with an index page, and checked as a
person would see it: the main window is on screen where it should be, every other window of
the application sits over it, and the session's cast button shows a title (not one flat
colour) before and after a cast."""
import html
import os
import shutil
import subprocess
import time

import pytest

import app_driver
import harness
from app_driver import CONTENT_HEIGHT

LIST_ROW0_CONNECT = (346, 208)
SESSION_CAST = (200, 322)
PANEL_STOP = (275, 400)
LONG_NAME = "Conference Room North Wing Second Floor"

pytestmark = pytest.mark.xserver(window_manager=True)


class App(app_driver.AppDriver):
    def click(self, wid, pos):
        self.x(["xdotool", "windowactivate", "--sync", wid])
        harness.wait_until(lambda: self.is_viewable(wid), timeout=10, what="the main window on screen")
        time.sleep(0.3)
        x, y = pos
        y += self.geometry(wid)[1] - CONTENT_HEIGHT
        self.press(wid, x, y)

    def wm_state(self, wid):
        for line in self.x(["xprop", "-id", wid, "WM_STATE"]).stdout.splitlines():
            if "window state:" in line:
                return line.split(":", 1)[1].strip()
        return None


def kept_folder():
    root = os.environ.get("VORLIX_BINARY_DIR", os.path.join(harness.SOURCE_DIR, "build"))
    path = os.path.join(root, "artifacts", "ui")
    os.makedirs(path, exist_ok=True)
    return path


class Steps:
    """Screenshots of the steps and the index page beside them."""

    def __init__(self, xserver, artifacts):
        self.xserver, self.artifacts, self.kept, self.done = xserver, artifacts, kept_folder(), []

    def shot(self, name, note):
        time.sleep(0.5)  # the step's repaint
        file = "%02d-%s.png" % (len(self.done) + 1, name)
        path = os.path.join(self.artifacts, file)
        assert self.xserver.screenshot(path), "screenshot of " + name
        shutil.copy(path, os.path.join(self.kept, file))
        self.done.append((file, name, note))
        self.write_index()
        return path

    def write_index(self):
        cells = "".join('<figure><img src="%s" width="640"><figcaption><b>%s</b><br>%s</figcaption></figure>\n'
                        % (html.escape(f), html.escape(n), html.escape(t)) for f, n, t in self.done)
        with open(os.path.join(self.kept, "index.html"), "w") as out:
            out.write("<!doctype html><meta charset=utf-8><title>Vorlix walk-through</title>"
                      "<style>body{display:flex;flex-wrap:wrap;gap:12px;font-family:sans-serif}"
                      "figure{margin:0}</style>\n" + cells)


def spread(image, x, y, w, h):
    """Standard deviation of a region of a screenshot (ImageMagick): 0 for one flat colour."""
    out = subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "gray",
                          "-format", "%[fx:standard_deviation]", "info:"], stdout=subprocess.PIPE, text=True, check=True)
    return float(out.stdout)


def content_point(app, main, pos):
    w, h, x, y = app.geometry(main)
    return x + pos[0], y + (h - CONTENT_HEIGHT) + pos[1]


def assert_button_readable(app, main, image, centre, what):
    x, y = content_point(app, main, centre)
    assert spread(image, x - 60, y - 14, 120, 28) > 0.05, what + " is one flat colour (no title)"


def assert_windows_over_main(app, main):
    mw, mh, mx, my = app.geometry(main)
    for wid, (w, h, x, y) in app.windows().items():
        if wid == main or w < 80 or h < 40:
            continue
        cx, cy = x + w // 2, y + h // 2
        assert mx <= cx <= mx + mw and my <= cy <= my + mh, "window %s at %d,%d is away from the main window" % (
            wid, x, y)


def test_newcomer_walk_through(launch_app, netns, xserver, app_env, app_log_dir, emulator, pulse, artifacts):
    steps = Steps(xserver, artifacts)
    emu = emulator("--name", LONG_NAME, "--feature", "0x100")
    app_driver.store_device_name(app_env)
    app = app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    steps.shot("list", "the receiver list; a long receiver name ends in an ellipsis")
    assert app.is_viewable(main)

    app.click(main, LIST_ROW0_CONNECT)
    app.wait_log("<connectActionForConfirm>")
    time.sleep(0.5)
    image = steps.shot("session", "connected: the session screen with its cast button")
    assert_button_readable(app, main, image, SESSION_CAST, "the session's cast button")
    assert_windows_over_main(app, main)

    app.click(main, SESSION_CAST)
    app.wait_log("<startMirror> change view")
    harness.wait_until(lambda: not app.is_viewable(main), timeout=15, what="the main window miniaturised")
    steps.shot("cast", "casting: the main window is miniaturised")

    second = launch_app(env=dict(app_driver.NO_SYSTEM_BUS))
    assert second.wait(timeout=20) == 0
    harness.wait_until(lambda: app.is_viewable(main) and app.wm_state(main) == "Normal", timeout=10,
                       what="the miniaturised main window back on Show")
    steps.shot("show", "Show brings the miniaturised window back: the cast panel")
    assert_windows_over_main(app, main)

    app.click(main, PANEL_STOP)
    app.wait_log("<cast_stopCastOperator> change view")
    harness.wait_until(lambda: app.is_viewable(main), timeout=10, what="the main window after the stop")
    image = steps.shot("stopped", "after the cast: the session screen again, its cast button readable")
    assert_button_readable(app, main, image, SESSION_CAST, "the cast button after a cast")
    assert emu is not None
