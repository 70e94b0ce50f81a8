"""Files both ways and the receiver's log: the sender's "Openfile" on the control port, the
receiver's own HTTP service on port 8000 (offered files and the log archive), and file offers
pushed over master control.

"Openfile\\r\\nOpen <path> <mime>\\r\\n\\r\\n" on 8121: the emulator fetches
"http://<sender>:56000<path>" (--files-sender-port) in the background and records the status,
the length and the SHA-256 of the bytes ("fetches"; event "openfile-fetch").

Port 8000 (--files-port) serves, through receiver_emulator.fileserve:
    /files/<name>               the files in the offer folder (<state>/offers, or --files-root),
                                with the server's mode (range, ignore-range, 404, 500, stall,
                                redirect-scheme, redirect)
    /remote/logcat?operation=11 the log archive (<state>/serverlog.zip, made when missing), with
                                log_mode "ok", "delay" (log_delay s, then ok), "fail" (500),
                                "empty" (200, no body) or "close" (closed without an answer)

Commands ({"cmd": "protocol", "protocol": "files", ...}):
    mode   {"mode": m}                    the file server's mode
    log    {"mode": m, "delay": s, "data_b64": ...|"size": n}
    file   {"file": n, "data_b64": ...|"size": n}   puts a file in the offer folder
    offer  {"file": n, "mime": m, "url": u (default: this server's URL of the file), "host": h,
            "shown": the offered name (default n)} pushes {"requestShareFile": url, "mime", "name"}
            over master control; returns the URL
    requests  the file server's requests so far
    fetches   the Openfile fetches so far
    replies   the sender's {"replyShareFile"} and {"shareFileStatus"} lines (from master control)
Status: port, mode, log_mode, requests, fetches.
"""

import base64
import hashlib
import os
import threading
import time
import urllib.error
import urllib.request

from receiver_emulator.fileserve import FileServer

NAME = "files"
DEFAULT_ENABLED = True
ORDER = 45
PORT = 8000
SENDER_PORT = 56000
LOG_PATH = "/remote/logcat"


def add_arguments(group):
    group.add_argument("--files-port", type=int, default=None, help="the receiver's HTTP port (default 8000)")
    group.add_argument("--files-root", default=None, help="folder of offered files (default <state>/offers)")
    group.add_argument("--files-sender-port", type=int, default=None, help="the sender's file server (default 56000)")


def pattern(size, seed=1):
    out = bytearray(size)
    state = seed
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class Files:
    def __init__(self, ctx):
        self.ctx = ctx
        cfg = ctx.section(NAME)
        state_dir = ctx.args.state_dir
        self.root = ctx.args.files_root or cfg.get("root") or os.path.join(state_dir, "offers")
        os.makedirs(self.root, exist_ok=True)
        self.sender_port = ctx.args.files_sender_port or cfg.get("sender_port", SENDER_PORT)
        self.lock = threading.Lock()
        self.fetches = []
        self.log_mode = cfg.get("log_mode", "ok")
        self.log_delay = float(cfg.get("log_delay", 5.0))
        self.log_file = os.path.join(state_dir, "serverlog.zip")
        if not os.path.exists(self.log_file):
            with open(self.log_file, "wb") as f:
                f.write(b"PK\x03\x04" + pattern(20000, 5))
        port = ctx.args.files_port or cfg.get("port", PORT)
        self.server = FileServer(self.root, ctx.bind_host, port, cfg.get("mode", "range"),
                                 routes={LOG_PATH: self._serve_log})
        self.port = self.server.port
        ctx.control_commands["Openfile"] = self._openfile

    # ---- the sender's Openfile --------------------------------------------------------------

    def _openfile(self, session, word, args):
        line = args[0] if args else ""
        parts = line.split(" ")
        path = parts[1] if len(parts) > 1 and parts[0] == "Open" else ""
        mime = parts[2] if len(parts) > 2 else ""
        try:
            host = session.conn.getpeername()[0]
        except OSError:
            host = "127.0.0.1"
        session.record.note("openfile", {"path": path, "mime": mime}, append=True)
        threading.Thread(target=self._fetch, args=(host, path, mime), daemon=True).start()
        return None

    def _fetch(self, host, path, mime):
        url = "http://%s:%d%s" % (host, self.sender_port, path)
        entry = {"url": url, "path": path, "mime": mime, "time": time.time()}
        try:
            opener = urllib.request.build_opener(NoRedirect)
            with opener.open(urllib.request.Request(url), timeout=30) as reply:
                data = reply.read()
                entry.update(status=reply.status, length=len(data), sha256=hashlib.sha256(data).hexdigest(),
                             content_type=reply.headers.get("Content-Type"))
        except urllib.error.HTTPError as e:
            entry.update(status=e.code, length=0)
        except (OSError, ValueError) as e:
            entry.update(status=0, error=str(e))
        with self.lock:
            self.fetches.append(entry)
        self.ctx.recorder.event(NAME, "openfile-fetch", **entry)

    # ---- the log archive ----------------------------------------------------------------------

    def _serve_log(self, h, head):
        with self.lock:
            mode, delay = self.log_mode, self.log_delay
        if h.path != LOG_PATH + "?operation=11":
            return 404, self.server._answer(h, 404, b"", head=head)
        if mode == "close":
            h.close_connection = True
            h.connection.close()
            return 0, 0
        if mode == "fail":
            return 500, self.server._answer(h, 500, b"error", head=head)
        if mode == "empty":
            return 200, self.server._answer(h, 200, b"", head=head)
        if mode == "delay":
            time.sleep(delay)
        with open(self.log_file, "rb") as f:
            data = f.read()
        return 200, self.server._answer(h, 200, data, [("Content-Type", "application/zip")], head)

    # ---- handle -------------------------------------------------------------------------------

    def status(self):
        with self.lock:
            return {"port": self.port, "mode": self.server.mode, "log_mode": self.log_mode,
                    "requests": self.server.records(), "fetches": list(self.fetches)}

    @staticmethod
    def _bytes(request):
        if request.get("data_b64") is not None:
            return base64.b64decode(request["data_b64"])
        return pattern(int(request.get("size", 4096)), int(request.get("seed", 1)))

    def command(self, action, request):
        if action == "mode":
            self.server.set_mode(request["mode"])
            return {"ok": True, "mode": request["mode"]}
        if action == "log":
            with self.lock:
                self.log_mode = request.get("mode", self.log_mode)
                self.log_delay = float(request.get("delay", self.log_delay))
            if "data_b64" in request or "size" in request:
                with open(self.log_file, "wb") as f:
                    f.write(self._bytes(request))
            return {"ok": True, "log_mode": self.log_mode, "path": self.log_file}
        if action == "file":
            name = os.path.basename(request["file"])
            path = os.path.join(self.root, name)
            data = self._bytes(request)
            with open(path, "wb") as f:
                f.write(data)
            return {"ok": True, "path": path, "sha256": hashlib.sha256(data).hexdigest(), "length": len(data)}
        if action == "offer":
            name = request.get("file", "report.pdf")
            url = request.get("url") or self.server.url_for(request.get("host") or self.ctx.setting("ip") or
                                                            "127.0.0.1", name)
            master = self.ctx.protocols.get("mastercontrol")
            if master is None:
                return {"ok": False, "error": "master control is not running"}
            reply = master.command("push", {"kind": "requestShareFile", "value": url,
                                            "fields": {"mime": request.get("mime", "application/pdf"),
                                                       "name": request.get("shown", name)}})
            return {"ok": bool(reply.get("ok", True)), "url": url, "push": reply}
        if action == "requests":
            return {"ok": True, "requests": self.server.records()}
        if action == "fetches":
            with self.lock:
                return {"ok": True, "fetches": list(self.fetches)}
        if action == "replies":
            master = self.ctx.protocols.get("mastercontrol")
            if master is None:
                return {"ok": False, "error": "master control is not running"}
            out = []
            for key in ("replyShareFile", "shareFileStatus"):
                out += master.command("messages", {"key": key}).get("messages", [])
            out.sort(key=lambda m: m.get("index", 0))
            return {"ok": True, "replies": out}
        return {"ok": False, "error": "unknown action %r" % action}

    def stop(self):
        self.ctx.control_commands.pop("Openfile", None)
        self.server.stop()


def start(ctx):
    return Files(ctx)
