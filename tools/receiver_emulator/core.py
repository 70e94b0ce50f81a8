"""Core of the receiver emulator: settings, recording, status and the control socket.

A protocol module (receiver_emulator/protocols/<name>.py) defines:

    NAME = "discovery"             # unique; also the prefix of its options
    DEFAULT_ENABLED = True         # started unless --disable NAME (or --only without it)
    def add_arguments(parser): ... # optional: its own --NAME-... options
    def start(ctx): ...            # starts serving (threads of its own), returns a handle

The handle has stop(), and optionally status() -> dict (shown under
status["protocols"][NAME]) and command(action, request) -> dict (reached through the
control socket with {"cmd": "protocol", "protocol": NAME, "action": ...}).

The Context passed to start() offers:
    ctx.args                  the parsed command line (argparse.Namespace)
    ctx.config                the JSON configuration (dict; {} when none)
    ctx.section(NAME)         the configuration's section for one protocol (dict)
    ctx.bind_host             the address to listen on (default 0.0.0.0)
    ctx.setting(key)          shared receiver identity: name, feature, fps, password,
    ctx.update(**values)      control_port, product_type (thread-safe, changeable live)
    ctx.recorder              per-connection transcripts and the event log (Recorder)
    ctx.udp_commands          {command word: handler(data, (host, port), send)} for
                              UdpCommandMessage frames on the discovery port other than
                              the probe; send(bytes, (host, port)) answers
    ctx.control_commands      {command word: handler(session, word, args) -> bytes|None}
                              for control-port (8121) commands a module serves itself
    ctx.protocols             {NAME: handle} of the protocols started so far (a module may
                              drive another through its handle's command())
    ctx.log(text)             one line on standard error
    ctx.changed()             asks for status.json to be rewritten

Files in the state folder (--state-dir):
    status.json               rewritten atomically on every change (see Emulator.status)
    events.jsonl              one JSON object per event, appended
    transcripts/<protocol>-<id>.in   every byte received on one connection
    transcripts/<protocol>-<id>.out  every byte sent on it
    control.sock              a unix socket: one JSON request line in, one JSON line out
                              (in a short temporary folder when the state folder's path is
                              too long for one; status.json names it as "control_socket")
"""

import argparse
import importlib
import json
import os
import pkgutil
import signal
import socket
import sys
import threading
import time

from receiver_emulator import protocols as protocols_package


def parse_int(text):
    """Decimal, or hexadecimal with a 0x prefix."""
    if isinstance(text, int):
        return text
    return int(str(text), 0)


_STATUS_WRITE_LOCK = threading.Lock()


class Connection:
    """One recorded connection (or UDP peer exchange) of one protocol."""

    def __init__(self, recorder, ident, protocol, peer):
        self._recorder = recorder
        self.id = ident
        self.protocol = protocol
        self.peer = peer
        base = "%s-%04d" % (protocol, ident)
        self.in_path = os.path.join(recorder.transcript_dir, base + ".in")
        self.out_path = os.path.join(recorder.transcript_dir, base + ".out")
        self._in = open(self.in_path, "ab", buffering=0)
        self._out = open(self.out_path, "ab", buffering=0)
        self.bytes_in = 0
        self.bytes_out = 0
        self.closed = False
        self.close_reason = None
        self.notes = {}
        self.opened_at = time.time()

    def received(self, data):
        if data:
            self._in.write(data)
            self.bytes_in += len(data)
            self._recorder.changed()

    def sent(self, data):
        if data:
            self._out.write(data)
            self.bytes_out += len(data)
            self._recorder.changed()

    def note(self, key, value, append=False):
        """Extra facts shown in the status (append=True collects a list)."""
        with self._recorder.lock:
            if append:
                self.notes.setdefault(key, []).append(value)
            else:
                self.notes[key] = value
        self._recorder.changed()

    def close(self, reason="closed"):
        if self.closed:
            return
        self.closed = True
        self.close_reason = reason
        self._in.close()
        self._out.close()
        self._recorder.event(self.protocol, "close", connection=self.id, reason=reason)

    def summary(self):
        return {
            "id": self.id,
            "protocol": self.protocol,
            "peer": self.peer,
            "in": os.path.basename(self.in_path),
            "out": os.path.basename(self.out_path),
            "bytes_in": self.bytes_in,
            "bytes_out": self.bytes_out,
            "closed": self.closed,
            "close_reason": self.close_reason,
            "notes": self.notes,
        }


class Recorder:
    def __init__(self, state_dir, on_change):
        self.transcript_dir = os.path.join(state_dir, "transcripts")
        os.makedirs(self.transcript_dir, exist_ok=True)
        self._events = open(os.path.join(state_dir, "events.jsonl"), "a", buffering=1)
        self.lock = threading.RLock()
        self._next_id = 1
        self.connections = []
        self._on_change = on_change

    def changed(self):
        self._on_change()

    def open_connection(self, protocol, peer):
        with self.lock:
            ident = self._next_id
            self._next_id += 1
            conn = Connection(self, ident, protocol, "%s:%d" % (peer[0], peer[1]))
            self.connections.append(conn)
        self.event(protocol, "open", connection=ident, peer=conn.peer)
        return conn

    def event(self, protocol, kind, **fields):
        line = dict(time=time.time(), protocol=protocol, event=kind)
        line.update(fields)
        with self.lock:
            self._events.write(json.dumps(line, sort_keys=True) + "\n")
        self.changed()

    def summaries(self):
        with self.lock:
            return [c.summary() for c in self.connections]


class Context:
    def __init__(self, args, config, recorder, on_change):
        self.args = args
        self.config = config
        self.recorder = recorder
        self.bind_host = args.bind
        self.udp_commands = {}
        self.control_commands = {}
        self.protocols = {}
        self._lock = threading.Lock()
        self._settings = {}
        self._on_change = on_change

    def section(self, name):
        value = self.config.get(name, {})
        return value if isinstance(value, dict) else {}

    def setting(self, key):
        with self._lock:
            return self._settings.get(key)

    def settings(self):
        with self._lock:
            return dict(self._settings)

    def update(self, **values):
        with self._lock:
            self._settings.update(values)
        self.changed()

    def changed(self):
        self._on_change()

    @staticmethod
    def log(text):
        sys.stderr.write("receiver_emulator: %s\n" % text)
        sys.stderr.flush()


def discover_protocols():
    found = {}
    for info in pkgutil.iter_modules(protocols_package.__path__):
        module = importlib.import_module("receiver_emulator.protocols." + info.name)
        if hasattr(module, "NAME") and hasattr(module, "start"):
            found[module.NAME] = module
    return found


class Emulator:
    def __init__(self, argv=None):
        self.modules = discover_protocols()
        parser = self._parser()
        self.args = parser.parse_args(argv)
        self.config = {}
        if self.args.config:
            with open(self.args.config, encoding="utf-8") as f:
                self.config = json.load(f)
        self.state_dir = os.path.abspath(self.args.state_dir)
        os.makedirs(self.state_dir, exist_ok=True)
        self._dirty = threading.Event()
        self._stopping = threading.Event()
        self.recorder = Recorder(self.state_dir, self._dirty.set)
        self.ctx = Context(self.args, self.config, self.recorder, self._dirty.set)
        self.ctx.update(**self._initial_settings())
        self.handles = {}
        self.ctx.protocols = self.handles
        self.ready = False
        self._control_server = None
        self.control_socket = None

    def _parser(self):
        p = argparse.ArgumentParser(prog="receiver_emulator", description="A stand-in meeting-room receiver.")
        p.add_argument("--state-dir", required=True, help="folder for status.json, events and transcripts")
        p.add_argument("--config", help="JSON configuration (command-line options win)")
        p.add_argument("--bind", default="0.0.0.0", help="address every protocol listens on")
        p.add_argument("--name", help="receiver name (default 'Emulated Room')")
        p.add_argument("--feature", help="feature word, 0x... or decimal (default 0x100)")
        p.add_argument("--fps", help="frame rate (default 30)")
        p.add_argument("--password", help="receiver password (none by default)")
        p.add_argument("--product-type", help="product type of a Morva TV receiver (B2B, B2C)")
        p.add_argument("--only", help="comma-separated protocols to run (default: every default one)")
        p.add_argument("--enable", action="append", default=[], help="also run a protocol that is off by default")
        p.add_argument("--disable", action="append", default=[], help="do not run this protocol")
        for name in sorted(self.modules):
            module = self.modules[name]
            if hasattr(module, "add_arguments"):
                module.add_arguments(p.add_argument_group(name))
        return p

    def _initial_settings(self):
        cfg, a = self.config, self.args

        def pick(arg, key, default):
            if arg is not None:
                return arg
            return cfg.get(key, default)

        return dict(
            name=pick(a.name, "name", "Emulated Room"),
            feature=parse_int(pick(a.feature, "feature", 0x100)) & 0xFFFFFFFF,
            fps=parse_int(pick(a.fps, "fps", 30)),
            password=pick(a.password, "password", None),
            product_type=pick(a.product_type, "product_type", None),
        )

    def enabled(self):
        if self.args.only:
            names = [n.strip() for n in self.args.only.split(",") if n.strip()]
        else:
            names = [n for n, m in self.modules.items() if getattr(m, "DEFAULT_ENABLED", True)]
            names += [n for n in self.args.enable if n not in names]
        names = [n for n in names if n not in self.args.disable]
        unknown = [n for n in names if n not in self.modules]
        if unknown:
            raise SystemExit("unknown protocol(s): %s (known: %s)" % (", ".join(unknown), ", ".join(sorted(self.modules))))
        return sorted(names, key=lambda n: (getattr(self.modules[n], "ORDER", 50), n))

    def status(self):
        protocols = {}
        for name, handle in self.handles.items():
            info = {"running": True}
            if hasattr(handle, "status"):
                info.update(handle.status())
            protocols[name] = info
        return {
            "pid": os.getpid(),
            "ready": self.ready,
            "control_socket": self.control_socket,
            "stopping": self._stopping.is_set(),
            "settings": self.ctx.settings(),
            "protocols": protocols,
            "connections": self.recorder.summaries(),
        }

    def write_status(self):
        # The status thread and the main thread both write: one at a time through the one tmp file.
        with _STATUS_WRITE_LOCK:
            path = os.path.join(self.state_dir, "status.json")
            tmp = path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(self.status(), f, indent=1, sort_keys=True)
            os.replace(tmp, path)

    def _status_loop(self):
        while not self._stopping.is_set():
            if self._dirty.wait(0.2):
                self._dirty.clear()
                time.sleep(0.02)  # gather a burst of changes into one write
                self.write_status()

    def handle_request(self, request):
        cmd = request.get("cmd")
        if cmd == "status":
            return {"ok": True, "status": self.status()}
        if cmd == "set":
            values = dict(request.get("values", {}))
            for key in ("feature", "fps"):
                if key in values:
                    values[key] = parse_int(values[key]) & 0xFFFFFFFF
            self.ctx.update(**values)
            return {"ok": True, "settings": self.ctx.settings()}
        if cmd == "protocol":
            handle = self.handles.get(request.get("protocol"))
            if handle is None or not hasattr(handle, "command"):
                return {"ok": False, "error": "no such protocol or it takes no commands"}
            return handle.command(request.get("action"), request)
        if cmd == "stop":
            threading.Thread(target=self.stop, daemon=True).start()
            return {"ok": True}
        return {"ok": False, "error": "unknown cmd %r" % cmd}

    def _serve_control(self):
        path = os.path.join(self.state_dir, "control.sock")
        if len(path.encode()) > 100:  # beyond what a unix socket address holds
            import tempfile

            path = os.path.join(tempfile.mkdtemp(prefix="vxemu-"), "control.sock")
        self.control_socket = path
        if os.path.exists(path):
            os.unlink(path)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(8)
        self._control_server = server

        def client(conn):
            with conn:
                f = conn.makefile("rwb")
                for line in f:
                    try:
                        reply = self.handle_request(json.loads(line))
                    except Exception as e:  # a bad request gets an answer, never a crash
                        reply = {"ok": False, "error": repr(e)}
                    f.write((json.dumps(reply) + "\n").encode())
                    f.flush()

        def accept_loop():
            while not self._stopping.is_set():
                try:
                    conn, _ = server.accept()
                except OSError:
                    return
                threading.Thread(target=client, args=(conn,), daemon=True).start()

        threading.Thread(target=accept_loop, daemon=True).start()

    def run(self):
        names = self.enabled()
        threading.Thread(target=self._status_loop, daemon=True).start()
        for name in names:
            try:
                self.handles[name] = self.modules[name].start(self.ctx)
            except OSError as e:
                self.ctx.log("%s could not start: %s" % (name, e))
                self.recorder.event(name, "start-failed", error=str(e))
                self.stop()
                self.write_status()
                return 1
        self._serve_control()
        self.ready = True
        self.write_status()
        self.ctx.log("ready: %s (state in %s)" % (", ".join(names), self.state_dir))
        signal.signal(signal.SIGTERM, lambda *_: self._stopping.set())
        signal.signal(signal.SIGINT, lambda *_: self._stopping.set())
        while not self._stopping.wait(0.5):
            pass
        self.stop()
        self.write_status()
        return 0

    def stop(self):
        self._stopping.set()
        for handle in list(self.handles.values()):
            try:
                handle.stop()
            except Exception as e:
                self.ctx.log("stop failed: %r" % e)
        if self._control_server is not None:
            try:
                self._control_server.close()
                os.unlink(self.control_socket)
                if os.path.basename(os.path.dirname(self.control_socket)).startswith("vxemu-"):
                    os.rmdir(os.path.dirname(self.control_socket))
            except OSError:
                pass
            self._control_server = None


def main(argv=None):
    return Emulator(argv).run()
