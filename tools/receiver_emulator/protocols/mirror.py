"""The mirror stream of a cast (TCP 51030): 128-byte headers, codec configurations and frames.

Each message is parsed (payload length and type little-endian at bytes 0 and 4, the time
fraction and seconds at 8 and 12) and kept: safe-mode frames (0x0103) are unscrambled with
the shared default key. Status per connection: messages, configurations, frames, key
frames, key frames without a codec configuration right before them, and whether a
configuration came before the first frame.

Commands (through the control socket, {"cmd": "protocol", "protocol": "mirror", ...}):
    save     {"path": ..., "from_config": n}  writes the stream (Annex B) of the last
             connection from its n-th codec configuration (1 the first; 0 everything)
    messages {"since": seconds}  headers of the last connection's messages: type, length,
             sent (the sender's uptime from the header, seconds) and received (monotonic)
    pause    stops reading (the sender's queue must not grow); resume reads again
    close    closes the stream from the receiver's side
"""

import struct
import threading
import time

from ._tcp import TcpService

NAME = "mirror"
DEFAULT_ENABLED = True
ORDER = 31
PORT = 51030

TYPE_CONFIG = 0x0100
TYPE_FRAME = 0x0101
TYPE_SAFE_FRAME = 0x0103

# The safe-mode key shared with senders (their default settings).
SCRAMBLE_VECTOR = [0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x4B, 0xE8, 0x06, 0x7D, 0xB2, 0x3F, 0xA4, 0x68, 0x1C, 0xD5, 0x87]
SCRAMBLE_TABLE = [7, 12, 3, 15, 0, 9, 5, 14, 1, 11, 6, 2, 13, 8, 4, 10]


def unscramble(payload):
    if len(payload) < 16:
        return payload
    sums = [0] * 16
    for i in range(16):
        sums[SCRAMBLE_TABLE[i]] = payload[i]
    head = bytes((sums[i] - SCRAMBLE_VECTOR[i]) & 0xFF for i in range(16))
    return head + payload[16:]


def nal_types(annexb):
    return [unit[0] & 0x1F for unit in annexb.split(b"\x00\x00\x00\x01") if unit]


def add_arguments(group):
    group.add_argument("--mirror-port", type=int, default=None, help="TCP port of the mirror stream (default 51030)")
    group.add_argument("--mirror-rcvbuf", type=int, default=None, help="receive buffer size of accepted streams")


class Stream:
    def __init__(self, conn):
        self.conn = conn
        self.messages = []  # dicts without payload
        self.payloads = []  # (type, bytes) after unscrambling
        self.configs = 0
        self.frames = 0
        self.key_frames = 0
        self.key_without_config = 0
        self.config_before_first_frame = None
        self.bad_types = 0

    def add(self, mtype, payload, frac, secs):
        now = time.monotonic()
        entry = {"type": mtype, "length": len(payload), "sent": secs + frac / 2.0 ** 32, "received": now}
        if mtype == TYPE_SAFE_FRAME:
            payload = unscramble(payload)
        if mtype == TYPE_CONFIG:
            self.configs += 1
        elif mtype in (TYPE_FRAME, TYPE_SAFE_FRAME):
            types = nal_types(payload)
            entry["nal_types"] = types
            if self.config_before_first_frame is None:
                self.config_before_first_frame = self.configs > 0
            self.frames += 1
            if 5 in types:
                self.key_frames += 1
                if not self.messages or self.messages[-1]["type"] != TYPE_CONFIG:
                    self.key_without_config += 1
        else:
            self.bad_types += 1
        self.messages.append(entry)
        self.payloads.append((mtype, payload))

    def summary(self):
        return {
            "connection": self.conn.id,
            "messages": len(self.messages),
            "configs": self.configs,
            "frames": self.frames,
            "key_frames": self.key_frames,
            "key_without_config": self.key_without_config,
            "config_before_first_frame": self.config_before_first_frame,
            "bad_types": self.bad_types,
        }


class MirrorServer(TcpService):
    def __init__(self, ctx, port, rcvbuf):
        self.streams = []
        self.reading = threading.Event()
        self.reading.set()
        super().__init__(ctx, NAME, port, rcvbuf=rcvbuf)

    def opened(self, sock, conn):
        stream = Stream(conn)
        self.streams.append(stream)
        return stream

    def _recv_exact(self, sock, n, conn):
        out = b""
        while len(out) < n:
            self.reading.wait()
            try:
                data = sock.recv(min(65536, n - len(out)))
            except OSError:
                return None
            if not data:
                return None
            conn.received(data)
            out += data
        return out

    def serve(self, sock, stream):
        conn = stream.conn
        while True:
            header = self._recv_exact(sock, 128, conn)
            if header is None:
                break
            length, mtype = struct.unpack_from("<IH", header, 0)
            frac, secs = struct.unpack_from("<II", header, 8)
            payload = self._recv_exact(sock, length, conn) if length else b""
            if payload is None:
                break
            with self.lock:
                stream.add(mtype, payload, frac, secs)
            self.ctx.changed()

    def status(self):
        with self.lock:
            return {"streams": [s.summary() for s in self.streams], "open": len(self.clients),
                    "reading": self.reading.is_set()}

    def command(self, action, request):
        if action == "save":
            with self.lock:
                if not self.streams:
                    return {"ok": False, "error": "no stream"}
                payloads = list(self.streams[-1].payloads)
            start = int(request.get("from_config") or 0)
            seen, data = 0, b""
            for mtype, payload in payloads:
                if mtype == TYPE_CONFIG:
                    seen += 1
                if start == 0 or seen >= start:
                    data += payload
            with open(request["path"], "wb") as f:
                f.write(data)
            return {"ok": True, "bytes": len(data)}
        if action == "messages":
            since = float(request.get("since") or 0)
            with self.lock:
                msgs = [m for m in (self.streams[-1].messages if self.streams else []) if m["received"] >= since]
            return {"ok": True, "messages": msgs, "now": time.monotonic()}
        if action == "pause":
            self.reading.clear()
            return {"ok": True, "now": time.monotonic()}
        if action == "resume":
            self.reading.set()
            return {"ok": True, "now": time.monotonic()}
        if action == "close":
            self.shut_down_clients()
            return {"ok": True}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        self.reading.set()  # a paused reader must see its socket close
        super().stop()


def start(ctx):
    section = ctx.section(NAME)
    port = ctx.args.mirror_port if ctx.args.mirror_port is not None else int(section.get("port", PORT))
    rcvbuf = ctx.args.mirror_rcvbuf if ctx.args.mirror_rcvbuf is not None else section.get("rcvbuf")
    server = MirrorServer(ctx, port, rcvbuf)
    ctx.log("mirror: TCP %d" % port)
    return server
