# ctest-labels: discovery
"""Auto-connect at start-up: a lone receiver whose address ends in .1 is connected at the first
discovery reply, unless this is the first launch after installation. The receiver takes .1 here."""

import os
import time

import pytest

import harness
from test_discovery_app import App, BUNDLE, control_commands, accepted, wait_commands

pytestmark = pytest.mark.xserver(window_manager=True)


@pytest.fixture
def netns(e2e_ready):
    pair = harness.NetworkPair()
    pair.sender_ip, pair.receiver_ip = "10.77.0.9", "10.77.0.1"
    pair.create()
    try:
        yield pair
    finally:
        pair.destroy()


# A first launch has no stored name: the device-name window is open and the start keys say
# "isFirstTimeInstall" until it is answered.
@pytest.mark.parametrize("stored,connects", [
    ("VorlixMacClientName=Room PC\nVorlixClientFirstTimeInstall=notFirstTimeInstall\n", True),
    ("", False)], ids=["later-launch", "first-launch"])
def test_lone_dot_one_receiver(launch_app, netns, xserver, app_env, app_log_dir, artifacts, emulator, stored,
                               connects):
    defaults = os.path.join(app_env["XDG_CONFIG_HOME"], BUNDLE, BUNDLE + ".ini")
    os.makedirs(os.path.dirname(defaults), exist_ok=True)
    with open(defaults, "w") as f:
        f.write("[General]\n" + stored)
    emu = emulator("--name", "Gateway Room", "--feature", "0x100")
    proc = launch_app(env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vorlix-system-bus"})
    app = App(proc, netns, xserver, app_env, app_log_dir, artifacts)
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=30)
    if connects:
        wait_commands(emu, [["auth"]])
        app.wait_log("<connectActionForConfirm>")
    else:
        time.sleep(3.0)
        assert control_commands(emu) == []
        assert not accepted(app)
