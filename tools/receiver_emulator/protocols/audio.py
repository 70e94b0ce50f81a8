"""RTP audio reception: the UDP port a receiver names as "dataPort" in its audio SETUP answer.

Every datagram is taken as one RTP packet (12-byte header, then one raw AAC-ELD access
unit). The module binds --audio-port (default 7010) and publishes it as the setting
"audio_data_port", which the RTSP-style module puts into its audio SETUP answer.

Status: packets, bytes, the first and last sequence number, how many sequence steps were
not +1 (wraps at 65536 count as +1), payload types, SSRCs, header faults, the first and
last time stamp and the longest step between consecutive time stamps ("longest_gap_ms").

Commands (through the control socket, {"cmd": "protocol", "protocol": "audio", ...}):
    save  {"path": ...}   writes the access units received so far into a Matroska file,
                          with the AudioSpecificConfig (--audio-asc, default f8e85000:
                          AAC-ELD, 44100 Hz, stereo, 480-sample frames) as codec data, so
                          ffprobe and ffmpeg can read and decode them
    reset                 forgets what was received
"""

import socket
import struct
import threading

NAME = "audio"
DEFAULT_ENABLED = True
ORDER = 40

DEFAULT_PORT = 7010
DEFAULT_ASC = "f8e85000"
SAMPLE_RATE = 44100
FRAME_SAMPLES = 480


def add_arguments(group):
    group.add_argument("--audio-port", type=int, default=None, help="UDP port for RTP audio (default 7010)")
    group.add_argument("--audio-asc", default=None, help="AudioSpecificConfig in hex (default f8e85000)")


def parse_rtp(datagram):
    """(header dict, payload) or (None, reason) for a datagram."""
    if len(datagram) < 12:
        return None, "short"
    b0, b1, seq, ts, ssrc = struct.unpack(">BBHII", datagram[:12])
    return {
        "version": b0 >> 6,
        "padding": (b0 >> 5) & 1,
        "extension": (b0 >> 4) & 1,
        "csrc_count": b0 & 0x0F,
        "marker": b1 >> 7,
        "payload_type": b1 & 0x7F,
        "sequence": seq,
        "timestamp": ts,
        "ssrc": ssrc,
        "first_bytes": datagram[:2].hex(),
    }, datagram[12:]


# ---- Matroska (EBML) writer: just what an audio-only file with codec data needs ----


def _vint_size(n):
    # Always 8 bytes: simple and valid for any element size.
    return bytes([0x01]) + n.to_bytes(7, "big")


def _element(ident, payload):
    return ident + _vint_size(len(payload)) + payload


def _uint(ident, value):
    length = max(1, (value.bit_length() + 7) // 8)
    return _element(ident, value.to_bytes(length, "big"))


def _float(ident, value):
    return _element(ident, struct.pack(">d", value))


def _text(ident, value):
    return _element(ident, value.encode("utf-8"))


def matroska(access_units, asc, sample_rate=SAMPLE_RATE, channels=2, frame_samples=FRAME_SAMPLES):
    """The bytes of a Matroska file holding the access units as one A_AAC track."""
    header = _element(
        b"\x1a\x45\xdf\xa3",
        _uint(b"\x42\x86", 1)
        + _uint(b"\x42\xf7", 1)
        + _uint(b"\x42\xf2", 4)
        + _uint(b"\x42\xf3", 8)
        + _text(b"\x42\x82", "matroska")
        + _uint(b"\x42\x87", 4)
        + _uint(b"\x42\x85", 2),
    )
    frame_ms = 1000.0 * frame_samples / sample_rate
    info = _element(
        b"\x15\x49\xa9\x66",
        _uint(b"\x2a\xd7\xb1", 1000000)
        + _text(b"\x4d\x80", "receiver_emulator")
        + _text(b"\x57\x41", "receiver_emulator")
        + _float(b"\x44\x89", frame_ms * len(access_units)),
    )
    audio = _float(b"\xb5", float(sample_rate)) + _uint(b"\x9f", channels)
    track = _element(
        b"\xae",
        _uint(b"\xd7", 1)
        + _uint(b"\x73\xc5", 1)
        + _uint(b"\x83", 2)
        + _text(b"\x86", "A_AAC")
        + _element(b"\x63\xa2", asc)
        + _element(b"\xe1", audio),
    )
    tracks = _element(b"\x16\x54\xae\x6b", track)
    clusters = b""
    per_cluster = 1000  # relative block times must fit 16 bits of milliseconds
    for start in range(0, len(access_units), per_cluster):
        cluster_ms = int(round(start * frame_ms))
        body = _uint(b"\xe7", cluster_ms)
        for i in range(start, min(len(access_units), start + per_cluster)):
            rel = int(round(i * frame_ms)) - cluster_ms
            block = b"\x81" + struct.pack(">hB", rel, 0x80) + access_units[i]
            body += _element(b"\xa3", block)
        clusters += _element(b"\x1f\x43\xb6\x75", body)
    segment = _element(b"\x18\x53\x80\x67", info + tracks + clusters)
    return header + segment


class AudioReceiver:
    def __init__(self, ctx, port, asc):
        self.ctx = ctx
        self.asc = asc
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind((ctx.bind_host, port))
        self.port = self.sock.getsockname()[1]
        self.sock.settimeout(0.2)
        self._stop = False
        self._reset()
        self.thread = threading.Thread(target=self._loop, name="audio-rtp", daemon=True)
        self.thread.start()

    def _reset(self):
        self.units = []
        self.packets = 0
        self.bytes = 0
        self.first_sequence = None
        self.last_sequence = None
        self.sequence_breaks = 0
        self.payload_types = set()
        self.ssrcs = set()
        self.header_faults = 0
        self.first_timestamp = None
        self.last_timestamp = None
        self.max_unit = 0
        self.longest_gap = 0
        self.peer = None

    def _loop(self):
        while not self._stop:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            header, payload = parse_rtp(data)
            with self.lock:
                self.packets += 1
                self.bytes += len(data)
                if header is None:
                    self.header_faults += 1
                    continue
                if self.peer is None:
                    self.peer = "%s:%d" % peer
                    self.ctx.recorder.event(NAME, "first_packet", peer=self.peer)
                if header["first_bytes"] != "8060":
                    self.header_faults += 1
                seq = header["sequence"]
                if self.last_sequence is not None and seq != (self.last_sequence + 1) % 65536:
                    self.sequence_breaks += 1
                if self.first_sequence is None:
                    self.first_sequence = seq
                    self.first_timestamp = header["timestamp"]
                self.last_sequence = seq
                if self.last_timestamp is not None:
                    self.longest_gap = max(self.longest_gap, (header["timestamp"] - self.last_timestamp) % (1 << 32))
                self.last_timestamp = header["timestamp"]
                self.payload_types.add(header["payload_type"])
                self.ssrcs.add(header["ssrc"])
                self.max_unit = max(self.max_unit, len(payload))
                self.units.append(payload)
            self.ctx.changed()

    def status(self):
        with self.lock:
            return {
                "port": self.port,
                "packets": self.packets,
                "bytes": self.bytes,
                "peer": self.peer,
                "first_sequence": self.first_sequence,
                "last_sequence": self.last_sequence,
                "sequence_breaks": self.sequence_breaks,
                "payload_types": sorted(self.payload_types),
                "ssrcs": ["%08x" % s for s in sorted(self.ssrcs)],
                "header_faults": self.header_faults,
                "first_timestamp": self.first_timestamp,
                "last_timestamp": self.last_timestamp,
                "max_access_unit": self.max_unit,
                "longest_gap_ms": self.longest_gap,
            }

    def command(self, action, request):
        if action == "save":
            path = request.get("path")
            if not path:
                return {"ok": False, "error": "path missing"}
            with self.lock:
                units = list(self.units)
            with open(path, "wb") as f:
                f.write(matroska(units, self.asc))
            return {"ok": True, "units": len(units), "path": path}
        if action == "reset":
            with self.lock:
                self._reset()
            self.ctx.changed()
            return {"ok": True}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        self._stop = True
        self.sock.close()
        self.thread.join(2)


def start(ctx):
    section = ctx.section(NAME)
    port = ctx.args.audio_port if ctx.args.audio_port is not None else int(section.get("port", DEFAULT_PORT))
    asc = bytes.fromhex(ctx.args.audio_asc or section.get("asc", DEFAULT_ASC))
    receiver = AudioReceiver(ctx, port, asc)
    ctx.update(audio_data_port=receiver.port)
    ctx.log("audio: RTP on UDP %d" % receiver.port)
    return receiver
