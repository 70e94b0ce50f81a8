# ctest-labels: foundation
"""The application's own socket layer across the harness's namespaces: a UDP broadcast
with the reply's sender address, and a TCP exchange with the emulator's control port."""

import pytest

import harness

PROBE = bytes.fromhex("00000000" "00000000" "00000000" "0000000e" "00000000") + b"FindQuarnelix:" + bytes(16)


@pytest.fixture
def net_probe():
    return harness.built_binary("vorlix_net_probe")


def test_udp_broadcast_gets_the_reply_with_its_sender(netns, emulator, net_probe):
    emulator("--name", "Room 2", "--feature", "0x300")
    result = netns.run_sender([net_probe, "udp", "255.255.255.255", "48689", PROBE.hex()],
                              env={"QT_QPA_PLATFORM": "offscreen"}, timeout=20)
    assert result.returncode == 0, result.stderr
    host, port, reply = result.stdout.split()
    assert (host, port) == (netns.receiver_ip, "48689")
    assert bytes.fromhex(reply).decode().split(":")[1:3] == ["Room 2", "8121"]


def test_tcp_exchange_with_the_control_port(netns, emulator, net_probe):
    emu = emulator(config={"control": {"answers": {"auth": "ok\r\n"}}})
    result = netns.run_sender([net_probe, "tcp", netns.receiver_ip, "8121", r"auth\r\nsdcard 1 x\r\n\r\n",
                               r"getServerInfo\r\n1\r\n\r\n"], env={"QT_QPA_PLATFORM": "offscreen"}, timeout=20)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "connected %s 8121" % netns.receiver_ip
    assert lines[1] == "0 " + b"ok\r\n".hex()
    assert lines[2] == "1 " + b'{"name":"Emulated Room","feature":"100"}\r\n'.hex()
    assert lines[3] == "disconnected none"
    conn = emu.wait_for(lambda e: [c for c in e.connections("control") if c["closed"]], what="closed connection")[0]
    assert emu.transcript(conn) == b"auth\r\nsdcard 1 x\r\n\r\ngetServerInfo\r\n1\r\n\r\n"
