"""End-to-end harness: private network namespaces, X server, PulseAudio, the receiver
emulator and private application folders. Used by conftest.py (pytest fixtures) and
by scripts/run (through the small command line at the bottom).

Nothing here touches the host's own interfaces: the veth pair is created directly
inside the two namespaces it joins, and both namespaces are deleted afterwards.
"""

import json
import re
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("VORLIX_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

SENDER_IP = "10.77.0.1"
RECEIVER_IP = "10.77.0.2"
PREFIX_LEN = 24


class HarnessError(RuntimeError):
    pass


def missing_prerequisites(tools=("ip",)):
    """A text naming why the harness cannot run here, or None."""
    if os.geteuid() != 0:
        return "end-to-end tests need root (network namespaces, private services); run them as root"
    for tool in tools:
        if shutil.which(tool) is None:
            return "%s is not installed (run scripts/setup)" % tool
    return None


def built_binary(name, what=None):
    """The path of a program of the build under test; the test is skipped when it is not built."""
    root = os.environ.get("VORLIX_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
    path = os.path.join(root, "bin", name)
    if not os.access(path, os.X_OK):
        import pytest  # only tests get here; the command line use of this file needs no pytest

        pytest.skip("%s is not built (%s)" % (what or name, path))
    return path


def _run(argv, check=True, **kw):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if check and result.returncode != 0:
        raise HarnessError("%s failed (%d): %s" % (" ".join(argv), result.returncode, result.stderr.strip()))
    return result


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, timeout=5.0):
    """Stops one process we started, by its pid: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)


# What AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer
# print when they find something (sanitizer builds only; a normal build prints none).
SANITIZER_REPORT = re.compile(r"ERROR: (?:Address|Leak|Memory)Sanitizer|WARNING: ThreadSanitizer|"
                              r"SUMMARY: (?:\w+)Sanitizer|: runtime error: ")


def sanitizer_reports(text):
    """The lines of a sanitizer report in a program's output or log (empty when clean)."""
    return [line for line in text.splitlines() if SANITIZER_REPORT.search(line)]


def check_application_end(proc, expected_status, outputs):
    """Raises HarnessError when an ended application exited with another status than expected,
    or when its output or logs (paths; folders: their *.log files) hold a sanitizer report."""
    problems = []
    status = proc.poll()
    if status is not None and status not in expected_status:
        problems.append("the application exited with status %d (expected %s)"
                        % (status, " or ".join(str(s) for s in sorted(expected_status))))
    for path in outputs:
        files = [path]
        if os.path.isdir(path):
            files = [os.path.join(path, n) for n in sorted(os.listdir(path)) if n.endswith(".log")]
        for name in files:
            if not os.path.isfile(name):
                continue
            with open(name, errors="replace") as f:
                found = sanitizer_reports(f.read())
            if found:
                problems.append("sanitizer report in %s: %s" % (name, "; ".join(found[:5])))
    if problems:
        raise HarnessError("\n".join(problems))


class NetworkPair:
    """A sender and a receiver network namespace joined by a veth pair.

    sender: name of the sender namespace (address SENDER_IP, default route via the receiver)
    receiver: name of the receiver namespace (address RECEIVER_IP, default route via the sender)
    The default routes make the limited broadcast 255.255.255.255 leave through the veth.
    """

    def __init__(self, tag=None):
        tag = tag or secrets.token_hex(3)
        self.tag = tag
        self.sender = "vxs-%s" % tag
        self.receiver = "vxr-%s" % tag
        self.sender_if = "vxs%s" % tag  # at most 15 characters
        self.receiver_if = "vxr%s" % tag
        self.sender_ip = SENDER_IP
        self.receiver_ip = RECEIVER_IP
        self._procs = []
        self._created = []

    def create(self):
        try:
            for ns in (self.sender, self.receiver):
                _run(["ip", "netns", "add", ns])
                self._created.append(ns)
            _run(["ip", "link", "add", self.sender_if, "netns", self.sender, "type", "veth",
                  "peer", "name", self.receiver_if, "netns", self.receiver])
            for ns, ifname, ip, peer in ((self.sender, self.sender_if, self.sender_ip, self.receiver_ip),
                                         (self.receiver, self.receiver_if, self.receiver_ip, self.sender_ip)):
                _run(["ip", "-n", ns, "link", "set", "lo", "up"])
                _run(["ip", "-n", ns, "addr", "add", "%s/%d" % (ip, PREFIX_LEN), "dev", ifname])
                _run(["ip", "-n", ns, "link", "set", ifname, "up"])
                _run(["ip", "-n", ns, "route", "add", "default", "via", peer, "dev", ifname])
                # ICMP datagram sockets (the ping monitor) for every group.
                _run(["ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"], check=False)
        except Exception:
            self.destroy()
            raise
        return self

    def command(self, ns, argv):
        return ["ip", "netns", "exec", ns] + list(argv)

    def run(self, ns, argv, check=False, timeout=60, **kw):
        """Runs a command inside a namespace and waits; returns CompletedProcess (text)."""
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.run(self.command(ns, argv), check=check, timeout=timeout, text=True, **kw)

    def popen(self, ns, argv, **kw):
        """Starts a command inside a namespace; it is stopped by destroy() if still running."""
        proc = subprocess.Popen(self.command(ns, argv), **kw)
        self._procs.append(proc)
        return proc

    def run_sender(self, argv, **kw):
        return self.run(self.sender, argv, **kw)

    def run_receiver(self, argv, **kw):
        return self.run(self.receiver, argv, **kw)

    def popen_sender(self, argv, **kw):
        return self.popen(self.sender, argv, **kw)

    def popen_receiver(self, argv, **kw):
        return self.popen(self.receiver, argv, **kw)

    def destroy(self):
        for proc in reversed(self._procs):
            stop_process(proc)
        self._procs.clear()
        for ns in reversed(self._created):
            # Whatever else still runs in the namespace was started for it: end it by pid.
            pids = _run(["ip", "netns", "pids", ns], check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            _run(["ip", "netns", "del", ns], check=False)
        self._created.clear()


def netem_available():
    """Whether this kernel has the netem queueing discipline (tried in a namespace of our own)."""
    ns = "vxq-%s" % secrets.token_hex(3)
    if _run(["ip", "netns", "add", ns], check=False).returncode != 0:
        return False
    try:
        return _run(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay", "1ms"],
                    check=False).returncode == 0
    finally:
        _run(["ip", "netns", "del", ns], check=False)


class FaultyNetworkPair(NetworkPair):
    """A NetworkPair whose link can delay and lose packets, and whose namespaces can drop or
    reset traffic with nft. The link is a veth pair with tc netem where the kernel has netem;
    else each namespace holds a tap of its own vde_switch, and wirefilter joins the switches
    (nothing of it reaches the host's interfaces either way).

    impair(delay_ms, loss_percent): each direction, from now on (0, 0: a clean link)
    nft(ns, ruleset): loads an nft ruleset into one namespace (table "vorlix_faults")
    nft_clear(ns): removes it
    """

    def __init__(self, tag=None):
        super().__init__(tag)
        self.netem = netem_available()
        self._vde_dir = None
        self._vde_procs = []

    def create(self):
        if self.netem:
            return super().create()
        try:
            for ns in (self.sender, self.receiver):
                _run(["ip", "netns", "add", ns])
                self._created.append(ns)
            self._vde_dir = tempfile.mkdtemp(prefix="vorlix-vde-")
            for ns, ifname, side in ((self.sender, self.sender_if, "s"), (self.receiver, self.receiver_if, "r")):
                proc = subprocess.Popen(self.command(ns, ["vde_switch", "-s", os.path.join(self._vde_dir, side),
                                                          "-tap", ifname]),
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self._vde_procs.append(proc)
            for ns, ifname in ((self.sender, self.sender_if), (self.receiver, self.receiver_if)):
                wait_until(lambda: _run(["ip", "-n", ns, "link", "show", ifname], check=False).returncode == 0,
                           timeout=10, what="the tap %s" % ifname)
            self._mgmt = os.path.join(self._vde_dir, "filter")
            self._vde_procs.append(subprocess.Popen(
                ["wirefilter", "-v", "%s:%s" % (os.path.join(self._vde_dir, "s"), os.path.join(self._vde_dir, "r")),
                 "-M", self._mgmt], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_until(lambda: os.path.exists(self._mgmt), timeout=10, what="wirefilter's management socket")
            for ns, ifname, ip, peer in ((self.sender, self.sender_if, self.sender_ip, self.receiver_ip),
                                         (self.receiver, self.receiver_if, self.receiver_ip, self.sender_ip)):
                _run(["ip", "-n", ns, "link", "set", "lo", "up"])
                _run(["ip", "-n", ns, "addr", "add", "%s/%d" % (ip, PREFIX_LEN), "dev", ifname])
                _run(["ip", "-n", ns, "link", "set", ifname, "up"])
                _run(["ip", "-n", ns, "route", "add", "default", "via", peer, "dev", ifname])
                _run(["ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"], check=False)
        except Exception:
            self.destroy()
            raise
        return self

    def _filter(self, command):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self._mgmt)
            s.sendall(command.encode() + b"\n")
            time.sleep(0.1)

    def impair(self, delay_ms, loss_percent):
        if self.netem:
            for ns, ifname in ((self.sender, self.sender_if), (self.receiver, self.receiver_if)):
                _run(["ip", "netns", "exec", ns, "tc", "qdisc", "replace", "dev", ifname, "root", "netem",
                      "delay", "%dms" % delay_ms, "loss", "%g%%" % loss_percent])
        else:
            self._filter("delay %d" % delay_ms)
            self._filter("loss %g" % loss_percent)

    def nft(self, ns, ruleset):
        self.nft_clear(ns)
        _run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input="table inet vorlix_faults {\n%s\n}\n" % ruleset)

    def nft_clear(self, ns):
        _run(["ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "vorlix_faults"], check=False)

    def destroy(self):
        super().destroy()
        for proc in reversed(self._vde_procs):
            stop_process(proc)
        self._vde_procs.clear()
        if self._vde_dir:
            shutil.rmtree(self._vde_dir, ignore_errors=True)
            self._vde_dir = None


class XServer:
    """A private Xvfb (-noreset, its own display number), optionally with openbox.

    env: {"DISPLAY": ":N"} for clients. Runs inside `netns` when given: X over its
    /tmp/.X11-unix socket works from every namespace, its abstract socket only from its own.
    """

    def __init__(self, width=1920, height=1080, depth=24, window_manager=False, netns=None, ns=None,
                 log_dir=None):
        self.width, self.height, self.depth = width, height, depth
        self.window_manager = window_manager
        self.netns, self.ns = netns, ns
        self.log_dir = log_dir or tempfile.mkdtemp(prefix="vorlix-x-")
        self.display = None
        self.proc = None
        self.wm = None

    def _spawn(self, argv, **kw):
        if self.netns is not None and self.ns is not None:
            return subprocess.Popen(self.netns.command(self.ns, argv), **kw)
        return subprocess.Popen(argv, **kw)

    @property
    def env(self):
        return {"DISPLAY": self.display}

    # Display numbers of the harness's own. Xvfb's -displayfd choice only looks at the abstract
    # sockets of the namespace it runs in and takes no lock, so servers in different namespaces
    # all took :0 and replaced each other's /tmp/.X11-unix socket. Given a number, Xvfb takes
    # the lock file first and exits when another server holds it.
    FIRST_DISPLAY, LAST_DISPLAY = 300, 999

    def _client(self, argv):
        """An X client in the server's own namespace (its abstract socket lives there)."""
        if self.netns is not None and self.ns is not None:
            argv = self.netns.command(self.ns, argv)
        return subprocess.run(argv, env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=30)

    def _lock_owner(self, number):
        try:
            with open("/tmp/.X%d-lock" % number) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def start(self):
        try:
            self._start()
        except Exception:
            self.stop()
            raise
        return self

    def _start(self):
        log_path = os.path.join(self.log_dir, "xvfb.log")
        for number in range(self.FIRST_DISPLAY, self.LAST_DISPLAY + 1):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.display = ":%d" % number
            with open(log_path, "w") as log:
                # ip netns exec execs Xvfb: the pid is the server's own, the one its lock names.
                self.proc = self._spawn(
                    ["Xvfb", self.display, "-screen", "0", "%dx%dx%d" % (self.width, self.height, self.depth),
                     "-noreset", "-nolisten", "tcp", "+extension", "RANDR"],
                    stdout=log, stderr=subprocess.STDOUT)
            wait_until(lambda: self.proc.poll() is not None or (self._lock_owner(number) == self.proc.pid and
                                                                self._client(["xdpyinfo"]).returncode == 0),
                       timeout=15, what="Xvfb on %s" % self.display)
            if self.proc.poll() is None:
                break
            with open(log_path) as f:
                if "already active" not in f.read():
                    raise HarnessError("Xvfb did not start (see %s)" % log_path)
            # Another server took the number at the same moment: the next one.
        else:
            raise HarnessError("no free X display number in :%d-:%d" % (self.FIRST_DISPLAY, self.LAST_DISPLAY))
        if self.window_manager:
            env = dict(os.environ, DISPLAY=self.display)
            wm_log = open(os.path.join(self.log_dir, "openbox.log"), "w")
            self.wm = self._spawn(["openbox", "--sm-disable"], env=env, stdout=wm_log, stderr=subprocess.STDOUT)
            # Managing once it names its check window on the root window.
            wait_until(lambda: self.wm.poll() is not None or
                       "window id #" in self._client(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                       timeout=15, what="openbox on %s" % self.display)
            if self.wm.poll() is not None:
                raise HarnessError("openbox exited (see %s)" % wm_log.name)

    def screenshot(self, path):
        """Saves the whole screen as an image (PNG by the file name); True on success."""
        # From the server's own namespace: its abstract socket is only reachable there.
        env = dict(os.environ, DISPLAY=self.display)
        argv = ["import", "-window", "root", path]
        if self.netns is not None and self.ns is not None:
            argv = self.netns.command(self.ns, argv)
        return subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0

    def stop(self):
        stop_process(self.wm)
        stop_process(self.proc)


class PulseServer:
    """A private PulseAudio as root: its own HOME and XDG_RUNTIME_DIR, null sinks
    "VorlixAudio" and "speakers" (the default). env gives PULSE_SERVER for clients."""

    def __init__(self, base_dir=None, netns=None, ns=None):
        self.base = base_dir or tempfile.mkdtemp(prefix="vorlix-pulse-")
        self.netns, self.ns = netns, ns
        self.home = os.path.join(self.base, "home")
        # A short path: the socket lives there and unix socket paths are limited.
        self.runtime = tempfile.mkdtemp(prefix="vxpa-")
        self.socket_path = os.path.join(self.runtime, "native")
        self.proc = None

    @property
    def env(self):
        return {"PULSE_SERVER": "unix:" + self.socket_path}

    def pactl(self, *args):
        return subprocess.run(["pactl", "-s", "unix:" + self.socket_path] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=10)

    def start(self):
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        env.pop("PULSE_SERVER", None)
        argv = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=%s" % self.socket_path,
                "--load=module-null-sink sink_name=VorlixAudio sink_properties=device.description=VorlixAudio",
                "--load=module-null-sink sink_name=speakers sink_properties=device.description=Speakers"]
        if self.netns is not None and self.ns is not None:
            argv = self.netns.command(self.ns, argv)
        log = open(os.path.join(self.base, "pulseaudio.log"), "w")
        self.proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: self.proc.poll() is not None or self.pactl("info").returncode == 0,
                       timeout=15, what="PulseAudio")
            if self.proc.poll() is not None:
                raise HarnessError("PulseAudio exited (see %s)" % log.name)
            self.pactl("set-default-sink", "speakers")
        except Exception:
            self.stop()
            raise
        return self

    def sinks(self):
        return [line.split("\t")[1] for line in self.pactl("list", "short", "sinks").stdout.splitlines() if "\t" in line]

    def default_sink(self):
        for line in self.pactl("info").stdout.splitlines():
            if line.startswith("Default Sink:"):
                return line.split(":", 1)[1].strip()
        return None

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


def private_folders(base):
    """HOME and XDG folders of the application's own (runtime folder 0700)."""
    env = {
        "HOME": os.path.join(base, "home"),
        "XDG_CONFIG_HOME": os.path.join(base, "config"),
        "XDG_CACHE_HOME": os.path.join(base, "cache"),
        "XDG_DATA_HOME": os.path.join(base, "data"),
        "XDG_STATE_HOME": os.path.join(base, "state"),
        "XDG_RUNTIME_DIR": os.path.join(base, "runtime"),
    }
    for path in env.values():
        os.makedirs(path, exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    return env


class Emulator:
    """The receiver emulator (tools/receiver_emulator) in a namespace, with its state folder.

    args: extra command-line options (see `python3 -m receiver_emulator --help`);
    config: a dict written as its JSON configuration.
    """

    def __init__(self, state_dir, args=(), config=None, netns=None, ns=None):
        self.state_dir = state_dir
        self.args = list(args)
        self.config = config
        self.netns, self.ns = netns, ns
        self.proc = None

    def start(self, timeout=30.0):
        # A loaded machine can take seconds to start Python and bind every service.
        os.makedirs(self.state_dir, exist_ok=True)
        argv = [SYSTEM_PYTHON, "-m", "receiver_emulator", "--state-dir", self.state_dir] + self.args
        if self.config is not None:
            path = os.path.join(self.state_dir, "config.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self.config, f, indent=1)
            argv += ["--config", path]
        if self.netns is not None and self.ns is not None:
            argv = self.netns.command(self.ns, argv)
        env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE_DIR, "tools"), PYTHONDONTWRITEBYTECODE="1")
        log = open(os.path.join(self.state_dir, "emulator.log"), "w")
        self.proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: self.proc.poll() is not None or (self.status() or {}).get("ready"),
                       timeout=timeout, what="the receiver emulator")
            if self.proc.poll() is not None:
                with open(log.name) as f:
                    raise HarnessError("receiver emulator exited: %s" % f.read()[-2000:])
        except Exception:
            self.stop()
            raise
        return self

    def _status_file(self):
        try:
            with open(os.path.join(self.state_dir, "status.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def request(self, **request):
        """One request on the control socket, e.g. request(cmd="status")."""
        path = (self._status_file() or {}).get("control_socket")
        if not path:
            raise OSError("the emulator has no control socket yet")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        try:
            s.connect(path)
            s.sendall((json.dumps(request) + "\n").encode())
            f = s.makefile("rb")
            return json.loads(f.readline())
        finally:
            s.close()

    def status(self):
        """The live status (control socket), else status.json, else None."""
        try:
            reply = self.request(cmd="status")
            if reply.get("ok"):
                return reply["status"]
        except (OSError, ValueError):
            pass
        return self._status_file()

    def set(self, **values):
        return self.request(cmd="set", values=values)

    def protocol(self, name, action, **fields):
        return self.request(cmd="protocol", protocol=name, action=action, **fields)

    def probes(self):
        return ((self.status() or {}).get("protocols", {}).get("discovery", {}) or {}).get("probes", [])

    def connections(self, protocol=None):
        conns = (self.status() or {}).get("connections", [])
        return [c for c in conns if protocol is None or c["protocol"] == protocol]

    def transcript(self, connection, direction="in"):
        """The bytes received ("in") or sent ("out") on one connection (a summary or an id)."""
        if isinstance(connection, int):
            connection = next(c for c in self.connections() if c["id"] == connection)
        with open(os.path.join(self.state_dir, "transcripts", connection[direction]), "rb") as f:
            return f.read()

    def events(self, protocol=None, event=None):
        found = []
        try:
            with open(os.path.join(self.state_dir, "events.jsonl"), encoding="utf-8") as f:
                for line in f:
                    e = json.loads(line)
                    if (protocol is None or e["protocol"] == protocol) and (event is None or e["event"] == event):
                        found.append(e)
        except OSError:
            pass
        return found

    def wait_for(self, predicate, timeout=10.0, what="emulator state"):
        return wait_until(lambda: predicate(self), timeout=timeout, what=what)

    def stop(self):
        stop_process(self.proc)


def _cli(argv):
    """A small command line for scripts: namespaces that stay until `down`.

    harness.py up TAG      creates the pair vxs-TAG / vxr-TAG and prints shell assignments
    harness.py down TAG    removes it (and ends what still runs inside)
    """
    import argparse

    p = argparse.ArgumentParser(prog="harness.py")
    sub = p.add_subparsers(dest="what", required=True)
    up = sub.add_parser("up")
    up.add_argument("tag")
    down = sub.add_parser("down")
    down.add_argument("tag")
    a = p.parse_args(argv)
    pair = NetworkPair(a.tag)
    if a.what == "up":
        problem = missing_prerequisites()
        if problem:
            sys.stderr.write(problem + "\n")
            return 2
        pair.create()
        print("SENDER_NS=%s RECEIVER_NS=%s SENDER_IP=%s RECEIVER_IP=%s" % (pair.sender, pair.receiver, pair.sender_ip,
                                                                         pair.receiver_ip))
        return 0
    pair._created = [ns for ns in (pair.sender, pair.receiver)
                     if ns in _run(["ip", "netns", "list"], check=False).stdout.split()]
    pair.destroy()
    return 0


if __name__ == "__main__":
    sys.exit(_cli(sys.argv[1:]))
