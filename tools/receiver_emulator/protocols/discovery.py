"""UDP discovery on port 48689.

A sender broadcasts a 50-byte frame: five big-endian 32-bit words (command, 0, 0,
payload length, 0) and an ASCII payload from byte 20, zero padded. Command 0 with
the payload "FindQuarnelix:" is the probe; the receiver answers the datagram's
sender with a ":"-separated UTF-8 text: field 1 the name, field 2 a port in decimal,
field 5 the feature word and field 6 the frame rate, both in hexadecimal.

Other commands on this port go to ctx.udp_commands[command] when a module has
registered one (the older JPEG preview uses command 26).
"""

import socket
import struct
import threading
import time

NAME = "discovery"
DEFAULT_ENABLED = True
ORDER = 10

FRAME_SIZE = 50
PROBE_COMMAND = 0
PROBE_PAYLOAD = b"FindQuarnelix:"
DEFAULT_REPLY = "receiver:{name}:{port}:0:0:{feature_hex}:{fps_hex}"
MAX_RECORDED_PROBES = 1000


def parse_frame(data):
    """Splits a UdpCommandMessage into its fields; None when shorter than the header."""
    if len(data) < 20:
        return None
    command, word1, word2, length, word4 = struct.unpack(">IIIII", data[:20])
    payload = data[20 : 20 + min(length, max(0, len(data) - 20))]
    return {
        "command": command,
        "zero_words": [word1, word2, word4],
        "length": length,
        "payload": payload,
        "padding_zero": all(b == 0 for b in data[20 + len(payload) :]),
        "size": len(data),
    }


def build_frame(command, payload):
    """The 50-byte frame a sender writes (also used by tests as a reference)."""
    if len(payload) > FRAME_SIZE - 20:
        raise ValueError("payload longer than 30 bytes")
    frame = struct.pack(">IIIII", command, 0, 0, len(payload), 0) + payload
    return frame + bytes(FRAME_SIZE - len(frame))


def is_probe(frame):
    return (
        frame is not None
        and frame["size"] == FRAME_SIZE
        and frame["command"] == PROBE_COMMAND
        and frame["zero_words"] == [0, 0, 0]
        and frame["length"] == len(PROBE_PAYLOAD)
        and frame["payload"] == PROBE_PAYLOAD
        and frame["padding_zero"]
    )


def build_reply(template, settings, port):
    """Fills the reply template; {name} {port} {feature_hex} {fps_hex} {feature} {fps}."""
    values = {
        "name": settings.get("name") or "",
        "port": str(port),
        "feature": str(settings.get("feature") or 0),
        "feature_hex": "%x" % (settings.get("feature") or 0),
        "fps": str(settings.get("fps") or 0),
        "fps_hex": "%x" % (settings.get("fps") or 0),
    }
    text = template
    for key, value in values.items():
        text = text.replace("{%s}" % key, value)
    return text.encode("utf-8")


def add_arguments(group):
    group.add_argument("--discovery-port", type=int, help="UDP port (default 48689)")
    group.add_argument("--discovery-reply", help="reply template (default %r)" % DEFAULT_REPLY)
    group.add_argument("--discovery-reply-hex", help="reply as raw bytes in hexadecimal (overrides the template)")
    group.add_argument("--announce-port", type=int, help="the port written into the reply (default 8121)")
    group.add_argument("--discovery-delay", type=float, help="seconds to wait before each reply")
    group.add_argument("--discovery-silent", action="store_true", help="record probes, answer none")
    group.add_argument("--discovery-answer-any", action="store_true", help="also answer malformed probes")


class Discovery:
    def __init__(self, ctx):
        cfg = ctx.section(NAME)
        a = ctx.args
        self.ctx = ctx
        self.port = a.discovery_port or cfg.get("port", 48689)
        self.template = a.discovery_reply or cfg.get("reply", DEFAULT_REPLY)
        raw = a.discovery_reply_hex or cfg.get("reply_hex")
        self.raw_reply = bytes.fromhex(raw) if raw else None
        self.announce_port = a.announce_port or cfg.get("announce_port", 8121)
        self.delay = a.discovery_delay if a.discovery_delay is not None else cfg.get("delay", 0.0)
        self.silent = a.discovery_silent or cfg.get("silent", False)
        self.answer_any = a.discovery_answer_any or cfg.get("answer_any", False)
        self.probes = []
        self.replies = 0
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind((ctx.bind_host, self.port))
        self.sock.settimeout(0.5)
        self.running = True
        self.thread = threading.Thread(target=self._loop, name="discovery", daemon=True)
        self.thread.start()

    def send(self, data, addr):
        self.sock.sendto(data, addr)

    def _loop(self):
        while self.running:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self._handle(data, addr)

    def _handle(self, data, addr):
        frame = parse_frame(data)
        probe = is_probe(frame)
        record = {
            "from": addr[0],
            "port": addr[1],
            "hex": data.hex(),
            "size": len(data),
            "command": frame["command"] if frame else None,
            "payload": frame["payload"].decode("ascii", "replace") if frame else None,
            "valid": probe,
            "time": time.time(),
        }
        with self.lock:
            self.probes.append(record)
            del self.probes[:-MAX_RECORDED_PROBES]
        self.ctx.recorder.event(NAME, "datagram", **{k: v for k, v in record.items() if k != "time"})
        if frame is not None and frame["command"] != PROBE_COMMAND:
            handler = self.ctx.udp_commands.get(frame["command"])
            if handler is not None:
                handler(data, addr, self.send)
            return
        if self.silent or not (probe or self.answer_any):
            return
        reply = self.raw_reply or build_reply(self.template, self.ctx.settings(), self.announce_port)
        if self.delay:
            time.sleep(self.delay)
        try:
            self.send(reply, addr)
        except OSError as e:
            self.ctx.recorder.event(NAME, "reply-failed", to=addr[0], error=str(e))
            return
        with self.lock:
            self.replies += 1
        self.ctx.recorder.event(NAME, "reply", to=addr[0], port=addr[1], hex=reply.hex())

    def status(self):
        with self.lock:
            return {"port": self.port, "probes": list(self.probes), "replies": self.replies, "silent": self.silent}

    def command(self, action, request):
        if action == "set":
            for key in ("silent", "answer_any", "delay", "announce_port"):
                if key in request:
                    setattr(self, key, request[key])
            if "reply" in request:
                self.template = request["reply"]
                self.raw_reply = None
            if "reply_hex" in request:
                self.raw_reply = bytes.fromhex(request["reply_hex"])
            self.ctx.changed()
            return {"ok": True}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        if not self.running:
            return
        self.running = False
        self.thread.join(2.0)
        self.sock.close()


def start(ctx):
    return Discovery(ctx)
