"""ICMP echo answered by the emulator itself, with a chosen delay: the round trips the sender's
signal icon shows, without netem (this kernel has none). Off unless --enable ping.

Started, it turns the kernel's own echo replies off in the emulator's namespace
(net.ipv4.icmp_echo_ignore_all=1, put back at stop) and answers every echo request on a raw
socket after "delay_ms" (default 0); "drop" answers nothing. Run it only inside a namespace of
the test's own.

Commands ({"cmd": "protocol", "protocol": "ping", ...}):
    set  {"delay_ms": n, "drop": bool}
Status: requests, replies, delay_ms, drop, request_times (the last 50, seconds since 1970).
"""

import select
import socket
import struct
import threading
import time

NAME = "ping"
DEFAULT_ENABLED = False
ORDER = 90
SYSCTL = "/proc/sys/net/ipv4/icmp_echo_ignore_all"


def add_arguments(group):
    group.add_argument("--ping-delay-ms", type=float, default=None, help="delay of the echo replies (default 0)")


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Ping:
    def __init__(self, ctx):
        self.ctx = ctx
        cfg = ctx.section(NAME)
        self.delay_ms = float(ctx.args.ping_delay_ms if ctx.args.ping_delay_ms is not None else cfg.get("delay_ms", 0))
        self.drop = bool(cfg.get("drop", False))
        self.requests = 0
        self.replies = 0
        self.request_times = []
        self.lock = threading.Lock()
        with open(SYSCTL) as f:
            self.saved = f.read().strip()
        with open(SYSCTL, "w") as f:
            f.write("1")
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        self.running = True
        self.thread = threading.Thread(target=self._loop, name="ping", daemon=True)
        self.thread.start()

    def _loop(self):
        while self.running:
            ready, _, _ = select.select([self.sock], [], [], 0.2)
            if not ready:
                continue
            try:
                packet, (host, _) = self.sock.recvfrom(65536)
            except OSError:
                continue
            header = (packet[0] & 0x0F) * 4
            icmp = packet[header:]
            if len(icmp) < 8 or icmp[0] != 8:
                continue
            with self.lock:
                self.requests += 1
                self.request_times = (self.request_times + [time.time()])[-50:]
                delay, drop = self.delay_ms, self.drop
            self.ctx.changed()
            if drop:
                continue
            reply = b"\0\0\0\0" + icmp[4:]
            reply = reply[:2] + struct.pack("!H", checksum(reply)) + reply[4:]
            timer = threading.Timer(delay / 1000.0, self._send, args=(reply, host))
            timer.daemon = True
            timer.start()

    def _send(self, reply, host):
        try:
            self.sock.sendto(reply, (host, 0))
            with self.lock:
                self.replies += 1
            self.ctx.changed()
        except OSError:
            pass

    def status(self):
        with self.lock:
            return {"requests": self.requests, "replies": self.replies, "delay_ms": self.delay_ms, "drop": self.drop,
                    "request_times": list(self.request_times)}

    def command(self, action, request):
        if action == "set":
            with self.lock:
                if "delay_ms" in request:
                    self.delay_ms = float(request["delay_ms"])
                if "drop" in request:
                    self.drop = bool(request["drop"])
            self.ctx.changed()
            return {"ok": True}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()
        with open(SYSCTL, "w") as f:
            f.write(self.saved)


def start(ctx):
    return Ping(ctx)
