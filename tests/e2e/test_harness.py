# ctest-labels: discovery
"""The harness itself: a discovery broadcast from the sender namespace reaches the
emulator in the receiver namespace and its reply comes back; the private X server
and PulseAudio come up with what the application needs."""

import os
import subprocess
import textwrap

import harness

PROBE = bytes.fromhex("00000000" "00000000" "00000000" "0000000e" "00000000") + b"FindQuarnelix:" + bytes(16)

# Runs in the sender namespace: broadcasts the probe from port 48689 as the
# application does and prints what comes back.
BROADCASTER = textwrap.dedent(
    """
    import socket, sys
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 48689))
    s.settimeout(5)
    s.sendto(bytes.fromhex(sys.argv[1]), ("255.255.255.255", 48689))
    while True:
        data, sender = s.recvfrom(65536)
        if data != bytes.fromhex(sys.argv[1]):
            break
    print(sender[0], sender[1], data.hex())
    """
)


def test_broadcast_probe_reaches_the_emulator_and_its_reply_comes_back(netns, emulator):
    emu = emulator("--name", "Room 1", "--feature", "0x1A0140", "--fps", "30")
    result = netns.run_sender([harness.SYSTEM_PYTHON, "-c", BROADCASTER, PROBE.hex()], timeout=20)
    assert result.returncode == 0, result.stderr
    host, port, reply_hex = result.stdout.split()
    assert (host, port) == (netns.receiver_ip, "48689")
    fields = bytes.fromhex(reply_hex).decode("utf-8").split(":")
    assert fields[1:3] == ["Room 1", "8121"]
    assert fields[5:7] == ["1a0140", "1e"]

    probes = emu.wait_for(lambda e: e.probes(), what="the recorded probe")
    assert probes[0]["from"] == netns.sender_ip
    assert probes[0]["port"] == 48689
    assert probes[0]["hex"] == PROBE.hex()
    assert probes[0]["valid"] is True
    assert [e["to"] for e in emu.events("discovery", "reply")] == [netns.sender_ip]


def test_control_port_answers_from_its_table_and_keeps_a_transcript(netns, emulator):
    emu = emulator("--password", "1234", config={"control": {"answers": {"auth": "ok\r\n"}}})
    client = textwrap.dedent(
        """
        import socket, sys, time
        c = socket.create_connection((sys.argv[1], 8121), timeout=5)
        replies = []
        for command in (b"auth\\r\\nsdcard 1 x\\r\\n\\r\\n", b"GETPASSWORDCONFIG\\r\\nvorlix\\r\\n\\r\\n",
                        b"CHECKPASSWORD\\r\\n0000\\r\\n\\r\\n", b"CHECKPASSWORD\\r\\n1234\\r\\n\\r\\n"):
            c.sendall(command)
            replies.append(c.recv(4096).decode().strip())
        print("|".join(replies))
        """
    )
    result = netns.run_sender([harness.SYSTEM_PYTHON, "-c", client, netns.receiver_ip], timeout=20)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok|configed password|failed|success"
    conn = emu.wait_for(lambda e: [c for c in e.connections("control") if c["closed"]], what="closed connection")[0]
    assert conn["peer"].startswith(netns.sender_ip + ":")
    assert [c["word"] for c in conn["notes"]["commands"]] == ["auth", "GETPASSWORDCONFIG", "CHECKPASSWORD",
                                                             "CHECKPASSWORD"]
    assert emu.transcript(conn) == (b"auth\r\nsdcard 1 x\r\n\r\nGETPASSWORDCONFIG\r\nvorlix\r\n\r\n"
                                    b"CHECKPASSWORD\r\n0000\r\n\r\nCHECKPASSWORD\r\n1234\r\n\r\n")
    assert emu.transcript(conn, "out") == b"ok\r\nconfiged password\r\nfailed\r\nsuccess\r\n"


def test_the_namespaces_reach_only_each_other(netns):
    assert netns.run_sender(["ping", "-c", "1", "-W", "2", netns.receiver_ip]).returncode == 0
    links = netns.run_sender(["ip", "-o", "link"]).stdout
    assert netns.sender_if in links and "lo" in links
    assert len(links.strip().splitlines()) == 2  # nothing but loopback and our veth end


def test_private_x_server_and_pulseaudio(xserver, pulse, app_environment):
    info = subprocess.run(["xdpyinfo"], env=app_environment, stdout=subprocess.PIPE, text=True, timeout=10)
    assert info.returncode == 0
    assert "dimensions:    1920x1080 pixels" in info.stdout
    assert {"VorlixAudio", "speakers"} <= set(pulse.sinks())
    assert pulse.default_sink() == "speakers"
    assert oct(os.stat(app_environment["XDG_RUNTIME_DIR"]).st_mode & 0o777) == "0o700"


def test_x_servers_in_two_namespaces_keep_their_own_display(netns, artifacts):
    # Servers in different namespaces once all took :0 and replaced each other's socket file.
    first = harness.XServer(width=1024, height=768, netns=netns, ns=netns.sender, log_dir=artifacts)
    second_dir = os.path.join(artifacts, "second")
    os.makedirs(second_dir)
    second = harness.XServer(width=800, height=600, netns=netns, ns=netns.receiver, log_dir=second_dir)
    try:
        first.start()
        second.start()
        assert first.display != second.display
        for server, size in ((first, "1024x768"), (second, "800x600")):
            # From the root namespace, over the socket file, and from the server's own namespace.
            for argv in (["xdpyinfo"], netns.command(server.ns, ["xdpyinfo"])):
                info = subprocess.run(argv, env=dict(os.environ, DISPLAY=server.display), stdout=subprocess.PIPE,
                                      text=True, timeout=10)
                assert "dimensions:    %s pixels" % size in info.stdout, (argv, server.display)
    finally:
        second.stop()
        first.stop()
