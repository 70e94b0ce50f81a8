# ctest-labels: discovery
"""The application's discovery and connect screens end to end: the real application under Xvfb
with openbox in the sender namespace, the receiver emulator in the receiver namespace, driven with
xdotool like a person (clicks at the screens' layout positions, typed text, Return). Each case is
checked by the emulator's byte transcript of port 8121, the windows on screen and the log lines."""

import os
import shutil
import sqlite3
import subprocess
import time

import pytest

import app_driver
import harness
from app_driver import BUNDLE, CONTENT_HEIGHT

# Window sizes of the connect flow (all titled "Vorlix" or untitled).
CONNECT_TIP = (340, 170)
PASSWORD = (360, 210)
FAILURE = (340, 200)
WARN = (360, 180)

# Positions inside the screens (their layout files), in screen coordinates.
SEARCH_FIELD = (180, 315)
SEARCH_SUGGESTION0 = (120, 341)  # the first row of the pop-up under the field
LIST_FIELD = (176, 99)
LIST_HISTORY_BUTTON = (65, 27)
LIST_ROW0_CONNECT = (346, 208)
HISTORY_LIVE_ROW0_CONNECT = (346, 321)
PASSWORD_FIELD = (180, 91)
PASSWORD_CONFIRM = (252, 166)
CONNECT_TIP_CANCEL = (170, 132)
FAILURE_REENTER = (170, 162)

SERVER_INFO = '{"name":"{name}","feature":"{feature_hex}"}\r\n'


# ---- PIN codes, written from the conversion rules (big integers) -------------------------

def eight_letter_pin(address):
    """An 8-letter code that converts to the address: b = (26^8 - 1 - v) mod 2^32."""
    b = int.from_bytes(bytes(int(p) for p in address.split(".")), "big")
    v = 26 ** 8 - 1 - b
    letters = []
    for _ in range(8):
        v, digit = divmod(v, 26)
        letters.append(chr(ord("A") + digit))
    return "".join(reversed(letters))


def eight_letter_pin_to_ip(code):
    v = 0
    for c in code:
        v = v * 26 + (ord(c) - ord("A") if "A" <= c <= "Z" else -1)
    b = (26 ** 8 - 1 - v) % 2 ** 32
    return ".".join(str(x) for x in b.to_bytes(4, "big"))


def six_digit_pin(address, mine):
    """A 6-digit code for an address in this machine's /16 network: b = 999999 - n, low 16 bits."""
    a, m = address.split("."), mine.split(".")
    assert a[:2] == m[:2]
    b = int(a[2]) * 256 + int(a[3])
    return "%06d" % (999999 - b)


def test_pin_helpers_follow_the_known_codes():
    assert eight_letter_pin_to_ip("ZZZZZZZZ") == "0.0.0.0"
    assert eight_letter_pin_to_ip("AAAAAAAA") == "159.16.32.255"
    assert eight_letter_pin_to_ip(eight_letter_pin("10.77.0.2")) == "10.77.0.2"
    assert six_digit_pin("10.77.0.2", "10.77.0.1") == "999997"


# ---- The application on screen ----------------------------------------------------------

class App(app_driver.AppDriver):
    """One running application with its X server, namespaces and folders."""

    def __init__(self, proc, netns, xserver, app_env, log_dir, artifacts):
        super().__init__(proc, netns, xserver, log_dir)
        self.app_env, self.artifacts = app_env, artifacts

    def window_of_size(self, size):
        return next((wid for wid, geo in self.windows().items() if geo[:2] == size), None)

    def wait_window(self, size, timeout=15, what=None):
        try:
            return harness.wait_until(lambda: self.window_of_size(size), timeout=timeout,
                                      what=what or "a %dx%d window" % size)
        except harness.HarnessError:
            # What the X server holds, mapped or not, for the report.
            with open(os.path.join(self.artifacts, "window-tree.txt"), "w") as f:
                f.write(self.x(["xwininfo", "-root", "-tree"]).stdout)
            self.x(["import", "-window", "root", os.path.join(self.artifacts, "screen-at-timeout.png")])
            raise

    def click(self, window, pos, screen_offset=True):
        """Clicks a point of the window; screen positions are below the menu bar."""
        x, y = pos
        if screen_offset:
            y += self.windows()[window][1] - CONTENT_HEIGHT
        self.x(["xdotool", "windowactivate", "--sync", window])
        self.press(window, x, y)

    def type(self, text, enter=True):
        self.x(["xdotool", "type", "--delay", "40", text], check=True)
        if enter:
            time.sleep(0.2)
            self.x(["xdotool", "key", "Return"], check=True)

    def shot(self, window, name):
        path = os.path.join(self.artifacts, name)
        w, h, x, y = self.windows()[window]
        self.x(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)
        kept = os.path.join(os.environ.get("VORLIX_BINARY_DIR", os.path.join(harness.SOURCE_DIR, "build")),
                            "artifacts")
        os.makedirs(kept, exist_ok=True)
        shutil.copy(path, os.path.join(kept, "discovery-" + name))
        return path


@pytest.fixture
def start_app(launch_app, netns, xserver, app_env, app_log_dir, artifacts):
    """Starts the application with a stored device name (no name prompt); returns App."""

    def start():
        app_driver.store_device_name(app_env)
        app = app_driver.launch(launch_app, lambda proc: App(proc, netns, xserver, app_env, app_log_dir, artifacts))
        app.main_window()
        time.sleep(0.5)
        return app

    return start


def control_commands(emu):
    """[[command words of one control connection], ...] in connection order."""
    conns = sorted(emu.connections("control"), key=lambda c: c["id"])
    return [[c["word"] for c in (conn.get("notes") or {}).get("commands", [])] for conn in conns]


def commands_match(got, expected):
    """None in `expected` stands for a connection whose commands are not checked."""
    return len(got) == len(expected) and all(e is None or g == e for g, e in zip(got, expected))


def wait_commands(emu, expected, timeout=15):
    try:
        harness.wait_until(lambda: commands_match(control_commands(emu), expected), timeout=timeout,
                           what="the control commands")
    except harness.HarnessError:
        assert control_commands(emu) == expected


def accepted(app):
    return "<connectActionForConfirm>" in app.log()


def store_rows(app_env, table="ConnectByIpDeviceList"):
    path = os.path.join(app_env["XDG_DATA_HOME"], BUNDLE, "default.sqlite")
    result = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", "-separator", "|", path,
                             'SELECT deviceIp, deviceName, timeInterval FROM "%s" ORDER BY timeInterval' % table],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
    assert result.returncode == 0, result.stderr
    return [line.split("|") for line in result.stdout.splitlines()]


pytestmark = pytest.mark.xserver(window_manager=True)


def test_search_screen_then_list_then_connect_on_a_row(start_app, emulator, netns):
    app = start_app()
    main = app.main_window()
    time.sleep(1.0)
    assert "<judgeDeviceListIsEmpty> change view" not in app.log()
    app.shot(main, "search-screen.png")
    emu = emulator("--name", "Room 1", "--feature", "0x100")
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.shot(main, "list-screen.png")
    app.click(main, LIST_ROW0_CONNECT)
    wait_commands(emu, [["auth"]])
    app.wait_log("<connectActionForConfirm>")
    assert emu.transcript(emu.connections("control")[0]).startswith(b"auth\r\nsdcard ")


def warn_or_failure_shown(app, size):
    return app.wait_window(size, timeout=10)


# A listed receiver by its feature word: (emulator options, commands per connection, accepted, window).
LISTED_CASES = [
    ("windows", ["--feature", "0x200"], [["auth"]], True, None),
    ("television", ["--feature", "0x0"], [["auth"]], False, WARN),
    # Morva: the product type is asked on a second connection that carries "getServerInfo" alone.
    ("morva-b2b", ["--feature", "0x1000100", "--product-type", "B2B"], [None, ["getServerInfo"]], True, None),
    ("morva-b2c", ["--feature", "0x1000100", "--product-type", "B2C"], [None, ["getServerInfo"]], False, WARN),
]


@pytest.mark.parametrize("options,commands,accept,window", [c[1:] for c in LISTED_CASES],
                         ids=[c[0] for c in LISTED_CASES])
def test_listed_receiver_by_feature_word(start_app, emulator, options, commands, accept, window):
    emu = emulator("--name", "Listed Room", *options)
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    wait_commands(emu, commands)
    if accept:
        app.wait_log("<connectActionForConfirm>")
    else:
        shown = app.wait_window(window, what="the refusal message")
        app.shot(shown, "refusal-%s.png" % options[-1])
        time.sleep(1.0)
        assert not accepted(app)
        assert commands_match(control_commands(emu), commands)


@pytest.mark.parametrize("typed,accept", [("zq7kx9", True), ("mm4np2", False)], ids=["right", "wrong"])
def test_listed_receiver_with_a_password(start_app, emulator, typed, accept):
    # The password field upper-cases what is typed.
    emu = emulator("--name", "Locked Room", "--feature", "0x140", "--password", "ZQ7KX9")
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    window = app.wait_window(PASSWORD, what="the password window")
    time.sleep(0.3)
    app.shot(window, "password-window.png")
    app.click(window, PASSWORD_FIELD, screen_offset=False)
    app.type(typed, enter=False)
    app.click(window, PASSWORD_CONFIRM, screen_offset=False)
    wait_commands(emu, [["auth", "CHECKPASSWORD"]])
    check = [c for c in emu.connections("control")[0]["notes"]["commands"] if c["word"] == "CHECKPASSWORD"]
    assert check[0]["args"] == [typed.upper()]
    if accept:
        app.wait_log("<connectActionForConfirm>")
    else:
        app.wait_window(FAILURE, what="the failure window")
        time.sleep(0.5)
        assert not accepted(app)
    # The password itself never reaches the log.
    assert typed.upper() not in app.log() and typed not in app.log()


def search_screen_app(start_app, emulator, *options, config=None):
    """The application on its search screen (the emulator answers no discovery)."""
    emu = emulator("--disable", "discovery", *options, config=config)
    app = start_app()
    main = app.main_window()
    time.sleep(0.5)
    return emu, app, main


@pytest.mark.parametrize("kind", ["address", "eight-letter-pin", "six-digit-pin-with-password"])
def test_typed_address_or_pin_on_the_search_screen(start_app, emulator, netns, app_env, kind):
    six = six_digit_pin(netns.receiver_ip, netns.sender_ip)
    options = ["--name", "Typed Room", "--feature", "0x100"]
    if kind == "six-digit-pin-with-password":
        options = ["--name", "Typed Room", "--feature", "0x140", "--password", six]
    emu, app, main = search_screen_app(start_app, emulator, *options)
    entry = {"address": netns.receiver_ip, "eight-letter-pin": eight_letter_pin(netns.receiver_ip),
             "six-digit-pin-with-password": six}[kind]
    app.click(main, SEARCH_FIELD)
    app.type(entry)
    first = ["auth", "GETPASSWORDCONFIG", "getServerInfo"]
    if kind == "six-digit-pin-with-password":
        wait_commands(emu, [first, ["auth", "CHECKPASSWORD"]])
        check = [c for c in emu.connections("control")[1]["notes"]["commands"] if c["word"] == "CHECKPASSWORD"]
        assert check[0]["args"] == [six]
    else:
        wait_commands(emu, [first, ["auth"]])
    app.wait_log("<connectActionForConfirm>")
    assert emu.transcript(sorted(emu.connections("control"), key=lambda c: c["id"])[0]).startswith(b"auth\r\n")
    if kind != "address":
        assert entry not in app.log()  # the PIN is never logged
    # The store is written on the history queue, a moment after the accept.
    if kind == "address":
        harness.wait_until(lambda: store_rows(app_env), timeout=10, what="the typed address in the store")
        assert [r[:2] for r in store_rows(app_env)] == [[netns.receiver_ip, "Typed Room"]]
    else:
        time.sleep(1.0)
        assert store_rows(app_env) == []  # PIN attempts are not stored as typed addresses


def test_refused_eight_letter_pin_never_connects(start_app, emulator):
    emu, app, main = search_screen_app(start_app, emulator)
    app.click(main, SEARCH_FIELD)
    app.type("ZZZZZZZZ")  # converts to 0.0.0.0
    app.wait_window(FAILURE, what="the failure window")
    time.sleep(1.0)
    assert control_commands(emu) == []
    assert not accepted(app)


def test_cancel_during_the_connect(start_app, emulator, netns):
    # The name line comes 3 s late: Cancel is pressed while the connect tip spins.
    config = {"control": {"answers": {"getServerInfo": {"reply": SERVER_INFO, "delay": 3}}}}
    emu, app, main = search_screen_app(start_app, emulator, "--name", "Slow Room", config=config)
    app.click(main, SEARCH_FIELD)
    app.type(netns.receiver_ip)
    tip = app.wait_window(CONNECT_TIP, what="the connect tip")
    app.shot(tip, "connect-tip.png")
    app.click(tip, CONNECT_TIP_CANCEL, screen_offset=False)
    harness.wait_until(lambda: app.window_of_size(CONNECT_TIP) is None, timeout=5, what="the tip to close")
    # The late name line still runs the check (a second connection with "auth") and then ends
    # in the reset instead of the accept.
    wait_commands(emu, [["auth", "GETPASSWORDCONFIG", "getServerInfo"], ["auth"]], timeout=10)
    time.sleep(1.0)
    assert not accepted(app)
    assert app.window_of_size(FAILURE) is None


def store_path(app_env):
    return os.path.join(app_env["XDG_DATA_HOME"], BUNDLE, "default.sqlite")


def test_typed_address_store_keeps_the_five_newest(start_app, emulator, netns, app_env):
    emu, app, main = search_screen_app(start_app, emulator, "--name", "Sixth Room", "--feature", "0x100")
    harness.stop_process(app.proc)
    # Five older typed addresses, oldest first; the new accept must push out 10.77.0.11.
    seeded = [("10.77.0.%d" % (10 + i), "Old %d" % i, 1000.0 + i) for i in range(1, 6)]
    for ip, name, t in seeded:
        result = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", store_path(app_env),
                                 "INSERT INTO ConnectByIpDeviceList (deviceIp, deviceName, timeInterval) "
                                 "VALUES ('%s', '%s', %f)" % (ip, name, t)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
        assert result.returncode == 0, result.stderr
    assert len(store_rows(app_env)) == 5
    app = start_app()
    main = app.main_window()
    app.click(main, SEARCH_FIELD)
    app.type(netns.receiver_ip)
    app.wait_log("<connectActionForConfirm>")
    harness.wait_until(lambda: any(r[0] == netns.receiver_ip for r in store_rows(app_env)), timeout=10,
                       what="the new typed address in the store")
    rows = store_rows(app_env)
    assert [r[:2] for r in rows] == [[ip, name] for ip, name, _ in seeded[1:]] + [[netns.receiver_ip, "Sixth Room"]]
    assert float(rows[-1][2]) > time.time() - 120


def test_history_page_runs_its_own_discovery_and_connects(start_app, emulator, netns, app_env):
    app = start_app()
    harness.stop_process(app.proc)
    # A receiver of an earlier session that is not on line now.
    result = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", store_path(app_env),
                             "INSERT INTO HistoryDeviceList (deviceIp, deviceName, timeInterval) "
                             "VALUES ('10.77.0.50', 'Gone Room', %f)" % (time.time() - 7200)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
    assert result.returncode == 0, result.stderr
    emu = emulator("--name", "History Room", "--feature", "0x100")
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_HISTORY_BUTTON)
    app.wait_log("<showDevice_historyListAboveButtonClickAction> change view")
    # The page's own manager cannot hold 48689 (the list's does): its probes come from elsewhere.
    own = lambda: [p for p in emu.probes() if p["port"] != 48689 and p["valid"]]
    harness.wait_until(own, timeout=10, what="a probe of the history page's own manager")
    time.sleep(1.0)
    app.shot(main, "history-screen.png")
    app.click(main, HISTORY_LIVE_ROW0_CONNECT)
    wait_commands(emu, [["auth"]])
    app.wait_log("<connectActionForConfirm>")
    # The accept stops the page's discovery: no probe of its own follows.
    count = len(own())
    time.sleep(4.5)
    assert len(own()) == count


def test_nameless_receiver_search_screen_connects_list_screen_refuses(start_app, emulator, netns):
    # The receiver never answers "getServerInfo": after 1.2 s the attempt goes on without a name.
    config = {"control": {"answers": {"getServerInfo": None}}}
    emu, app, main = search_screen_app(start_app, emulator, "--name", "Mute Room", config=config)
    app.click(main, SEARCH_FIELD)
    app.type(netns.receiver_ip)
    wait_commands(emu, [["auth", "GETPASSWORDCONFIG", "getServerInfo"], ["auth"]])
    app.wait_log("<connectActionForConfirm>")


def test_nameless_typed_address_on_the_list_screen_is_refused(start_app, emulator, netns):
    # Discovery lists 10.77.0.2; the typed 10.77.0.3 (the same receiver, a second address) is not listed.
    other = "10.77.0.3"
    added = netns.run_receiver(["ip", "addr", "add", "%s/24" % other, "dev", netns.receiver_if])
    assert added.returncode == 0, added.stderr
    config = {"control": {"answers": {"getServerInfo": None}}}
    emu = emulator("--name", "Mute Room", "--feature", "0x100", config=config)
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_FIELD)
    app.type(other)
    wait_commands(emu, [["auth", "GETPASSWORDCONFIG", "getServerInfo"], ["auth"]])
    app.wait_window(WARN, what="the television refusal")
    time.sleep(0.5)
    assert not accepted(app)
    peers = [c["peer"] for c in emu.connections("control")]
    assert all(netns.sender_ip in str(p) for p in peers)


def test_password_answer_that_never_comes_shows_the_failure_window(start_app, emulator):
    # Reads are served in order and a read's time-out runs only once it is the current one: the
    # receiver acknowledges the connection and "auth" (two pieces for the two earlier reads), so
    # the password check's 6 s read is the one left waiting.
    config = {"control": {"answers": {"CHECKPASSWORD": None,
                                      "auth": {"reply": ["ok\r\n", "ok\r\n"], "piece_delay": 0.3}}}}
    emu = emulator("--name", "Silent Lock", "--feature", "0x140", "--password", "ZQ7KX9", config=config)
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    window = app.wait_window(PASSWORD, what="the password window")
    app.click(window, PASSWORD_FIELD, screen_offset=False)
    app.type("zq7kx9", enter=False)
    app.click(window, PASSWORD_CONFIRM, screen_offset=False)
    wait_commands(emu, [["auth", "CHECKPASSWORD"]])
    # The check's read times out after 6 s: a fresh connection ("auth") and the failure window.
    app.wait_window(FAILURE, timeout=12, what="the failure window after the time-out")
    wait_commands(emu, [["auth", "CHECKPASSWORD"], ["auth"]])
    assert not accepted(app)


def test_five_digits_end_in_the_failure_window(start_app, emulator):
    emu, app, main = search_screen_app(start_app, emulator)
    app.click(main, SEARCH_FIELD)
    app.type("12345")
    app.wait_window(FAILURE, what="the failure window")
    time.sleep(0.5)
    assert control_commands(emu) == []


def test_after_a_wrong_password_a_line_with_success_is_no_accept(start_app, emulator, netns):
    emu = emulator("--name", "Locked Room", "--feature", "0x140", "--password", "ZQ7KX9")
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    window = app.wait_window(PASSWORD, what="the password window")
    app.click(window, PASSWORD_FIELD, screen_offset=False)
    app.type("mm4np2", enter=False)
    app.click(window, PASSWORD_CONFIRM, screen_offset=False)
    app.wait_window(FAILURE, what="the failure window")
    # The same receiver now calls itself "success room" and is a television edition: its name
    # line holds "success", which counts only while a password check is out.
    emu.set(name="success room", feature="0x0", password="")
    app.click(main, LIST_FIELD)
    app.type(netns.receiver_ip)
    harness.wait_until(lambda: len(control_commands(emu)) >= 2 and "getServerInfo" in control_commands(emu)[1],
                       timeout=10, what="the typed attempt")
    app.wait_window(WARN, what="the television refusal")
    time.sleep(0.5)
    assert not accepted(app)


def test_a_late_reply_after_an_accept_on_the_search_screen_only_joins_the_list(start_app, emulator, netns):
    # The reply to the start-up probe comes 6 s late, after the typed address was accepted.
    emu = emulator("--name", "Late Room", "--feature", "0x100", "--discovery-delay", "6")
    app = start_app()
    main = app.main_window()
    app.click(main, SEARCH_FIELD)
    app.type(netns.receiver_ip)
    app.wait_log("<connectActionForConfirm>")
    assert "<judgeDeviceListIsEmpty> change view" not in app.log()
    harness.wait_until(lambda: emu.events("discovery", "reply"), timeout=15, what="the late reply")
    time.sleep(1.5)
    assert "<judgeDeviceListIsEmpty> change view" not in app.log()
    # Discovery stopped with the accept: the 4 s probe never went out.
    assert len(emu.probes()) == 1


def test_refused_connection_ends_in_the_failure_window(start_app, emulator, netns):
    emu, app, main = search_screen_app(start_app, emulator, "--disable", "control")
    app.click(main, SEARCH_FIELD)
    app.type(netns.receiver_ip)
    app.wait_window(FAILURE, what="the failure window")
    assert not accepted(app)


def test_error_of_a_search_screen_attempt_counts_after_the_list_took_over(start_app, emulator, netns):
    # The attempt starts on the search screen and waits for its password; the list replaces the
    # search screen (a reply 3 s late); then the receiver closes the control connection.
    emu = emulator("--name", "Closing Room", "--feature", "0x140", "--password", "ZQ7KX9", "--discovery-delay", "3")
    app = start_app()
    main = app.main_window()
    app.click(main, SEARCH_FIELD)
    app.type(netns.receiver_ip)
    app.wait_window(PASSWORD, what="the password window")
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=10)
    wait_commands(emu, [["auth", "GETPASSWORDCONFIG", "getServerInfo"], ["auth"]])
    assert app.window_of_size(FAILURE) is None
    emu.protocol("control", "close")
    app.wait_window(FAILURE, timeout=10, what="the failure window")
    assert not accepted(app)


def test_re_enter_after_a_wrong_password_sends_nothing_from_an_empty_field(start_app, emulator):
    emu = emulator("--name", "Locked Room", "--feature", "0x140", "--password", "ZQ7KX9")
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_ROW0_CONNECT)
    window = app.wait_window(PASSWORD, what="the password window")
    app.click(window, PASSWORD_FIELD, screen_offset=False)
    app.type("mm4np2", enter=False)
    app.click(window, PASSWORD_CONFIRM, screen_offset=False)
    failure = app.wait_window(FAILURE, what="the failure window")
    app.shot(failure, "failure-window.png")
    app.click(failure, FAILURE_REENTER, screen_offset=False)
    # The password window again, its field empty: Confirm sends nothing (not the old password).
    window = app.wait_window(PASSWORD, what="the password window again")
    app.click(window, PASSWORD_CONFIRM, screen_offset=False)
    time.sleep(1.0)
    checks = lambda: [c["args"] for c in emu.connections("control")[0]["notes"]["commands"]
                      if c["word"] == "CHECKPASSWORD"]
    assert checks() == [["MM4NP2"]]
    assert app.window_of_size(PASSWORD) is not None
    app.click(window, PASSWORD_FIELD, screen_offset=False)
    app.type("zq7kx9", enter=False)
    app.click(window, PASSWORD_CONFIRM, screen_offset=False)
    harness.wait_until(lambda: len(checks()) == 2, timeout=10, what="the second password check")
    assert checks() == [["MM4NP2"], ["ZQ7KX9"]]
    app.wait_log("<connectActionForConfirm>")


def test_network_change_while_the_history_page_shows_stops_its_discovery(start_app, emulator, netns):
    emu = emulator("--name", "History Room", "--feature", "0x100")
    app = start_app()
    main = app.main_window()
    app.wait_log("<judgeDeviceListIsEmpty> change view", timeout=15)
    time.sleep(0.5)
    app.click(main, LIST_HISTORY_BUTTON)
    app.wait_log("<showDevice_historyListAboveButtonClickAction> change view")
    own = lambda: [p for p in emu.probes() if p["port"] != 48689 and p["valid"]]
    harness.wait_until(own, timeout=10, what="a probe of the history page's own manager")
    # The network goes away and comes back: the search screen takes the window, the list's
    # discovery starts again and the history page's own stops.
    for state, log_line in (("down", "<ssidDidChangeForWiFiInterfaceWithName ssid == nil> change view"),
                            ("up", "<ssidDidChangeForWiFiInterfaceWithName> change view")):
        changed = netns.run_sender(["ip", "link", "set", netns.sender_if, state])
        assert changed.returncode == 0, changed.stderr
        if state == "up":
            netns.run_sender(["ip", "route", "replace", "default", "via", netns.receiver_ip, "dev", netns.sender_if])
        app.wait_log(log_line, timeout=20)
    count = len(own())
    harness.wait_until(lambda: [p for p in emu.probes() if p["port"] == 48689 and p["time"] > time.time() - 3],
                       timeout=15, what="the list's probes again")
    time.sleep(4.5)
    assert len(own()) == count


def test_stored_address_picked_from_the_suggestions(start_app, emulator, netns, app_env):
    emu, app, main = search_screen_app(start_app, emulator, "--name", "Typed Room", "--feature", "0x100")
    harness.stop_process(app.proc)
    result = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", store_path(app_env),
                             "INSERT INTO ConnectByIpDeviceList (deviceIp, deviceName, timeInterval) "
                             "VALUES ('%s', 'Typed Room', 1000.0)" % netns.receiver_ip],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
    assert result.returncode == 0, result.stderr
    app = start_app()
    main = app.main_window()
    # The first click into the field lists the stored addresses in a pop-up right under it.
    app.click(main, SEARCH_FIELD)
    time.sleep(0.5)
    app.shot(main, "search-suggestions.png")
    app.click(main, SEARCH_SUGGESTION0)
    wait_commands(emu, [["auth", "GETPASSWORDCONFIG", "getServerInfo"], ["auth"]])
    app.wait_log("<connectActionForConfirm>")
    # Reconnecting to a stored address refreshes its time only.
    harness.wait_until(lambda: float(store_rows(app_env)[0][2]) > 1000.0, timeout=10, what="the refreshed time")
    assert [r[:2] for r in store_rows(app_env)] == [[netns.receiver_ip, "Typed Room"]]


def test_cancel_after_the_pin_went_out_as_the_password(start_app, emulator, netns):
    pin = eight_letter_pin(netns.receiver_ip)
    config = {"control": {"answers": {"CHECKPASSWORD": {"success": "success\r\n", "failed": "failed\r\n",
                                                          "delay": 3}}}}
    emu, app, main = search_screen_app(start_app, emulator, "--name", "Pin Room", "--feature", "0x140",
                                       "--password", pin, config=config)
    app.click(main, SEARCH_FIELD)
    app.type(pin)
    wait_commands(emu, [["auth", "GETPASSWORDCONFIG", "getServerInfo"], ["auth", "CHECKPASSWORD"]])
    tip = app.wait_window(CONNECT_TIP, what="the connect tip during the check")
    app.click(tip, CONNECT_TIP_CANCEL, screen_offset=False)
    # "success" arrives after the cancel: the attempt is reset, nothing is accepted.
    harness.wait_until(lambda: emu.events("control", "command") and
                       any(b"success" in emu.transcript(c, "out") for c in emu.connections("control")),
                       timeout=10, what="the late success answer")
    time.sleep(1.0)
    assert not accepted(app)
    assert app.window_of_size(FAILURE) is None
