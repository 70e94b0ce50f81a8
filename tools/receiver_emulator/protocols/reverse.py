"""Reverse control, TCP 52020: the receiver drives the sender's mouse and keyboard.

The sender connects and only reads. Records are 16 bytes, every field big-endian:
type (u32), value (s32), seconds (u32), nanoseconds (u32).

Commands (through the control socket, {"cmd": "protocol", "protocol": "reverse", ...}):
    send  {"records": [[type, value], ...], "split": n, "gap": s}
          writes the records to the newest open connection; "split" cuts the bytes into
          writes of n bytes (a record may straddle writes), "gap" waits between writes
    close closes the open connections
Status: "connections" (accepted so far), "open" (still open), "records_sent".
"""

import struct
import time

from ._tcp import TcpService

NAME = "reverse"
DEFAULT_ENABLED = True
ORDER = 41

PORT = 52020


def add_arguments(group):
    group.add_argument("--reverse-port", type=int, default=None, help="TCP port for reverse control (default 52020)")


def record(rtype, value, when=None):
    when = time.time() if when is None else when
    sec = int(when)
    nsec = int((when - sec) * 1e9)
    return struct.pack(">IiII", rtype & 0xFFFFFFFF, value, sec & 0xFFFFFFFF, nsec)


class ReverseServer(TcpService):
    def __init__(self, ctx, port):
        self.records_sent = 0
        super().__init__(ctx, NAME, port, nodelay=True)

    def serve(self, sock, conn):
        # The sender never writes; a read returning nothing is its close.
        while True:
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                break
            conn.received(data)

    def status(self):
        with self.lock:
            return {"connections": self.accepted, "open": len(self.clients), "records_sent": self.records_sent}

    def command(self, action, request):
        if action == "send":
            records = request.get("records") or []
            data = b"".join(record(int(t), int(v)) for t, v in records)
            split = int(request.get("split") or 0) or len(data) or 1
            gap = float(request.get("gap") or 0)
            with self.lock:
                if not self.clients:
                    return {"ok": False, "error": "no connection"}
                sock, conn = self.clients[-1]
            try:
                for i in range(0, len(data), split):
                    piece = data[i : i + split]
                    sock.sendall(piece)
                    conn.sent(piece)
                    if gap:
                        time.sleep(gap)
            except OSError as e:
                return {"ok": False, "error": str(e)}
            with self.lock:
                self.records_sent += len(records)
            self.ctx.changed()
            return {"ok": True, "records": len(records)}
        if action == "close":
            return {"ok": True, "closed": self.shut_down_clients()}
        return {"ok": False, "error": "unknown action %r" % action}


def start(ctx):
    section = ctx.section(NAME)
    port = ctx.args.reverse_port if ctx.args.reverse_port is not None else int(section.get("port", PORT))
    server = ReverseServer(ctx, port)
    ctx.log("reverse: TCP %d" % port)
    return server
