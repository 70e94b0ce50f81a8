"""The receiver's own HTTP file server (offered files, the log archive), with fault modes.

Not a protocol module (no NAME): the files protocol starts it, and the C++ tests run it
alone:

    PYTHONPATH=tools python3 -m receiver_emulator.fileserve --root DIR [--mode M] [--log FILE]

prints its port on the first line, then serves GET and HEAD of the files in DIR under
"/files/<name>" until killed. Modes (changeable live with set_mode()):
    range          Range of one part answered 206 with Content-Range; 416 past the end
    ignore-range   every GET answered 200 with the whole file
    404, 500       that status, with a small body
    stall          10 s of silence before the answer (--stall-seconds)
    redirect-scheme  302 to "ftp://<host>/<name>"
    redirect       302 to the same file under "/moved/files/<name>" (then served as in "range")
Every request is recorded (method, path, Range header, status, bytes sent); with --log
each one is also appended as a JSON line to the file.
"""

import argparse
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODES = ("range", "ignore-range", "404", "500", "stall", "redirect-scheme", "redirect")


class FileServer:
    def __init__(self, root, host="0.0.0.0", port=0, mode="range", log_path=None, stall_seconds=10.0,
                 routes=None):
        self.root = root
        self.mode = mode
        self.stall_seconds = stall_seconds
        self.log_path = log_path
        self.lock = threading.Lock()
        self.requests = []
        # Extra paths: {path: callable(handler) -> None} served before the files.
        self.routes = dict(routes or {})
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner._serve(self, head=False)

            def do_HEAD(self):
                owner._serve(self, head=True)

        self.httpd = ThreadingHTTPServer((host, port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self._thread.start()

    def set_mode(self, mode):
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        with self.lock:
            self.mode = mode

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def url_for(self, host, name):
        return "http://%s:%d/files/%s" % (host, self.port, urllib.parse.quote(name))

    def records(self):
        with self.lock:
            return list(self.requests)

    def _record(self, entry):
        with self.lock:
            self.requests.append(entry)
        if self.log_path:
            with open(self.log_path, "a") as f:
                f.write(json.dumps(entry, sort_keys=True) + "\n")

    def _answer(self, h, status, body=b"", headers=(), head=False):
        h.send_response(status)
        for k, v in headers:
            h.send_header(k, v)
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        if not head and body:
            h.wfile.write(body)
        return len(body) if not head else 0

    def _serve(self, h, head):
        with self.lock:
            mode = self.mode
        path = urllib.parse.urlsplit(h.path).path
        entry = {"method": h.command, "path": h.path, "range": h.headers.get("Range"), "peer": h.client_address[0],
                 "mode": mode, "time": time.time()}
        status, sent = 0, 0
        try:
            if path in self.routes:
                status, sent = self.routes[path](h, head)
                return
            moved = path.startswith("/moved/files/")
            if moved:
                path = path[len("/moved"):]
            if not path.startswith("/files/"):
                status = 404
                sent = self._answer(h, 404, b"no such path\n", head=head)
                return
            name = urllib.parse.unquote(path[len("/files/"):])
            full = os.path.join(self.root, os.path.basename(name))
            if mode == "404" or not os.path.isfile(full):
                status = 404
                sent = self._answer(h, 404, b"<html>Not Found</html>\n", [("Content-Type", "text/html")], head)
                return
            if mode == "500":
                status = 500
                sent = self._answer(h, 500, b"<html>Internal error</html>\n", [("Content-Type", "text/html")], head)
                return
            if mode == "redirect-scheme" and not moved:
                status = 302
                sent = self._answer(h, 302, b"", [("Location", "ftp://%s/%s" % (h.headers.get("Host", "x"), name))], head)
                return
            if mode == "redirect" and not moved:
                status = 302
                sent = self._answer(h, 302, b"", [("Location", "/moved" + path)], head)
                return
            if mode == "stall":
                time.sleep(self.stall_seconds)
            with open(full, "rb") as f:
                data = f.read()
            status, sent = self._send_file(h, data, "" if mode == "ignore-range" else (h.headers.get("Range") or ""), head)
        except (BrokenPipeError, ConnectionResetError):
            entry["aborted"] = True
        finally:
            entry["status"] = status
            entry["sent"] = sent
            self._record(entry)

    def _send_file(self, h, data, range_header, head):
        size = len(data)
        m = re.fullmatch(r"bytes=(\d*)-(\d*)", range_header.strip()) if range_header else None
        if m and (m.group(1) or m.group(2)):
            if m.group(1):
                first = int(m.group(1))
                last = int(m.group(2)) if m.group(2) else size - 1
            else:
                first = max(0, size - int(m.group(2)))
                last = size - 1
            if first >= size:
                return 416, self._answer(h, 416, b"", [("Content-Range", "bytes */%d" % size)], head)
            last = min(last, size - 1)
            part = data[first:last + 1]
            return 206, self._answer(h, 206, part, [("Content-Range", "bytes %d-%d/%d" % (first, last, size)),
                                                    ("Content-Type", "application/octet-stream")], head)
        return 200, self._answer(h, 200, data, [("Content-Type", "application/octet-stream")], head)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", default="range", choices=MODES)
    parser.add_argument("--log")
    parser.add_argument("--stall-seconds", type=float, default=10.0)
    args = parser.parse_args(argv)
    server = FileServer(args.root, args.bind, args.port, args.mode, args.log, args.stall_seconds)
    sys.stdout.write("%d\n" % server.port)
    sys.stdout.flush()
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    server.stop()


if __name__ == "__main__":
    main()
