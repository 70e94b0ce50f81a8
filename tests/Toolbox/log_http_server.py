"""Loopback HTTP server for the log download. argv[1] is a comma list of answers, one per
request, the last one repeated: "500" (error status), "empty" (200, no body), "ok" (200 with
body). GET /count gives the number of log requests so far, GET /connections the number of
connections they came over (connections are kept open, HTTP/1.1). Exits when stdin closes."""
import http.server
import os
import sys
import threading

plan = sys.argv[1].split(",")
count = 0
peers = set()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global count
        if self.path in ("/count", "/connections"):
            body = str(count if self.path == "/count" else len(peers)).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with lock:
            answer = plan[min(count, len(plan) - 1)]
            count += 1
            peers.add(self.client_address)
        if answer == "500":
            body = b"server error page"
            self.send_response(500)
        elif answer == "empty":
            body = b""
            self.send_response(200)
        else:
            body = b"LOGDATA" * 100
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)


def watch_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=watch_stdin, daemon=True).start()
server.serve_forever()
