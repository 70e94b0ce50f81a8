#!/usr/bin/python3
"""HTTPS stand-in for the update server, on 127.0.0.1 only.

  update_server.py --cert C --key K --routes ROUTES.json --log LOG.jsonl

Prints the port it listens on, then serves. ROUTES.json is read again for every request:
  {"/path": {"status": 200, "type": "application/json", "body": "text",
             "file": "/path/to/bytes", "disposition": "...", "location": "...", "encoding": "gzip",
             "chunked": true}}   (chunked: no Content-Length, the body in 16 KiB chunks)
Every request is appended to LOG.jsonl: method, path, headers (in order), body.
"""
import argparse
import http.server
import json
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with open(self.server.log_path, "a") as log:
            log.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }) + "\n")
        with open(self.server.routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0])
        if route is None:
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"not found")
            return
        if "file" in route:
            with open(route["file"], "rb") as f:
                data = f.read()
        else:
            data = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        if route.get("type") is not None:
            self.send_header("Content-Type", route.get("type"))
        if "disposition" in route:
            self.send_header("Content-Disposition", route["disposition"])
        if "encoding" in route:
            self.send_header("Content-Encoding", route["encoding"])
        if "location" in route:
            self.send_header("Location", route["location"])
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(data), 16384):
                part = data[at:at + 16384]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--routes", required=True)
    p.add_argument("--log", required=True)
    a = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.routes_path = a.routes
    server.log_path = a.log
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
