"""The direct-cast service (TCP 51060): the receiver starts and stops the sender's cast.

The sender writes an RTSP-style OPTIONS text every second, without a body:

    OPTIONS rtsp://<receiver address> RTSP/1.0\\r\\nCSeq: n\\r\\nName: <sender name>\\r\\n
    Status: 0|1\\r\\nSystem: 1\\r\\nContent-Length: 0\\r\\n\\r\\n

Each one is kept ("heartbeats": index, connection, time, url, cseq, name, status, system,
head, and "exact", whether the text is byte for byte that form) and written to the event log
(event "options"). Each is answered "RTSP/1.0 200 OK\\r\\nCSeq: n\\r\\n\\r\\n"; a scripted command
goes into the next answer as its body ({"command":768} starts the cast, 769 stops it), but
never into a connection's first answer: the sender reads that one elsewhere and ignores it.

Commands (through the control socket, {"cmd": "protocol", "protocol": "directcast", ...}):
    command   {"command": 768|769} the next answer carries {"command":N} as its body;
              {"text": ...} the next answer is exactly that text instead; "now": true writes
              it at once to the newest open connection instead of waiting for an OPTIONS
    set       {"silent": bool} (read and record, answer nothing), {"accept": bool} (false closes
              the listening socket: connects are refused)
    heartbeats  {"since": n}: the OPTIONS texts so far
    close     shuts down every open connection from the receiver's side
Status: port, accepting, connections, open, heartbeats, pending, silent, last (cseq, name, status).
"""

import json
import re
import threading
import time

from ._tcp import TcpService
from .rtsp import split_request

NAME = "directcast"
DEFAULT_ENABLED = True
ORDER = 34
PORT = 51060

START, STOP = 768, 769

TEMPLATE = "OPTIONS rtsp://%s RTSP/1.0\r\nCSeq: %s\r\nName: %s\r\nStatus: %s\r\nSystem: 1\r\nContent-Length: 0\r\n\r\n"


def add_arguments(group):
    group.add_argument("--directcast-port", type=int, default=None, help="TCP port (default 51060)")


def parse_heartbeat(request):
    """The fields of one OPTIONS request (from rtsp.split_request), with "exact" telling whether
    its text is exactly the heartbeat form."""
    headers = request["headers"]
    match = re.match(r"^rtsp://(.*)$", request["url"])
    fields = {
        "method": request["method"],
        "url": request["url"],
        "address": match.group(1) if match else None,
        "cseq": _int(headers.get("CSeq")),
        "name": headers.get("Name"),
        "status": _int(headers.get("Status")),
        "system": _int(headers.get("System")),
        "head": request["head"],
    }
    fields["exact"] = (request["method"] == "OPTIONS" and fields["address"] is not None and not request["body"] and
                       request["head"] == TEMPLATE % (fields["address"], headers.get("CSeq"), headers.get("Name"),
                                                      headers.get("Status")))
    return fields


def _int(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


def answer(cseq, pending=None):
    """The answer to one heartbeat; pending is a scripted {"command": n} or {"text": ...}."""
    if pending and "text" in pending:
        return pending["text"].encode("utf-8")
    head = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n" % ("" if cseq is None else cseq)
    if pending and "command" in pending:
        body = json.dumps({"command": int(pending["command"])}, separators=(",", ":")).encode()
        return head.encode() + b"Content-Length: %d\r\n\r\n" % len(body) + body
    return head.encode() + b"\r\n"


class DirectCast(TcpService):
    def __init__(self, ctx, port, silent):
        self.heartbeats = []
        self.pending = []
        self.silent = silent
        self.sockets = {}  # socket -> Connection
        self.write_lock = threading.Lock()
        super().__init__(ctx, NAME, port, nodelay=True)

    def opened(self, sock, conn):
        self.sockets[sock] = conn
        return conn

    def serve(self, sock, conn):
        buf = b""
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            conn.received(data)
            buf += data
            while True:
                try:
                    request, buf = split_request(buf)
                except ValueError:  # a Content-Length that is no number: nothing to frame by
                    request, buf = None, b""
                if request is None:
                    break
                self._heartbeat(sock, conn, request)
        with self.lock:
            self.sockets.pop(sock, None)

    def _heartbeat(self, sock, conn, request):
        fields = parse_heartbeat(request)
        with self.lock:
            entry = dict(fields, index=len(self.heartbeats), connection=conn.id, time=time.time())
            self.heartbeats.append(entry)
            silent = self.silent
            # A connection's first answer goes to the sender's other reader, which ignores
            # commands: a scripted one waits for the next.
            answered = any(h["connection"] == conn.id for h in self.heartbeats[:-1])
            pending = self.pending.pop(0) if self.pending and answered and not silent else None
        self.ctx.recorder.event(NAME, "options", connection=conn.id, cseq=fields["cseq"], name=fields["name"],
                                status=fields["status"], exact=fields["exact"],
                                pending=pending)
        if not silent:
            self._write(sock, conn, answer(fields["cseq"], pending))

    def _write(self, sock, conn, data):
        try:
            with self.write_lock:
                sock.sendall(data)
        except OSError:
            return False
        try:
            conn.sent(data)
        except ValueError:  # the transcript closed with the connection meanwhile
            pass
        return True

    def status(self):
        with self.lock:
            last = self.heartbeats[-1] if self.heartbeats else {}
            return {"port": self.port, "accepting": self.accepting, "connections": self.accepted,
                    "open": len(self.clients), "heartbeats": len(self.heartbeats), "pending": len(self.pending),
                    "silent": self.silent,
                    "last": {k: last.get(k) for k in ("connection", "cseq", "name", "status")}}

    def command(self, action, request):
        if action == "command":
            if "text" in request:
                pending = {"text": request["text"]}
            else:
                pending = {"command": int(request.get("command", START))}
            if request.get("now"):
                with self.lock:
                    open_ = [(s, c) for s, c in self.sockets.items() if not c.closed]
                if not open_:
                    return {"ok": False, "error": "no open connection"}
                sock, conn = open_[-1]
                data = pending["text"] if "text" in pending else json.dumps(pending, separators=(",", ":"))
                return {"ok": self._write(sock, conn, data.encode("utf-8")), "connection": conn.id}
            with self.lock:
                self.pending.append(pending)
            self.ctx.changed()
            return {"ok": True, "pending": len(self.pending)}
        if action == "set":
            with self.lock:
                if "silent" in request:
                    self.silent = bool(request["silent"])
            if "accept" in request:
                self.set_accepting(bool(request["accept"]))
            self.ctx.changed()
            return {"ok": True}
        if action == "heartbeats":
            since = int(request.get("since") or 0)
            with self.lock:
                return {"ok": True, "heartbeats": self.heartbeats[since:], "count": len(self.heartbeats)}
        if action == "close":
            return {"ok": True, "closed": self.shut_down_clients()}
        return {"ok": False, "error": "unknown action %r" % action}


def start(ctx):
    section = ctx.section(NAME)
    port = ctx.args.directcast_port if ctx.args.directcast_port is not None else int(section.get("port", PORT))
    server = DirectCast(ctx, port, bool(section.get("silent")))
    if section.get("accept") is False:
        server.set_accepting(False)
    ctx.log("directcast: TCP %d" % port)
    return server
