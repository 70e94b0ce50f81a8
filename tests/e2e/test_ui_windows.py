# ctest-labels: shell
"""The windows as a person meets them, under Xvfb with openbox (a window manager without a
taskbar, so a miniaturised window has no other way back): the real application in the sender
namespace, driven with xdotool and checked from the X window tree and screenshots."""
import time

import pytest

import app_driver
import harness

pytestmark = pytest.mark.xserver(window_manager=True)


class App(app_driver.AppDriver):
    def wm_state(self, wid):
        """"Normal" or "Iconic" from the window's WM_STATE, as the window manager keeps it."""
        out = self.x(["xprop", "-id", wid, "WM_STATE"]).stdout
        for line in out.splitlines():
            if "window state:" in line:
                return line.split(":", 1)[1].strip()
        return None


@pytest.fixture
def start_app(launch_app, netns, xserver, app_env, app_log_dir):
    def start():
        app_driver.store_device_name(app_env)
        return app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_log_dir))
    return start


def test_reopen_brings_a_miniaturised_main_window_back(start_app, launch_app):
    app = start_app()
    main = app.main_window()
    app.x(["xdotool", "windowminimize", "--sync", main], check=True)
    harness.wait_until(lambda: app.wm_state(main) == "Iconic", timeout=10, what="the main window iconic")
    assert not app.is_viewable(main)
    # A second start hands "reopen" over: the same path as Show in the menus.
    second = launch_app(env=dict(app_driver.NO_SYSTEM_BUS))
    assert second.wait(timeout=20) == 0
    app.wait_log("reopen requested by another copy")
    harness.wait_until(lambda: app.is_viewable(main) and app.wm_state(main) == "Normal", timeout=10,
                       what="the main window restored on reopen")
