# ctest-labels: toolbox
"""The network state without NetworkManager, inside the harness's sender namespace: the
veth interface with its IPv4 address counts as connected and names the network; with the
interface down nothing does. The probe only reads interface state; it sends nothing."""

import os
import tempfile

import pytest

import harness


@pytest.fixture
def probe():
    return harness.built_binary("vorlix_toolbox_probe")


def run_probe(netns, probe):
    home = tempfile.mkdtemp(prefix="vorlix-probe-")
    env = {
        "QT_QPA_PLATFORM": "offscreen",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": home,
        # No NetworkManager reachable: the interfaces decide.
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vorlix-system-bus",
    }
    result = netns.run_sender([probe], env=env, timeout=30)
    assert result.returncode == 0, result.stderr
    return dict(line.split(" ", 1) for line in result.stdout.splitlines())


def test_fallback_names_the_up_interface(netns, probe):
    facts = run_probe(netns, probe)
    assert facts["nm"] == "0"
    assert facts["wifi"] == "1 %s %s" % (netns.sender_if, netns.sender_if)
    assert facts["ssid"] == netns.sender_if
    assert facts["ip"] == netns.sender_ip
    assert facts["mac"] == "-"  # a veth has no device behind it


def test_interface_down_means_not_connected(netns, probe):
    down = netns.run_sender(["ip", "link", "set", netns.sender_if, "down"])
    assert down.returncode == 0, down.stderr
    facts = run_probe(netns, probe)
    assert facts["wifi"] == "0 - -"
    assert facts["ssid"] == "-"
    assert facts["ip"] == "-"
