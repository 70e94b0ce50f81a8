# ctest-labels: discovery
"""Receiver discovery across the harness's namespaces: discovery_driver runs the application's
DevicesManager in the sender namespace; tcpdump records UDP 48689 in the receiver namespace and
tshark reads the capture back. Probes go to 255.255.255.255 only inside those namespaces."""

import os
import signal
import subprocess
import time

import pytest

import harness

PROBE = bytes.fromhex("00000000" "00000000" "00000000" "0000000e" "00000000") + b"FindQuarnelix:" + bytes(16)
BROADCAST = "255.255.255.255"
PORT = 48689


@pytest.fixture
def driver():
    root = os.environ.get("VORLIX_BINARY_DIR", os.path.join(harness.SOURCE_DIR, "build"))
    path = os.path.join(root, "bin", "discovery_driver")
    if not os.access(path, os.X_OK):
        pytest.skip("discovery_driver is not built (%s)" % path)
    return path


class Capture:
    """tcpdump on the receiver's end of the veth, read back with tshark."""

    def __init__(self, netns, path):
        self.netns, self.path = netns, path
        self.log_path = path + ".log"
        self.proc = None

    def __enter__(self):
        log = open(self.log_path, "w")
        argv = ["tcpdump", "-i", self.netns.receiver_if, "-n", "-U", "--immediate-mode", "-w", self.path,
                "udp", "port", str(PORT)]
        self.proc = self.netns.popen_receiver(argv, stdout=log, stderr=subprocess.STDOUT)
        harness.wait_until(lambda: self.proc.poll() is not None or "listening on" in open(self.log_path).read(),
                           timeout=10, what="tcpdump")
        assert self.proc.poll() is None, open(self.log_path).read()
        return self

    def __exit__(self, *exc):
        time.sleep(0.3)  # the last datagrams reach the capture
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                harness.stop_process(self.proc)

    def datagrams(self):
        """[(time, src, dst, sport, dport, payload bytes)] in capture order."""
        result = subprocess.run(["tshark", "-r", self.path, "-d", "udp.port==%d,data" % PORT, "-T", "fields",
                                 "-e", "frame.time_epoch", "-e", "ip.src", "-e", "ip.dst", "-e", "udp.srcport",
                                 "-e", "udp.dstport", "-e", "data.data", "-E", "separator=|"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        rows = []
        for line in result.stdout.splitlines():
            t, src, dst, sport, dport, data = line.split("|")
            rows.append((float(t), src, dst, int(sport), int(dport), bytes.fromhex(data.replace(":", ""))))
        return rows

    def probes(self, netns):
        return [r for r in self.datagrams() if r[1] == netns.sender_ip and r[2] == BROADCAST]


def run_driver(netns, driver, artifacts, *args, name="driver"):
    """Runs the driver to its end; returns (start time, stdout lines)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.update(harness.private_folders(os.path.join(artifacts, name)))
    started = time.time()
    result = netns.run_sender([driver] + [str(a) for a in args], env=env, timeout=60)
    with open(os.path.join(artifacts, name + ".out"), "w") as f:
        f.write(result.stdout + result.stderr)
    assert result.returncode == 0, result.stdout + result.stderr
    return started, result.stdout.splitlines()


def fields(line):
    """The key=value words of one driver line."""
    return dict(word.split("=", 1) for word in line.split()[1:])


def replies(lines):
    return [fields(line) for line in lines if line.startswith("reply ")]


def test_probe_bytes_port_and_rhythm(netns, emulator, driver, artifacts):
    emu = emulator("--name", "Room 1", "--feature", "0x1a0140", "--fps", "30")
    with Capture(netns, os.path.join(artifacts, "probe.pcap")) as cap:
        started, lines = run_driver(netns, driver, artifacts, "--seconds", "8.5")
    probes = cap.probes(netns)
    assert len(probes) == 3, probes
    for t, src, dst, sport, dport, payload in probes:
        assert (sport, dport) == (PORT, PORT)
        assert payload == PROBE
    # One probe at once, then one every 4 s.
    assert probes[0][0] - started < 1.5
    gaps = [b[0] - a[0] for a, b in zip(probes, probes[1:])]
    assert all(3.7 < g < 4.6 for g in gaps), gaps
    assert lines[0] == "bound manager=default port=%d discovery-port=1" % PORT
    # The emulator recorded the same probes, and every reply arrived with the datagram's sender.
    assert [p["hex"] for p in emu.probes()] == [PROBE.hex()] * 3
    got = replies(lines)
    assert len(got) == 3
    assert got[0] == {"manager": "default", "name": b"Room 1".hex(), "address": netns.receiver_ip, "port": "8121",
                      "features": str(0x1A0140), "fps": "30"}
    answers = [r for r in cap.datagrams() if r[1] == netns.receiver_ip]
    assert [(r[2], r[4]) for r in answers] == [(netns.sender_ip, PORT)] * 3


def test_no_probe_after_stop_but_late_replies_still_arrive(netns, emulator, driver, artifacts):
    # Replies come 2 s late: the one to the 4 s probe arrives after the stop at 5 s.
    emulator("--discovery-delay", "2")
    with Capture(netns, os.path.join(artifacts, "stop.pcap")) as cap:
        started, lines = run_driver(netns, driver, artifacts, "--seconds", "10", "--stop-after", "5")
    probes = cap.probes(netns)
    assert len(probes) == 2, probes
    assert all(t - started < 5.0 for t, *_ in probes)
    stop_at = lines.index("stopped manager=default")
    assert len(replies(lines[:stop_at])) == 1
    assert len(replies(lines[stop_at:])) == 1


@pytest.mark.parametrize("stop_after,expected", [(None, 6), (5, 4)], ids=["two-chains", "one-stop-ends-both"])
def test_two_starts_run_two_chains(netns, emulator, driver, artifacts, stop_after, expected):
    emulator()
    args = ["--starts", "2"] + (["--seconds", "8.5"] if stop_after is None else ["--seconds", "9.5", "--stop-after",
                                                                                  stop_after])
    with Capture(netns, os.path.join(artifacts, "chains.pcap")) as cap:
        run_driver(netns, driver, artifacts, *args)
    probes = cap.probes(netns)
    assert len(probes) == expected, probes
    assert all(p[5] == PROBE and p[3] == PORT for p in probes)


def test_second_manager_uses_an_ephemeral_port_and_gets_its_replies(netns, emulator, driver, artifacts):
    emu = emulator("--name", "History Room")
    with Capture(netns, os.path.join(artifacts, "second.pcap")) as cap:
        _, lines = run_driver(netns, driver, artifacts, "--second-manager", "--seconds", "4.5")
    bound = {fields(l)["manager"]: fields(l) for l in lines if l.startswith("bound ")}
    assert bound["default"] == {"manager": "default", "port": str(PORT), "discovery-port": "1"}
    assert bound["second"]["discovery-port"] == "0"
    ephemeral = int(bound["second"]["port"])
    assert ephemeral not in (0, PORT)
    probes = cap.probes(netns)
    assert len(probes) == 2
    assert all(p[3] == ephemeral and p[4] == PORT and p[5] == PROBE for p in probes)
    assert [(p["port"], p["valid"]) for p in emu.probes()] == [(ephemeral, True)] * 2
    got = replies(lines)
    assert [(r["manager"], r["name"]) for r in got] == [("second", b"History Room".hex())] * 2
    answers = [r for r in cap.datagrams() if r[1] == netns.receiver_ip]
    assert [r[4] for r in answers] == [ephemeral] * 2


# What a receiver's reply text turns into (None: the datagram is dropped).
REPLY_CASES = [
    ("example", b"x:Room 1:8121:a:b:1A0140:1e", ("Room 1", 8121, 0x1A0140, 30)),
    ("three-fields", b"x:Bare:8121", ("Bare", 8121, 0, 0)),
    ("two-fields", b"x:Lonely", None),
    ("invalid-utf8", b"x:Bad\xff\xfe:8121:0:0:100:1e", None),
    ("colon-in-name", b"x:Room:A:8121:0:0:100:1e", ("Room", 0, 0, 0x100)),
    ("non-numeric-port", b"x:Room 3:port:0:0:140:1e", ("Room 3", 0, 0x140, 30)),
    ("bit-31", b"x:Top:8121:0:0:80000340:1e", ("Top", 8121, -(2 ** 31) + 0x340, 30)),
    ("non-ascii-feature", "x:Ü:8121:0:0:1ä0:1e".encode(), None),
]


@pytest.mark.parametrize("reply,expected", [c[1:] for c in REPLY_CASES], ids=[c[0] for c in REPLY_CASES])
def test_reply_texts(netns, emulator, driver, artifacts, reply, expected):
    emulator("--discovery-reply-hex", reply.hex())
    _, lines = run_driver(netns, driver, artifacts, "--seconds", "1.5")
    got = replies(lines)
    if expected is None:
        assert got == []
        return
    name, port, features, fps = expected
    assert got == [{"manager": "default", "name": name.encode().hex(), "address": netns.receiver_ip,
                    "port": str(port), "features": str(features), "fps": str(fps)}]
