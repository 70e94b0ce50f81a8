# ctest-labels: session
"""The receiver emulator's two session channels from a sender's side, as the end-to-end tests rely
on them: the master-control service (JSON lines: heartbeat and client-information replies from the
scripted state, pushes of every receiver message, reactions, silence and refusal) and the
direct-cast service (OPTIONS heartbeats recorded field by field, scripted start and stop answers,
silence). A plain Python client speaks to an emulator bound to loopback on free ports."""

import json
import os
import socket
import time

import pytest

import harness

HEARTBEAT_0 = b'{  "heartbeat" : 0}\n'
OPTIONS = "OPTIONS rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nName: %s\r\nStatus: %d\r\nSystem: 1\r\nContent-Length: 0\r\n\r\n"


@pytest.fixture
def channels(tmp_path):
    """An emulator with only the two channels, on loopback ports of its own."""
    started = []

    def start(*args, config=None):
        emu = harness.Emulator(str(tmp_path / ("emu%d" % len(started))), config=config,
                               args=["--bind", "127.0.0.1", "--only", "mastercontrol,directcast",
                                     "--mastercontrol-port", "0", "--directcast-port", "0", "--name", "Room 7"]
                               + list(args))
        started.append(emu.start())
        return emu

    yield start
    for emu in started:
        emu.stop()


def port(emu, protocol):
    return emu.status()["protocols"][protocol]["port"]


class Client:
    """One sender connection: writes bytes, reads what the receiver answers."""

    def __init__(self, emu, protocol):
        self.sock = socket.create_connection(("127.0.0.1", port(emu, protocol)), timeout=10)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def line(self, timeout=10):
        """The next "\\n"-ended line from the receiver, parsed; None when none comes in time."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return "EOF"
            self.buffer += data
        raw, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(raw)

    def read(self, size_hint, timeout=10):
        """Bytes until at least size_hint have come (or the time is up, or EOF)."""
        deadline = time.monotonic() + timeout
        while len(self.buffer) < size_hint and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            self.buffer += data
        out, self.buffer = self.buffer, b""
        return out

    def close(self):
        self.sock.close()


def wait_lines(emu, count, key=None):
    return emu.wait_for(lambda e: (lambda m: m if len(m) >= count else None)(
        e.protocol("mastercontrol", "messages", key=key)["messages"]), what="%d lines from the sender" % count)


def test_heartbeat_and_client_information_replies_follow_the_scripted_state(channels):
    emu = channels("--mastercontrol-cast-mode", "2", "--mastercontrol-support-mirror", "0")
    c = Client(emu, "mastercontrol")
    c.send(HEARTBEAT_0)
    assert c.line() == {"replyHeartbeat": 0, "castMode": 2, "multiScreen": 0, "mirrorMode": 1, "castState": 1}
    c.send('{"reportClientInfo":"N","clientName":"Mac \\/ 1","clientType":5}\n')
    assert c.line() == {"replyClientInfo": "N", "deviceName": "Room 7", "rotation": 0, "supportMirror": 0,
                        "platform": "android", "flavor": "emulator", "safeMode": False}

    assert emu.protocol("mastercontrol", "set", cast_mode=4, multi_screen=1, mirror_mode=3, cast_state=2,
                        mirror_control=0, client_info={"deviceName": "{name} B", "rotation": 90})["ok"]
    c.send(b'{"heartbeat":7}\n{"reportClientInfo":"N"}\n')  # two messages in one write
    assert c.line() == {"replyHeartbeat": 7, "castMode": 4, "multiScreen": 1, "mirrorMode": 3, "castState": 2,
                        "mirrorControl": 0}
    assert c.line() == {"replyClientInfo": "N", "deviceName": "Room 7 B", "rotation": 90}
    assert emu.protocol("mastercontrol", "set", colour=1)["ok"] is False

    # A line cut across two writes is one line; text that is not JSON is kept as it came.
    c.send(b'{"exitW')
    c.send(b'ait":"N"}\nnot json\n\n')
    lines = wait_lines(emu, 5)
    assert [line["message"] for line in lines] == [
        {"heartbeat": 0}, {"reportClientInfo": "N", "clientName": "Mac / 1", "clientType": 5},
        {"heartbeat": 7}, {"reportClientInfo": "N"}, {"exitWait": "N"}, None]
    assert lines[0]["raw"] == HEARTBEAT_0.decode().rstrip("\n") and lines[5]["raw"] == "not json"
    assert [m["message"] for m in emu.protocol("mastercontrol", "messages", key="heartbeat")["messages"]] == [
        {"heartbeat": 0}, {"heartbeat": 7}]
    status = emu.status()["protocols"]["mastercontrol"]
    assert status["by_key"] == {"heartbeat": 2, "reportClientInfo": 2, "clientName": 1, "clientType": 1,
                                "exitWait": 1, "(not json)": 1}
    # The transcript holds the bytes exactly as they came.
    conn = emu.connections("mastercontrol")[0]
    assert emu.transcript(conn).startswith(HEARTBEAT_0 + b'{"reportClientInfo"')
    assert emu.transcript(conn).endswith(b'{"exitWait":"N"}\nnot json\n\n')
    c.close()


# Every receiver message, pushed by name: what the sender reads.
PUSHES = [
    ({"kind": "disconnectClient"}, {"disconnectClient": "N"}),
    ({"kind": "replyCastRequest", "value": 0}, {"replyCastRequest": 0}),
    ({"kind": "replyCastRequest"}, {"replyCastRequest": 1}),
    ({"kind": "inviteCast"}, {"inviteCast": "Room 7"}),
    ({"kind": "inviteCast", "value": "Teacher"}, {"inviteCast": "Teacher"}),
    ({"kind": "cancelCastInvite"}, {"cancelCastInvite": "N"}),
    ({"kind": "reportInfo", "fields": {"rotation": 270}}, {"reportInfo": "N", "deviceName": "Room 7", "rotation": 270}),
    ({"kind": "replyExitFullscreen"}, {"replyExitFullscreen": "N"}),
    ({"kind": "requestShareFile", "fields": {"name": "x-disconnectClient.pdf"}},
     {"requestShareFile": "http://127.0.0.1/shared/report.pdf", "mime": "application/pdf",
      "name": "x-disconnectClient.pdf"}),
    ({"kind": "replySafeModeCastRequest"}, {"replySafeModeCastRequest": 0, "castType": 9}),
    ({"kind": "replyHeartbeat"}, {"replyHeartbeat": 0, "castMode": 1, "multiScreen": 0, "mirrorMode": 1,
                                  "castState": 1}),
    ({"message": {"inviteCast": "{name}", "replyHeartbeat": 1}}, {"inviteCast": "Room 7", "replyHeartbeat": 1}),
]


def test_every_receiver_message_can_be_pushed_now_later_in_pieces_or_together(channels):
    emu = channels()
    assert emu.protocol("mastercontrol", "push", kind="disconnectClient")["error"] == "no open connection"
    c = Client(emu, "mastercontrol")
    emu.wait_for(lambda e: e.status()["protocols"]["mastercontrol"]["open"] == 1, what="the connection")
    for request, expected in PUSHES:
        assert emu.protocol("mastercontrol", "push", **request)["ok"], request
        assert c.line() == expected, request
    assert "unknown receiver message" in emu.protocol("mastercontrol", "push", kind="hello")["error"]

    assert emu.protocol("mastercontrol", "push", kind="cancelCastInvite", delay=0.5)["scheduled"] == 0.5
    assert c.line() == {"cancelCastInvite": "N"}
    assert emu.protocol("mastercontrol", "push", pieces=['{"replyCastR', 'equest":2}\n'], piece_delay=0.3)["ok"]
    assert c.read(len('{"replyCastRequest":2}\n')) == b'{"replyCastRequest":2}\n'
    assert emu.protocol("mastercontrol", "push", messages=[{"heartbeat": 1}, {"inviteCast": "A"}])["ok"]
    assert c.read(len(b'{"heartbeat":1}\n{"inviteCast":"A"}\n')) == b'{"heartbeat":1}\n{"inviteCast":"A"}\n'
    assert emu.protocol("mastercontrol", "push", text="free text\n")["ok"]
    assert c.read(10) == b"free text\n"
    out = emu.transcript(emu.connections("mastercontrol")[0], "out")
    assert out.endswith(b'{"replyCastRequest":2}\n{"heartbeat":1}\n{"inviteCast":"A"}\nfree text\n')
    c.close()


def test_reactions_grant_requests_and_switch_full_screen(channels):
    emu = channels("--mastercontrol-grant")
    c = Client(emu, "mastercontrol")
    c.send('{  "requestCast" : 7}\n')
    assert c.line() == {"replyCastRequest": 1}
    c.send('{"requestCast":8}\n{"heartbeat":3}\n')
    assert c.line()["castState"] == 2
    c.send('{"exitFullscreen":"N"}\n{"heartbeat":4}\n')
    assert c.line()["castState"] == 1
    assert emu.protocol("mastercontrol", "react", clear=True,
                        reaction={"when": "exitWait", "send": ["cancelCastInvite", {"inviteCast": "{name}"}],
                                  "once": True, "set": {"cast_mode": 0}})["ok"]
    c.send('{"requestCast":7}\n{"exitWait":"N"}\n{"exitWait":"N"}\n{"heartbeat":5}\n')
    assert c.line() == {"cancelCastInvite": "N"}
    assert c.line() == {"inviteCast": "Room 7"}
    assert c.line() == {"replyHeartbeat": 5, "castMode": 0, "multiScreen": 0, "mirrorMode": 1, "castState": 1}
    c.close()


def test_silence_refusal_and_the_receiver_closing(channels):
    emu = channels(config={"mastercontrol": {"answer_client_info": False}})
    c = Client(emu, "mastercontrol")
    c.send('{"reportClientInfo":"N"}\n{"heartbeat":1}\n')
    assert "replyHeartbeat" in c.line()  # no client information first
    assert emu.protocol("mastercontrol", "set", silent=True)["ok"]
    c.send('{"heartbeat":2}\n')
    wait_lines(emu, 3)
    assert c.line(timeout=1.5) is None
    assert emu.protocol("mastercontrol", "push", kind="inviteCast")["ok"] is False
    assert emu.protocol("mastercontrol", "set", silent=False, accept=False)["ok"]
    with pytest.raises(ConnectionRefusedError):
        Client(emu, "mastercontrol")
    c.send('{"heartbeat":3}\n')  # the open connection still answers
    assert c.line()["replyHeartbeat"] == 3
    assert emu.status()["protocols"]["mastercontrol"]["accepting"] is False
    assert emu.protocol("mastercontrol", "set", accept=True)["ok"]
    second = Client(emu, "mastercontrol")
    second.send(HEARTBEAT_0)
    assert second.line()["replyHeartbeat"] == 0
    assert emu.protocol("mastercontrol", "close")["closed"] == 2
    assert c.line() == "EOF" and second.line() == "EOF"
    emu.wait_for(lambda e: all(x["closed"] for x in e.connections("mastercontrol")), what="both closed")


def test_direct_cast_records_each_heartbeat_and_answers_with_scripted_commands(channels):
    emu = channels()
    c = Client(emu, "directcast")

    def beat(cseq, status=0, name="Room PC", text=None):
        c.send(text or OPTIONS % ("10.77.0.2", cseq, name, status))
        return c.read(1)

    assert beat(40) == b"RTSP/1.0 200 OK\r\nCSeq: 40\r\n\r\n"
    # A command waits for the connection's second answer, and goes as the body of that one.
    assert emu.protocol("directcast", "command", command=768)["pending"] == 1
    emu.protocol("directcast", "command", command=769)
    first = Client(emu, "directcast")
    first.send(OPTIONS % ("10.77.0.2", 41, "Room PC", 0))
    assert first.read(1) == b"RTSP/1.0 200 OK\r\nCSeq: 41\r\n\r\n"
    first.close()
    answer = beat(42)
    assert answer == b'RTSP/1.0 200 OK\r\nCSeq: 42\r\nContent-Length: 15\r\n\r\n{"command":768}'
    # The sender's reading: the object from the first brace followed by a quote to the end.
    assert json.loads(answer[answer.index(b'{"'):])["command"] == 768
    assert beat(43, status=1).endswith(b'{"command":769}')
    assert emu.protocol("directcast", "command", text='xx{"command":768}')["ok"]
    assert beat(44, status=1) == b'xx{"command":768}'
    assert beat(45, name="Ann\r\nX-Evil: 1") == b"RTSP/1.0 200 OK\r\nCSeq: 45\r\n\r\n"
    # Cut across writes it is still one heartbeat.
    text = OPTIONS % ("10.77.0.2", 46, "Room PC", 0)
    c.send(text[:20])
    time.sleep(0.2)
    assert beat(46, text=text[20:]) == b"RTSP/1.0 200 OK\r\nCSeq: 46\r\n\r\n"
    assert emu.protocol("directcast", "command", command=769, now=True)["ok"]
    assert c.read(len(b'{"command":769}')) == b'{"command":769}'

    beats = emu.protocol("directcast", "heartbeats")["heartbeats"]
    assert [(b["cseq"], b["name"], b["status"], b["system"], b["address"], b["exact"]) for b in beats] == [
        (40, "Room PC", 0, 1, "10.77.0.2", True), (41, "Room PC", 0, 1, "10.77.0.2", True),
        (42, "Room PC", 0, 1, "10.77.0.2", True), (43, "Room PC", 1, 1, "10.77.0.2", True),
        (44, "Room PC", 1, 1, "10.77.0.2", True), (45, "Ann", 0, 1, "10.77.0.2", False),
        (46, "Room PC", 0, 1, "10.77.0.2", True)]
    assert [b["connection"] for b in beats] == [1, 2, 1, 1, 1, 1, 1]
    assert emu.status()["protocols"]["directcast"]["last"] == {"connection": 1, "cseq": 46, "name": "Room PC",
                                                               "status": 0}
    c.close()


def test_direct_cast_silence_and_refusal(channels):
    emu = channels()
    c = Client(emu, "directcast")
    assert emu.protocol("directcast", "set", silent=True)["ok"]
    c.send(OPTIONS % ("127.0.0.1", 1, "Room PC", 0))
    emu.wait_for(lambda e: e.status()["protocols"]["directcast"]["heartbeats"] == 1, what="the heartbeat")
    assert c.read(1, timeout=1.5) == b""
    assert emu.protocol("directcast", "set", silent=False, accept=False)["ok"]
    with pytest.raises(ConnectionRefusedError):
        Client(emu, "directcast")
    c.send(OPTIONS % ("127.0.0.1", 2, "Room PC", 0))
    assert c.read(1) == b"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"
    assert emu.protocol("directcast", "set", accept=True)["ok"]
    Client(emu, "directcast").close()
    assert emu.protocol("directcast", "close")["closed"] >= 1
    assert c.read(1) == b""
    events = [e["cseq"] for e in emu.events("directcast", "options")]
    assert events == [1, 2]
    assert os.path.isfile(os.path.join(emu.state_dir, "transcripts", emu.connections("directcast")[0]["in"]))


def test_the_shell_client_acts_as_the_receiver(channels):
    emu = channels()

    def ctl(*words):
        import subprocess

        result = subprocess.run([harness.SYSTEM_PYTHON, "-m", "receiver_emulator.ctl", emu.state_dir] + list(words),
                                env=dict(os.environ, PYTHONPATH=os.path.join(harness.SOURCE_DIR, "tools")),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        return result.returncode, json.loads(result.stdout)

    c = Client(emu, "mastercontrol")
    emu.wait_for(lambda e: e.status()["protocols"]["mastercontrol"]["open"] == 1, what="the connection")
    assert ctl("mastercontrol", "set", "cast_mode=4", 'client_info={"deviceName":"X"}')[0] == 0
    c.send(HEARTBEAT_0)
    assert c.line()["castMode"] == 4
    assert ctl("mastercontrol", "push", "kind=inviteCast", "value=Teacher Desk")[0] == 0
    assert c.line() == {"inviteCast": "Teacher Desk"}
    code, reply = ctl("mastercontrol", "push", "kind=nothing")
    assert code == 1 and "unknown receiver message" in reply["error"]
    assert ctl("directcast", "command", "command=769")[1]["pending"] == 1
    code, reply = ctl("status")
    assert code == 0 and reply["status"]["settings"]["name"] == "Room 7"
    c.close()
