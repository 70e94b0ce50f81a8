# ctest-labels: engine
"""Casts of cast_driver to the receiver emulator over a faulty link: delay and loss on the
link, and a receiver that goes silent or resets its connections (nft in its namespace)."""
import os

import pytest

import harness
from test_engine_cast import driver, finish, start_cast, stream_of  # noqa: F401 (fixture)


@pytest.fixture
def netns(e2e_ready):
    if harness.missing_prerequisites(("tc", "nft")) is not None:
        pytest.skip("tc or nft is missing")
    pair = harness.FaultyNetworkPair()
    if not pair.netem and harness.missing_prerequisites(("vde_switch", "wirefilter")) is not None:
        pytest.skip("neither netem nor vde_switch and wirefilter")
    pair.create()
    try:
        yield pair
    finally:
        pair.destroy()


def driver_log(artifacts, name="driver"):
    text = []
    folder = os.path.join(artifacts, name)
    for entry in sorted(os.listdir(folder)):
        with open(os.path.join(folder, entry), errors="replace") as f:
            text.append(f.read())
    return "\n".join(text)


def test_a_cast_through_delay_and_loss_keeps_going(netns, xserver, emulator, driver, artifacts):
    # 50 ms and 1 % each way: 100 ms more on every round trip, about 2 % of them lost.
    netns.impair(50, 1)
    emu = emulator()
    statuses, out = finish(start_cast(netns, xserver, driver, artifacts, 8), timeout=60)
    assert statuses == ["status 0"], out
    s = stream_of(emu)
    assert s["frames"] >= 10, s
    assert s["key_without_config"] == 0 and s["bad_types"] == 0
    methods = [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]
    # One setup, heartbeats answered all along, one teardown: never a recast.
    assert methods.count("SETUP") == 2, methods
    assert methods.count("OPTIONS") >= 2, methods
    assert methods[-1] == "TEARDOWN"
    assert len(emu.connections("mirror")) == 1


def cast_until_fault(netns, xserver, emulator, driver, artifacts, ruleset):
    """A 40 s cast whose receiver's namespace gets the ruleset once frames flow; returns the
    driver's status lines, its output and its log."""
    emu = emulator()
    proc = start_cast(netns, xserver, driver, artifacts, 40)
    harness.wait_until(lambda: emu.status()["protocols"]["mirror"]["streams"]
                       and stream_of(emu)["frames"] >= 3, timeout=20, what="frames at the receiver")
    netns.nft(netns.receiver, ruleset)
    statuses, out = finish(proc, timeout=90)
    return emu, statuses, out, driver_log(artifacts)


def test_a_receiver_that_stops_answering_ends_the_cast_after_its_heartbeats(netns, xserver, emulator, driver,
                                                                            artifacts):
    # Every packet dropped both ways, no FIN: only the unanswered heartbeats can tell.
    emu, statuses, out, log = cast_until_fault(
        netns, xserver, emulator, driver, artifacts,
        "chain input { type filter hook input priority 0; policy drop; }\n"
        "chain output { type filter hook output priority 0; policy drop; }")
    assert statuses == ["status 0", "status -8", "status -1"], out
    assert "rtsp heartbeat timeout!!!" in log
    # Counted one heartbeat at a time up to the limit, then the cast stopped.
    for n in range(1, 7):
        assert "options....%d" % n in log
    assert "video display session stop mirror" in log
    methods = [r["method"] for r in emu.protocol("rtsp", "requests")["requests"]]
    assert "TEARDOWN" not in methods  # it never reached the silent receiver


def test_a_receiver_that_resets_the_connection_mid_frame_ends_the_cast(netns, xserver, emulator, driver, artifacts):
    # The next segment the sender writes is answered with a reset.
    _, statuses, out, log = cast_until_fault(
        netns, xserver, emulator, driver, artifacts,
        "chain input { type filter hook input priority 0; meta l4proto tcp reject with tcp reset; }")
    assert statuses[0] == "status 0" and "status -1" in statuses[1:], out
    assert "videosocket disconnected,error=Connection reset by peer" in log
    assert "video display session stop mirror" in log
