# ctest-labels: reverse-control
"""Reverse control: the receiver emulator sends records on TCP 52020 and the pointer,
buttons, wheel and keys land in the sender's X session as the records say."""

import os

import harness
import sound_checks


def test_records_drive_pointer_buttons_wheel_and_keys(netns, xserver, emulator, app_env, artifacts):
    driver = sound_checks.binary("sound_control_driver")
    emu = emulator()
    env = dict(os.environ, **app_env, **xserver.env, QT_QPA_PLATFORM="offscreen")
    assert netns.run_sender(["setxkbmap", "-display", xserver.display, "us"], env=env).returncode == 0
    xev = sound_checks.XEventLog(netns, env, os.path.join(artifacts, "xev.log"), xserver.width, xserver.height)
    try:
        netns.popen_sender([driver, "--receiver", netns.receiver_ip, "--seconds", "60", "--no-audio"], env=env)
        emu.wait_for(lambda e: e.status()["protocols"]["reverse"]["open"] == 1, what="the reverse-control connection")
        conn = [c for c in emu.connections("reverse")][0]
        assert conn["peer"].startswith(netns.sender_ip + ":")

        def send(records, **kw):
            answer = emu.protocol("reverse", "send", records=records, **kw)
            assert answer["ok"], answer

        # Absolute move: 5500 of 11000 is the middle of the 1920x1080 screen.
        send([[8, 5500], [9, 5500]])
        harness.wait_until(lambda: sound_checks.pointer(netns, env) == (960, 540), what="pointer at 960,540")
        # Relative move, in pieces that split records.
        send([[6, 100], [7, -40]], split=5, gap=0.02)
        harness.wait_until(lambda: sound_checks.pointer(netns, env) == (1060, 500), what="pointer at 1060,500")
        # Beyond the screen: clamped into it.
        send([[6, 5000], [7, 5000]])
        harness.wait_until(lambda: sound_checks.pointer(netns, env) == (1919, 1079), what="pointer clamped")
        send([[8, 1100], [9, 2200]])
        harness.wait_until(lambda: sound_checks.pointer(netns, env) == (192, 216), what="pointer at 192,216")

        send([[5, 0x0100], [4, 0x0100], [5, 0x0101], [4, 0x0101]])
        xev.wait_for(lambda ev: ("ButtonRelease", 192, 216, 3) in ev, "right click")
        events = xev.events()
        assert ("ButtonPress", 192, 216, 1) in events and ("ButtonRelease", 192, 216, 1) in events

        # Scroll 3 up after 2 of the other way horizontally... in pixels: 30 up is three clicks of
        # button 4, 20 to the left two clicks of button 6.
        send([[14, -20], [10, -30]])
        xev.wait_for(lambda ev: sum(1 for e in ev if e[0] == "ButtonPress" and e[3] == 6) == 2, "horizontal wheel")
        xev.wait_for(lambda ev: sum(1 for e in ev if e[0] == "ButtonPress" and e[3] == 4) == 3, "vertical wheel")

        # 'A' is Shift and the A key; key records 36 and 0 are Return and the A key.
        send([[13, ord("A")], [2, 36], [1, 36], [2, 0], [1, 0]])
        xev.wait_for(lambda ev: ("KeyRelease", 192, 216, (38, "a")) in ev, "key a")
        keys = [(e[0], e[3]) for e in xev.events() if e[0].startswith("Key")]
        assert keys == [("KeyPress", (50, "Shift_L")), ("KeyPress", (38, "A")), ("KeyRelease", (38, "A")),
                        ("KeyRelease", (50, "Shift_L")), ("KeyPress", (36, "Return")), ("KeyRelease", (36, "Return")),
                        ("KeyPress", (38, "a")), ("KeyRelease", (38, "a"))]
    finally:
        xev.stop()
