"""The receiver's side of the host preview: its own screen mirrored into the sender's built-in
receiver, the sender's touches, keys, text and pen on the control port, and the older
receivers' JPEG pictures over UDP.

Control port (8121) commands served here, each also recorded by kind:

    TVMirrorStart   starts the mirror-stream sender (receiver_emulator.preview_sender) towards
                    the connection's peer (or --preview-target), with a known H.264 stream
    TVMirrorStop    stops it
    MIRRORTOUCHEVENT (action, {x,y}), SWICHEVENT + TOUCHLOGNPRESS ({x,y}) -> "touches"
    KEYEVENT -> "keys", CONTENT -> "texts", DRAW PEN_STYLE PAINT_MSG CLEAR -> "annotations"

The stream (--preview-stream, else made once with ffmpeg into the state folder) is testsrc2
with a solid box of --preview-color over its middle half, so the centre of the picture has
that colour.

UDP 48689 command 26 ("getScreenCap"): each request is answered with one JPEG picture (--preview-jpeg,
else made with ffmpeg: a solid --preview-jpeg-color picture) in pieces of --preview-piece-size
bytes, each behind a 44-byte header of big-endian words (type 1 at 0, the whole length at 16,
the piece index at 20, the last index at 24, the piece length at 36, rotation at 40). Modes
(--preview-jpeg-mode or the "set" command): normal, lost (piece 1 is not sent), repeated
(piece 1 twice), reordered (pieces 1 and 2 swapped).

Commands (control socket, protocol "preview"): set {"jpeg_mode", "rotation"}, stop_mirror.
Status: mirror {running, starts, stops, target, last_result}, touches, keys, texts,
annotations, screen_caps (requests answered), jpeg {path, size, mode}.
"""

import json
import os
import struct
import subprocess
import sys
import threading

NAME = "preview"
DEFAULT_ENABLED = True
ORDER = 25

GET_SCREEN_CAP = 26
HEADER = 44
MODES = ("normal", "lost", "repeated", "reordered")
KINDS = {
    "MIRRORTOUCHEVENT": "touches",
    "SWICHEVENT": "touches",
    "TOUCHLOGNPRESS": "touches",
    "KEYEVENT": "keys",
    "CONTENT": "texts",
    "DRAW": "annotations",
    "PEN_STYLE": "annotations",
    "PAINT_MSG": "annotations",
    "CLEAR": "annotations",
}


def add_arguments(group):
    group.add_argument("--preview-stream", help="H.264 Annex B stream to mirror (default: made with ffmpeg)")
    group.add_argument("--preview-color", default="0x3080E0", help="colour of the stream's centre box")
    group.add_argument("--preview-size", default="1280x720", help="size of the made stream")
    group.add_argument("--preview-seconds", type=float, default=30.0, help="length of the made stream")
    group.add_argument("--preview-fps", type=float, default=15.0, help="frame rate of the mirror stream")
    group.add_argument("--preview-target", help="address to mirror to (default: the control connection's peer)")
    group.add_argument("--preview-jpeg", help="JPEG picture for getScreenCap (default: made with ffmpeg)")
    group.add_argument("--preview-jpeg-color", default="0xD04020", help="colour of the made JPEG picture")
    group.add_argument("--preview-jpeg-mode", choices=MODES, default="normal")
    group.add_argument("--preview-piece-size", type=int, default=1024, help="bytes per getScreenCap piece")


def jpeg_pieces(data, piece_size, mode="normal", rotation=0):
    """The reply datagrams of one picture, in sending order, for the mode."""
    count = max(1, (len(data) + piece_size - 1) // piece_size)
    datagrams = []
    for index in range(count):
        piece = data[index * piece_size:(index + 1) * piece_size]
        head = bytearray(HEADER)
        struct.pack_into(">I", head, 0, 1)
        struct.pack_into(">I", head, 16, len(data))
        struct.pack_into(">I", head, 20, index)
        struct.pack_into(">I", head, 24, count - 1)
        struct.pack_into(">I", head, 36, len(piece))
        struct.pack_into(">I", head, 40, rotation)
        datagrams.append(bytes(head) + piece)
    if count >= 3:
        if mode == "lost":
            del datagrams[1]
        elif mode == "repeated":
            datagrams.insert(2, datagrams[1])
        elif mode == "reordered":
            datagrams[1], datagrams[2] = datagrams[2], datagrams[1]
    return datagrams


class Preview:
    def __init__(self, ctx):
        self.ctx = ctx
        a = ctx.args
        cfg = ctx.section(NAME)
        self.state_dir = os.path.dirname(ctx.recorder.transcript_dir)
        self.stream_path = a.preview_stream or cfg.get("stream")
        self.color = cfg.get("color", a.preview_color)
        self.size = cfg.get("size", a.preview_size)
        self.seconds = float(cfg.get("seconds", a.preview_seconds))
        self.fps = float(cfg.get("fps", a.preview_fps))
        self.target = a.preview_target or cfg.get("target")
        self.jpeg_path = a.preview_jpeg or cfg.get("jpeg")
        self.jpeg_color = cfg.get("jpeg_color", a.preview_jpeg_color)
        self.jpeg_mode = cfg.get("jpeg_mode", a.preview_jpeg_mode)
        self.piece_size = int(cfg.get("piece_size", a.preview_piece_size))
        self.rotation = 0
        self.lock = threading.Lock()
        self.make_lock = threading.Lock()
        self.sender = None
        self.mirror = {"running": False, "starts": 0, "stops": 0, "target": None, "last_result": None,
                       "error": None}
        self.records = {kind: [] for kind in set(KINDS.values())}
        self.screen_caps = 0
        for word in ("TVMirrorStart", "TVMirrorStop"):
            ctx.control_commands[word] = self._mirror_command
        for word in KINDS:
            ctx.control_commands[word] = self._record_command
        ctx.udp_commands[GET_SCREEN_CAP] = self._screen_cap

    # ---- made fixtures -------------------------------------------------------------------------

    def _ffmpeg(self, argv):
        subprocess.run(["ffmpeg", "-v", "error", "-y"] + argv, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)

    def _stream(self):
        with self.make_lock:
            if not self.stream_path:
                path = os.path.join(self.state_dir, "preview-stream.h264")
                frames = max(1, int(self.seconds * self.fps))
                self._ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=%s:rate=%g" % (self.size, self.fps),
                              "-vf", "drawbox=x=iw/4:y=ih/4:w=iw/2:h=ih/2:color=%s:t=fill" % self.color,
                              "-frames:v", str(frames), "-c:v", "libx264", "-preset", "ultrafast",
                              "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-x264-params", "aud=1:keyint=%d"
                              % max(1, int(self.fps)), "-f", "h264", path])
                self.stream_path = path
            return self.stream_path

    def _jpeg(self):
        with self.make_lock:
            if not self.jpeg_path:
                path = os.path.join(self.state_dir, "preview-picture.jpg")
                self._ffmpeg(["-f", "lavfi", "-i", "color=c=%s:s=640x360" % self.jpeg_color, "-frames:v", "1",
                              "-q:v", "3", path])
                self.jpeg_path = path
            with open(self.jpeg_path, "rb") as f:
                return f.read()

    # ---- control-port commands -----------------------------------------------------------------

    def _record_command(self, session, word, args):
        kind = KINDS[word]
        entry = {"word": word, "args": args, "connection": session.record.id}
        with self.lock:
            self.records[kind].append(entry)
        self.ctx.recorder.event(NAME, kind, **entry)
        self.ctx.changed()
        return None

    def _mirror_command(self, session, word, args):
        if word == "TVMirrorStart":
            try:
                peer = session.conn.getpeername()[0]
            except OSError:
                peer = None
            self.start_mirror(self.target or peer)
        else:
            self.stop_mirror()
        return None

    def start_mirror(self, host):
        with self.lock:
            self.mirror["starts"] += 1
            running = self.sender is not None and self.sender.poll() is None
        self.ctx.recorder.event(NAME, "mirror-start", target=host, running=running)
        self.ctx.changed()
        if running or not host:
            return
        threading.Thread(target=self._run_sender, args=(host,), daemon=True).start()

    def _run_sender(self, host):
        try:
            stream = self._stream()
        except (OSError, subprocess.SubprocessError) as e:
            with self.lock:
                self.mirror["error"] = "stream: %s" % e
            self.ctx.changed()
            return
        env = dict(os.environ)
        tools = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        env["PYTHONPATH"] = tools + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
        argv = [sys.executable, "-m", "receiver_emulator.preview_sender", "--host", host, "--stream", stream,
                "--fps", "%g" % self.fps]
        with self.lock:
            if self.sender is not None and self.sender.poll() is None:
                return
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            self.sender = proc
            self.mirror.update(running=True, target=host, error=None)
        self.ctx.changed()
        out, err = proc.communicate()
        with self.lock:
            if self.sender is proc:
                self.sender = None
            self.mirror["running"] = False
            try:
                self.mirror["last_result"] = json.loads(out.strip().splitlines()[-1]) if out.strip() else None
            except ValueError:
                self.mirror["last_result"] = None
            if proc.returncode not in (0, -15):
                self.mirror["error"] = err[-2000:]
        self.ctx.recorder.event(NAME, "mirror-ended", returncode=proc.returncode)
        self.ctx.changed()

    def stop_mirror(self):
        with self.lock:
            self.mirror["stops"] += 1
            proc = self.sender
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.ctx.recorder.event(NAME, "mirror-stop")
        self.ctx.changed()

    # ---- getScreenCap over UDP -----------------------------------------------------------------

    def _screen_cap(self, data, addr, send):
        try:
            picture = self._jpeg()
        except (OSError, subprocess.SubprocessError) as e:
            self.ctx.log("preview: no JPEG picture: %s" % e)
            return
        with self.lock:
            mode, rotation = self.jpeg_mode, self.rotation
            self.screen_caps += 1
        for datagram in jpeg_pieces(picture, self.piece_size, mode, rotation):
            try:
                send(datagram, addr)
            except OSError:
                return
        self.ctx.changed()

    # ---- handle --------------------------------------------------------------------------------

    def status(self):
        with self.lock:
            result = {kind: list(items) for kind, items in self.records.items()}
            result["mirror"] = dict(self.mirror)
            result["screen_caps"] = self.screen_caps
            result["jpeg"] = {"path": self.jpeg_path, "mode": self.jpeg_mode, "piece_size": self.piece_size}
            result["stream"] = self.stream_path
        return result

    def command(self, action, request):
        if action == "set":
            with self.lock:
                if "jpeg_mode" in request:
                    if request["jpeg_mode"] not in MODES:
                        return {"ok": False, "error": "unknown mode %r" % request["jpeg_mode"]}
                    self.jpeg_mode = request["jpeg_mode"]
                if "rotation" in request:
                    self.rotation = int(request["rotation"])
            self.ctx.changed()
            return {"ok": True}
        if action == "stop_mirror":
            self.stop_mirror()
            return {"ok": True}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        with self.lock:
            proc = self.sender
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()


def start(ctx):
    return Preview(ctx)
