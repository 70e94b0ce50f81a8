"""The control port, TCP 8121.

A command is UTF-8 text: the command word on one line, one line per argument, each
ended by CR LF, then an empty line. Answers are plain text lines without framing.
Answers come from a scripted table (configuration section "control", key "answers",
or --control-answer WORD=TEXT), falling back to built-in ones:

    getServerInfo      {"name":..., "feature":"<hex>"} (plus "productType" when set)
    GETPASSWORDCONFIG  "configed password" when a password is set, else nothing
    CHECKPASSWORD      "success" when the first argument is the password, else "failed"

A table entry is a text (template), a list of texts (sent as separate pieces), null
(no answer), or an object:
    {"reply": text or [pieces], "delay": s, "piece_delay": s, "close": bool, "reset": bool,
     "success": text, "failed": text}      (the last two for CHECKPASSWORD)
Templates may use {name} {feature_hex} {feature} {fps} {fps_hex} {arg0} {arg1} ...

Every byte received on a connection goes to its transcript; each command is noted
under notes["commands"] as {"word": ..., "args": [...]}.
"""

import json
import socket
import struct
import threading
import time

from ._tcp import accept_loop, listen

NAME = "control"
DEFAULT_ENABLED = True
ORDER = 20

TERMINATOR = b"\r\n\r\n"


# Commands the host preview sends without the closing empty line: a fixed number of argument lines.
FIXED_ARGUMENTS = {"TVMirrorStart": 1, "TVMirrorStop": 1, "MIRRORTOUCHEVENT": 2, "TOUCHLOGNPRESS": 1}


def _split_fixed(buffer):
    """(word, args, rest) when the buffer starts with a complete fixed-length command, else None
    (also when it is one whose lines have not all arrived: rest is then the whole buffer)."""
    first = buffer.find(b"\r\n")
    if first < 0:
        return None
    word = buffer[:first].decode("utf-8", "replace")
    count = FIXED_ARGUMENTS.get(word)
    if count is None:
        return None
    lines, at = [], first + 2
    for _ in range(count):
        end = buffer.find(b"\r\n", at)
        if end < 0:
            return (None, None, buffer)
        lines.append(buffer[at:end].decode("utf-8", "replace"))
        at = end + 2
    return (word, lines, buffer[at:])


def split_commands(buffer):
    """Returns ([(word, args)], rest) for every complete command in the buffer."""
    commands = []
    while True:
        # A stray empty line between commands is no command.
        while buffer.startswith(b"\r\n"):
            buffer = buffer[2:]
        fixed = _split_fixed(buffer)
        if fixed is not None:
            word, args, rest = fixed
            if word is None:
                return commands, rest
            commands.append((word, args))
            buffer = rest
            continue
        end = buffer.find(TERMINATOR)
        if end < 0:
            return commands, buffer
        block = buffer[:end].decode("utf-8", "replace")
        buffer = buffer[end + len(TERMINATOR) :]
        lines = block.split("\r\n")
        commands.append((lines[0], lines[1:]))


def fill(template, settings, args):
    feature = settings.get("feature") or 0
    fps = settings.get("fps") or 0
    values = {
        "name": settings.get("name") or "",
        "feature": str(feature),
        "feature_hex": "%x" % feature,
        "fps": str(fps),
        "fps_hex": "%x" % fps,
    }
    for i, arg in enumerate(args):
        values["arg%d" % i] = arg
    text = template
    for key, value in values.items():
        text = text.replace("{%s}" % key, value)
    return text


def server_info_line(settings):
    info = {"name": settings.get("name") or "", "feature": "%x" % (settings.get("feature") or 0)}
    if settings.get("product_type"):
        info["productType"] = settings["product_type"]
    return json.dumps(info, ensure_ascii=False, separators=(",", ":")) + "\r\n"


def default_answer(word, args, settings):
    if word == "getServerInfo":
        return server_info_line(settings)
    if word == "GETPASSWORDCONFIG":
        return "configed password\r\n" if settings.get("password") else None
    if word == "CHECKPASSWORD":
        return "success\r\n" if args and args[0] == (settings.get("password") or "") else "failed\r\n"
    return None


def add_arguments(group):
    group.add_argument("--control-port", type=int, help="TCP port (default 8121)")
    group.add_argument(
        "--control-answer",
        action="append",
        default=[],
        metavar="WORD=TEXT",
        help="scripted answer (\\r\\n escapes allowed; an empty TEXT answers nothing)",
    )


class Session:
    """One control connection; handlers registered in ctx.control_commands get it."""

    def __init__(self, owner, conn, addr):
        self.owner = owner
        self.conn = conn
        self.record = owner.ctx.recorder.open_connection(NAME, addr)
        self.lock = threading.Lock()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        with self.lock:
            self.conn.sendall(data)
        self.record.sent(data)

    def close(self, reset=False):
        # Shutting down the reading side wakes a thread waiting in recv; a reset must not
        # send a FIN first, so it shuts down only that side before the lingerless close.
        try:
            if reset:
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.conn.shutdown(socket.SHUT_RD if reset else socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()


class Control:
    def __init__(self, ctx):
        self.ctx = ctx
        cfg = ctx.section(NAME)
        self.port = ctx.args.control_port or cfg.get("port", 8121)
        self.answers = dict(cfg.get("answers", {}))
        for item in ctx.args.control_answer:
            word, _, text = item.partition("=")
            self.answers[word] = text.replace("\\r", "\r").replace("\\n", "\n") or None
        self.sessions = []
        self.lock = threading.Lock()
        self.listener = listen(ctx.bind_host, self.port, 16, 0.5)
        self.running = True
        ctx.update(control_port=self.port)
        self.thread = threading.Thread(target=self._accept_loop, name="control", daemon=True)
        self.thread.start()

    def _accept_loop(self):
        accept_loop(self.listener, lambda: self.running, self._accepted, nodelay=True)

    def _accepted(self, conn, addr):
        session = Session(self, conn, addr)
        with self.lock:
            self.sessions.append(session)
        threading.Thread(target=self._serve, args=(session,), daemon=True).start()

    def _serve(self, session):
        buffer = b""
        reason = "closed by peer"
        try:
            while True:
                data = session.conn.recv(65536)
                if not data:
                    break
                session.record.received(data)
                buffer += data
                commands, buffer = split_commands(buffer)
                for word, args in commands:
                    if not self._answer(session, word, args):
                        reason = "closed by emulator"
                        return
        except OSError as e:
            reason = "error: %s" % e
        finally:
            session.record.close(reason)
            try:
                session.conn.close()
            except OSError:
                pass
            with self.lock:
                if session in self.sessions:
                    self.sessions.remove(session)

    def _answer(self, session, word, args):
        """Answers one command; False once the connection has been closed on purpose."""
        session.record.note("commands", {"word": word, "args": args}, append=True)
        self.ctx.recorder.event(NAME, "command", connection=session.record.id, word=word, args=args)
        handler = self.ctx.control_commands.get(word)
        if handler is not None:
            reply = handler(session, word, args)
            if reply:
                session.send(reply)
            return True
        settings = self.ctx.settings()
        if word in self.answers:
            answer = self.answers[word]
        else:
            answer = default_answer(word, args, settings)
            if answer is None:
                answer = self.answers.get("*")
        if answer is None:
            return True
        if not isinstance(answer, dict):
            answer = {"reply": answer}
        if word == "CHECKPASSWORD" and ("success" in answer or "failed" in answer) and "reply" not in answer:
            ok = bool(args) and args[0] == (settings.get("password") or "")
            answer = dict(answer, reply=answer.get("success" if ok else "failed", ""))
        if answer.get("delay"):
            time.sleep(answer["delay"])
        reply = answer.get("reply")
        pieces = reply if isinstance(reply, list) else ([reply] if reply else [])
        for i, piece in enumerate(pieces):
            if i and answer.get("piece_delay", 0.2):
                time.sleep(answer.get("piece_delay", 0.2))
            session.send(fill(piece, settings, args))
        if answer.get("close") or answer.get("reset"):
            session.close(reset=bool(answer.get("reset")))
            return False
        return True

    def status(self):
        with self.lock:
            return {"port": self.port, "open_sessions": len(self.sessions)}

    def command(self, action, request):
        if action == "answer":
            self.answers[request["word"]] = request.get("answer")
            return {"ok": True}
        if action == "send":
            # Pushes text to every open control connection (or one, by "connection" id).
            with self.lock:
                targets = [s for s in self.sessions if request.get("connection") in (None, s.record.id)]
            for s in targets:
                s.send(request.get("text", ""))
            return {"ok": True, "sent_to": [s.record.id for s in targets]}
        if action == "close":
            with self.lock:
                targets = [s for s in self.sessions if request.get("connection") in (None, s.record.id)]
            for s in targets:
                s.close(reset=bool(request.get("reset")))
            return {"ok": True, "closed": [s.record.id for s in targets]}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        if not self.running:
            return
        self.running = False
        self.thread.join(2.0)
        self.listener.close()
        with self.lock:
            sessions = list(self.sessions)
        for s in sessions:
            s.close()


def start(ctx):
    return Control(ctx)
