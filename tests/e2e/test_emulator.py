# ctest-labels: discovery
"""The receiver emulator's scripted behaviour, as later tests rely on it: answers in
pieces, closes and resets, silent or malformed discovery, live changes through the
control socket."""

import textwrap

import harness

PROBE = bytes.fromhex("00000000" "00000000" "00000000" "0000000e" "00000000") + b"FindQuarnelix:" + bytes(16)

TCP_CLIENT = textwrap.dedent(
    """
    import socket, sys, time
    c = socket.create_connection((sys.argv[1], 8121), timeout=5)
    c.sendall(sys.argv[2].encode().replace(b"|", b"\\r\\n"))
    pieces = []
    try:
        while True:
            data = c.recv(4096)
            if not data:
                pieces.append("EOF")
                break
            pieces.append(data.hex())
    except ConnectionResetError:
        pieces.append("RESET")
    except socket.timeout:
        pieces.append("TIMEOUT")
    print(" ".join(pieces))
    """
)

UDP_CLIENT = textwrap.dedent(
    """
    import socket, sys
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(1.5)
    s.sendto(bytes.fromhex(sys.argv[2]), (sys.argv[1], 48689))
    try:
        print(s.recvfrom(65536)[0].hex())
    except socket.timeout:
        print("NONE")
    """
)


def tcp(netns, text):
    result = netns.run_sender([harness.SYSTEM_PYTHON, "-c", TCP_CLIENT, netns.receiver_ip, text], timeout=30)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def udp(netns, frame):
    result = netns.run_sender([harness.SYSTEM_PYTHON, "-c", UDP_CLIENT, netns.receiver_ip, frame.hex()], timeout=30)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_scripted_answers_in_pieces_then_close_or_reset(netns, emulator):
    emu = emulator(config={"control": {"answers": {
        "getServerInfo": {"reply": ["name:", "Room\r\n"], "piece_delay": 0.3, "close": True},
        "sayByebye": {"reply": "bye\r\n", "reset": True},
        "auth": {"reply": "late\r\n", "delay": 0.5, "close": True},
    }}})
    assert tcp(netns, "getServerInfo|1||") == [b"name:".hex(), b"Room\r\n".hex(), "EOF"]
    assert tcp(netns, "sayByebye|Mac||")[-1] == "RESET"
    assert tcp(netns, "auth|sdcard 1 x||") == [b"late\r\n".hex(), "EOF"]
    conns = emu.wait_for(lambda e: [c for c in e.connections("control") if c["closed"]] if
                         len([c for c in e.connections("control") if c["closed"]]) == 3 else None, what="3 closed")
    assert [c["close_reason"] for c in conns] == ["closed by emulator"] * 3
    assert [c["notes"]["commands"][0]["word"] for c in conns] == ["getServerInfo", "sayByebye", "auth"]


def test_discovery_answers_only_well_formed_probes_and_follows_live_changes(netns, emulator):
    emu = emulator("--name", "First")
    wrong_payload = PROBE[:20] + b"FindSomethingX" + bytes(16)
    short = PROBE[:40]
    assert udp(netns, wrong_payload) == "NONE"
    assert udp(netns, short) == "NONE"
    assert bytes.fromhex(udp(netns, PROBE)).decode().split(":")[1] == "First"

    assert emu.set(name="Second", feature="0x1000140")["ok"]
    fields = bytes.fromhex(udp(netns, PROBE)).decode().split(":")
    assert (fields[1], fields[5]) == ("Second", "1000140")

    assert emu.protocol("discovery", "set", silent=True)["ok"]
    assert udp(netns, PROBE) == "NONE"
    assert emu.protocol("discovery", "set", silent=False, reply="x:{name}:9")["ok"]
    assert bytes.fromhex(udp(netns, PROBE)) == b"x:Second:9"

    probes = emu.probes()
    assert [p["valid"] for p in probes] == [False, False, True, True, True, True]
    assert all(p["from"] == netns.sender_ip for p in probes)


def test_control_socket_pushes_text_to_an_open_connection(netns, emulator):
    emu = emulator()
    client = netns.popen_sender([harness.SYSTEM_PYTHON, "-c", TCP_CLIENT, netns.receiver_ip, "sayByebye|Mac||"],
                                stdout=harness.subprocess.PIPE, text=True)
    conn = emu.wait_for(lambda e: e.connections("control"), what="the connection")[0]
    emu.wait_for(lambda e: e.connections("control")[0]["notes"].get("commands"), what="the command")
    assert emu.protocol("control", "send", text="pushed\r\n")["sent_to"] == [conn["id"]]
    assert emu.protocol("control", "close")["closed"] == [conn["id"]]
    out, _ = client.communicate(timeout=10)
    assert out.split() == [b"pushed\r\n".hex(), "EOF"]
