"""The RTSP-style control service of a cast (TCP 51040).

Answers the sender's requests: the video SETUP with an empty 200, the audio SETUP with a
binary property list {"streams": [{"type": 96, "dataPort": <audio_data_port>}]} (the port
the audio module published), OPTIONS with an optional JSON body (the encoder hints),
SET_PARAMETER and TEARDOWN with an empty 200.

Every request is an event ("request": method, cseq, headers, body in hex) and goes into the
connection's transcript.

Commands (through the control socket, {"cmd": "protocol", "protocol": "rtsp", ...}):
    set  {"options_body": text|null, "answer_options": bool, "answer_setup": bool,
          "audio_setup_body": hex|null}   (the audio SETUP answer's body as given, e.g. malformed)
    close                 closes every control connection from the receiver's side
    requests              every request so far: [{"method", "cseq", "headers", "body"}]
"""

import plistlib

from ._tcp import TcpService

NAME = "rtsp"
DEFAULT_ENABLED = True
ORDER = 30
PORT = 51040


def add_arguments(group):
    group.add_argument("--rtsp-port", type=int, default=None, help="TCP port of the control service (default 51040)")
    group.add_argument("--rtsp-options-body", default=None, help="JSON body of every OPTIONS answer")


def split_request(buf):
    """(request dict, rest) for the first complete request in buf, or (None, buf)."""
    end = buf.find(b"\r\n\r\n")
    if end < 0:
        return None, buf
    head = buf[:end].decode("utf-8", "replace")
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    headers = {}
    for line in lines[1:]:
        if ": " in line:
            k, v = line.split(": ", 1)
            headers[k] = v
    length = int(headers.get("Content-Length", "0") or 0)
    if len(buf) < end + 4 + length:
        return None, buf
    body = buf[end + 4 : end + 4 + length]
    return {
        "method": parts[0],
        "url": parts[1] if len(parts) > 1 else "",
        "cseq": headers.get("CSeq", ""),
        "headers": headers,
        "head": head + "\r\n\r\n",
        "body": body,
    }, buf[end + 4 + length :]


class RtspServer(TcpService):
    def __init__(self, ctx, port, options_body):
        self.options_body = options_body
        self.answer_options = True
        self.answer_setup = True
        self.audio_setup_body = None
        self.requests = []
        super().__init__(ctx, NAME, port)

    def _answer(self, sock, conn, cseq, body=b""):
        head = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n" % cseq
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        data = head.encode() + b"\r\n" + body
        sock.sendall(data)
        conn.sent(data)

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
                req, buf = split_request(buf)
                if req is None:
                    break
                self._handle(sock, conn, req)

    def _handle(self, sock, conn, req):
        with self.lock:
            self.requests.append(req)
            answer_setup, answer_options, options_body = self.answer_setup, self.answer_options, self.options_body
            audio_setup_body = self.audio_setup_body
        self.ctx.recorder.event(NAME, "request", connection=conn.id, method=req["method"], cseq=req["cseq"],
                                headers=req["headers"], body=req["body"].hex())
        method = req["method"]
        try:
            if method == "SETUP":
                if not answer_setup:
                    return
                streams = plistlib.loads(req["body"]).get("streams", []) if req["body"] else []
                if streams and streams[0].get("type") == 96:
                    port = int(self.ctx.setting("audio_data_port") or 0)
                    body = plistlib.dumps({"streams": [{"type": 96, "dataPort": port}]}, fmt=plistlib.FMT_BINARY)
                    if audio_setup_body is not None:
                        body = audio_setup_body
                    self._answer(sock, conn, req["cseq"], body)
                else:
                    self._answer(sock, conn, req["cseq"])
            elif method == "OPTIONS":
                if answer_options:
                    self._answer(sock, conn, req["cseq"], (options_body or "").encode())
            else:
                self._answer(sock, conn, req["cseq"])
        except (OSError, ValueError, plistlib.InvalidFileException) as e:
            self.ctx.log("rtsp: %s" % e)

    def status(self):
        with self.lock:
            counts = {}
            for r in self.requests:
                counts[r["method"]] = counts.get(r["method"], 0) + 1
            return {"connections": self.accepted, "open": len(self.clients), "requests": counts}

    def command(self, action, request):
        if action == "set":
            with self.lock:
                if "options_body" in request:
                    self.options_body = request["options_body"]
                if "answer_options" in request:
                    self.answer_options = bool(request["answer_options"])
                if "answer_setup" in request:
                    self.answer_setup = bool(request["answer_setup"])
                if "audio_setup_body" in request:
                    hex_body = request["audio_setup_body"]
                    self.audio_setup_body = None if hex_body is None else bytes.fromhex(hex_body)
            return {"ok": True}
        if action == "close":
            return {"ok": True, "closed": self.shut_down_clients()}
        if action == "requests":
            with self.lock:
                reqs = [dict(method=r["method"], cseq=r["cseq"], headers=r["headers"], head=r["head"],
                             body=r["body"].hex()) for r in self.requests]
            return {"ok": True, "requests": reqs}
        return {"ok": False, "error": "unknown action %r" % action}


def start(ctx):
    section = ctx.section(NAME)
    port = ctx.args.rtsp_port if ctx.args.rtsp_port is not None else int(section.get("port", PORT))
    body = ctx.args.rtsp_options_body if ctx.args.rtsp_options_body is not None else section.get("options_body")
    server = RtspServer(ctx, port, body)
    ctx.log("rtsp: TCP %d" % port)
    return server
