"""The master-control service (TCP 57395) of receivers whose feature word has bit 20 (0x100000).

Both directions are JSON objects, one per line ("\\n"). The sender's lines are split at
"\\n" and parsed; every line, parsed or not, is kept ("messages") and written to the event log
(event "message": connection, raw, message or null). The emulator answers:

    {"heartbeat": n}          {"replyHeartbeat": n, "castMode", "multiScreen", "mirrorMode",
                              "castState"} from the scripted state (plus "mirrorControl" when set)
    {"reportClientInfo": ...} {"replyClientInfo": "N", "deviceName": <name>, "rotation", "supportMirror",
                              "platform", "flavor", "safeMode"} (the "client_info" fields)

and whatever the scripted reactions say. Everything it writes is compact JSON plus "\\n".

Receiver messages by name (push and reactions; "value" sets the key of the same name, "fields"
adds or replaces keys, "{name}" in a string is the receiver's name):

    replyHeartbeat  replyClientInfo  disconnectClient  replyCastRequest (1)  inviteCast ("{name}")
    cancelCastInvite  reportInfo (deviceName, rotation 0)  replyExitFullscreen
    requestShareFile (url, mime, name)  replySafeModeCastRequest (0, castType 9)

Scripted state (configuration section "mastercontrol", --mastercontrol-... options, or the
"set" command): cast_mode (1), multi_screen (0), mirror_mode (1), cast_state (1),
mirror_control (absent), client_info (fields of the reply), answer_heartbeat, answer_client_info,
silent (read and record, answer nothing, reactions included), accept (false closes the
listening socket: new connections are refused until it is true again), reactions.

A reaction: {"when": "requestCast=8" or "exitFullscreen" (a key of the sender's message, and
optionally its value), "send": name or a message object or a list of them, "value", "fields",
"delay": s, "set": {state changes made at once}, "once": bool}. --mastercontrol-grant adds
reactions that accept every cast request (replyCastRequest 1) and turn full screen on and off
(cast_state 2 and 1).

Commands (through the control socket, {"cmd": "protocol", "protocol": "mastercontrol", ...}):
    set       state changes (the keys above)
    push      {"kind" (a name above)|"message"|"messages"|"text"|"pieces", "value", "fields", "delay",
              "piece_delay", "connection"}: writes to the newest open connection (or the one
              named); with "delay" it returns at once and writes later; "messages" go in one
              write, "pieces" (texts) in several writes
    react     {"reaction": {...}} adds one; {"clear": true} removes all
    messages  {"key": k, "since": n}: the sender's lines so far (or those whose object has k),
              each {"index", "connection", "time", "raw", "message"}
    close     shuts down every open connection from the receiver's side
Status: port, accepting, connections, open, lines (received), by_key (lines holding each key),
silent, the state.
"""

import copy
import json
import threading
import time

from ._tcp import TcpService

NAME = "mastercontrol"
DEFAULT_ENABLED = True
ORDER = 33
PORT = 57395
MAX_LINE = 1 << 20  # a sender that never ends a line gets its bytes recorded, not buffered forever

STATE_KEYS = ("cast_mode", "multi_screen", "mirror_mode", "cast_state", "mirror_control", "client_info",
              "answer_heartbeat", "answer_client_info", "silent", "accept")

DEFAULT_CLIENT_INFO = {"deviceName": "{name}", "rotation": 0, "supportMirror": 1, "platform": "android",
                       "flavor": "emulator", "safeMode": False}

# The receiver's messages with their default members.
MESSAGES = {
    "disconnectClient": {"disconnectClient": "N"},
    "replyCastRequest": {"replyCastRequest": 1},
    "inviteCast": {"inviteCast": "{name}"},
    "cancelCastInvite": {"cancelCastInvite": "N"},
    "reportInfo": {"reportInfo": "N", "deviceName": "{name}", "rotation": 0},
    "replyExitFullscreen": {"replyExitFullscreen": "N"},
    "requestShareFile": {"requestShareFile": "http://127.0.0.1/shared/report.pdf", "mime": "application/pdf",
                         "name": "report.pdf"},
    "replySafeModeCastRequest": {"replySafeModeCastRequest": 0, "castType": 9},
}

GRANT_REACTIONS = [
    {"when": "requestCast=7", "send": "replyCastRequest", "value": 1, "delay": 0.3},
    {"when": "requestCast=9", "send": "replyCastRequest", "value": 1, "delay": 0.3},
    {"when": "requestCast=8", "set": {"cast_state": 2}},
    {"when": "exitFullscreen", "set": {"cast_state": 1}},
]


def encode(message):
    return (json.dumps(message, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")


def split_lines(buffer):
    """([complete lines as bytes, empty ones dropped], rest) of what has been received."""
    *lines, rest = buffer.split(b"\n")
    return [line for line in lines if line.strip()], rest


def parse_line(raw):
    """The line's JSON object, or None when it is not one."""
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def fill_name(value, name):
    if isinstance(value, str):
        return value.replace("{name}", name)
    if isinstance(value, dict):
        return {k: fill_name(v, name) for k, v in value.items()}
    if isinstance(value, list):
        return [fill_name(v, name) for v in value]
    return value


def matches(when, message):
    """True when the sender's message has the reaction's key (and value, "key=value")."""
    if not isinstance(message, dict):
        return False
    key, has_value, value = when.partition("=")
    if key not in message:
        return False
    return not has_value or str(message[key]) == value


def add_arguments(group):
    group.add_argument("--mastercontrol-port", type=int, default=None, help="TCP port (default 57395)")
    group.add_argument("--mastercontrol-cast-mode", type=int, default=None,
                       help="cast mode in heartbeat replies: 0 forbidden, 1 free (default), 2 approval, 4 waiting room")
    group.add_argument("--mastercontrol-multi-screen", type=int, default=None, help="multi-screen value (default 0)")
    group.add_argument("--mastercontrol-mirror-mode", type=int, default=None, help="mirror mode (default 1)")
    group.add_argument("--mastercontrol-cast-state", type=int, default=None, help="cast state (default 1)")
    group.add_argument("--mastercontrol-support-mirror", type=int, default=None,
                       help='"supportMirror" of the client-information reply (default 1; 0: no host preview)')
    group.add_argument("--mastercontrol-grant", action="store_true",
                       help="accept every cast request and every full-screen request")


class MasterControl(TcpService):
    def __init__(self, ctx, port, state, reactions):
        self.state = state
        self.reactions = reactions
        self.lines = []  # every line received: dicts of index, connection, time, raw, message
        self.sessions = {}  # socket -> Connection, for writes
        self.write_lock = threading.Lock()
        super().__init__(ctx, NAME, port, nodelay=True)
        self.set_accepting(state.get("accept", True))

    # ---- reading ----

    def opened(self, sock, conn):
        self.sessions[sock] = conn
        return conn

    def serve(self, sock, conn):
        buffer = b""
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            conn.received(data)
            buffer += data
            lines, buffer = split_lines(buffer)
            if len(buffer) > MAX_LINE:
                lines.append(buffer)
                buffer = b""
            for raw in lines:
                self._line(sock, conn, raw)
        with self.lock:
            self.sessions.pop(sock, None)

    def _line(self, sock, conn, raw):
        message = parse_line(raw)
        text = raw.decode("utf-8", "replace")
        with self.lock:
            entry = {"index": len(self.lines), "connection": conn.id, "time": time.time(), "raw": text,
                     "message": message}
            self.lines.append(entry)
            state = copy.deepcopy(self.state)
            fired = [r for r in self.reactions if matches(r.get("when", ""), message)]
            if not state.get("silent"):
                self.reactions = [r for r in self.reactions if not (r in fired and r.get("once"))]
        self.ctx.recorder.event(NAME, "message", connection=conn.id, raw=text, message=message)
        if state.get("silent") or message is None:
            return
        if "heartbeat" in message and state.get("answer_heartbeat", True):
            self._write(sock, conn, encode(self.heartbeat_reply(message.get("heartbeat"), state)))
        if "reportClientInfo" in message and state.get("answer_client_info", True):
            self._write(sock, conn, encode(self.build("replyClientInfo", state=state)))
        for reaction in fired:
            self._react(sock, conn, reaction)

    def _react(self, sock, conn, reaction):
        if reaction.get("set"):
            self.set_state(reaction["set"])
        sends = reaction.get("send")
        if sends is None:
            return
        if not isinstance(sends, list):
            sends = [sends]
        data = b"".join(encode(self.build(s, reaction.get("value"), reaction.get("fields"))
                               if isinstance(s, str) else fill_name(s, self._name())) for s in sends)
        delay = float(reaction.get("delay") or 0)
        if delay:
            threading.Timer(delay, self._write, args=(sock, conn, data)).start()
        else:
            self._write(sock, conn, data)

    # ---- writing ----

    def _name(self):
        return self.ctx.setting("name") or ""

    def heartbeat_reply(self, number, state):
        reply = {"replyHeartbeat": number if isinstance(number, int) else 0,
                 "castMode": state.get("cast_mode", 1), "multiScreen": state.get("multi_screen", 0),
                 "mirrorMode": state.get("mirror_mode", 1), "castState": state.get("cast_state", 1)}
        if state.get("mirror_control") is not None:
            reply["mirrorControl"] = state["mirror_control"]
        return reply

    def build(self, name, value=None, fields=None, state=None):
        """A receiver message by name, with the current state where it has some."""
        if state is None:
            with self.lock:
                state = copy.deepcopy(self.state)
        if name == "replyHeartbeat":
            message = self.heartbeat_reply(0, state)
        elif name == "replyClientInfo":
            message = {"replyClientInfo": "N"}
            message.update(state.get("client_info") or DEFAULT_CLIENT_INFO)
        elif name in MESSAGES:
            message = dict(MESSAGES[name])
        else:
            raise ValueError("unknown receiver message %r (known: %s)"
                             % (name, ", ".join(["replyHeartbeat", "replyClientInfo"] + sorted(MESSAGES))))
        if value is not None:
            message[name] = value
        message.update(fields or {})
        return fill_name(message, self._name())

    def _write(self, sock, conn, data):
        with self.lock:
            if self.state.get("silent"):
                return False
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

    def _target(self, request):
        with self.lock:
            open_ = [(s, c) for s, c in self.sessions.items() if not c.closed]
        wanted = request.get("connection")
        if wanted is not None:
            open_ = [(s, c) for s, c in open_ if c.id == wanted]
        return open_[-1] if open_ else (None, None)

    # ---- state ----

    def set_state(self, values):
        with self.lock:
            for key, value in values.items():
                if key not in STATE_KEYS:
                    raise ValueError("unknown state %r (known: %s)" % (key, ", ".join(STATE_KEYS)))
                self.state[key] = value
            accept = self.state.get("accept", True)
        self.set_accepting(accept)
        self.ctx.changed()

    # ---- control socket ----

    def status(self):
        with self.lock:
            by_key = {}
            for entry in self.lines:
                for key in (entry["message"] or ["(not json)"]):
                    by_key[key] = by_key.get(key, 0) + 1
            state = {k: v for k, v in self.state.items() if k != "client_info"}
            return {"port": self.port, "accepting": self.accepting, "connections": self.accepted,
                    "open": len(self.clients), "lines": len(self.lines), "by_key": by_key, "state": state,
                    "reactions": len(self.reactions)}

    def command(self, action, request):
        if action == "set":
            values = {k: v for k, v in request.items() if k not in ("cmd", "protocol", "action")}
            try:
                self.set_state(values)
            except ValueError as e:
                return {"ok": False, "error": str(e)}
            return {"ok": True}
        if action == "push":
            return self._push(request)
        if action == "react":
            with self.lock:
                if request.get("clear"):
                    self.reactions = []
                if request.get("reaction"):
                    self.reactions.append(dict(request["reaction"]))
            return {"ok": True}
        if action == "messages":
            key, since = request.get("key"), int(request.get("since") or 0)
            with self.lock:
                found = [e for e in self.lines[since:] if key is None or (e["message"] and key in e["message"])]
            return {"ok": True, "messages": found, "count": len(self.lines)}
        if action == "close":
            return {"ok": True, "closed": self.shut_down_clients()}
        return {"ok": False, "error": "unknown action %r" % action}

    def _push(self, request):
        try:
            if "pieces" in request:
                pieces = [p.encode("utf-8") for p in request["pieces"]]
            elif "text" in request:
                pieces = [request["text"].encode("utf-8")]
            elif "messages" in request:
                pieces = [b"".join(encode(fill_name(m, self._name())) for m in request["messages"])]
            elif "message" in request:
                pieces = [encode(fill_name(request["message"], self._name()))]
            else:
                pieces = [encode(self.build(request.get("kind", ""), request.get("value"), request.get("fields")))]
        except ValueError as e:
            return {"ok": False, "error": str(e)}
        sock, conn = self._target(request)
        if sock is None:
            return {"ok": False, "error": "no open connection"}
        gap = float(request.get("piece_delay") or 0.2)

        def send():
            for i, piece in enumerate(pieces):
                if i:
                    time.sleep(gap)
                if not self._write(sock, conn, piece):
                    return False
            return True

        delay = float(request.get("delay") or 0)
        if delay:
            threading.Timer(delay, send).start()
            return {"ok": True, "connection": conn.id, "scheduled": delay}
        if not send():
            return {"ok": False, "error": "not sent (silent, or the connection is gone)"}
        return {"ok": True, "connection": conn.id, "bytes": sum(len(p) for p in pieces)}


def start(ctx):
    section = ctx.section(NAME)
    a = ctx.args
    port = a.mastercontrol_port if a.mastercontrol_port is not None else int(section.get("port", PORT))
    state = {"cast_mode": 1, "multi_screen": 0, "mirror_mode": 1, "cast_state": 1, "mirror_control": None,
             "client_info": dict(DEFAULT_CLIENT_INFO), "answer_heartbeat": True, "answer_client_info": True,
             "silent": False, "accept": True}
    state.update({k: v for k, v in section.items() if k in STATE_KEYS})
    for key in ("cast_mode", "multi_screen", "mirror_mode", "cast_state"):
        value = getattr(a, "mastercontrol_" + key)
        if value is not None:
            state[key] = value
    if a.mastercontrol_support_mirror is not None:
        state["client_info"] = dict(state["client_info"], supportMirror=a.mastercontrol_support_mirror)
    reactions = [dict(r) for r in section.get("reactions", [])]
    if a.mastercontrol_grant or section.get("grant"):
        reactions += [dict(r) for r in GRANT_REACTIONS]
    server = MasterControl(ctx, port, state, reactions)
    ctx.log("mastercontrol: TCP %d (cast mode %s)" % (port, state["cast_mode"]))
    return server
