# ctest-labels: files
"""The receiver emulator's files side, as the application's file tests rely on it: "Openfile"
fetches from the sender's port 56000, the receiver's HTTP service on port 8000 with its modes
and the log archive; and real ICMP between the namespaces, with the receiver's replies
switched off (this kernel has no netem: delay comes from the emulator's replier)."""

import hashlib
import os
import socket
import subprocess
import textwrap

import harness

SENDER_FILE_SERVER = textwrap.dedent(
    """
    import http.server, sys
    data = open(sys.argv[1], "rb").read()
    class H(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            ok = self.path == sys.argv[2]
            self.send_response(200 if ok else 400)
            self.send_header("Content-Length", str(len(data) if ok else 0))
            self.end_headers()
            if ok:
                self.wfile.write(data)
        def log_message(self, *a):
            pass
    http.server.HTTPServer(("0.0.0.0", 56000), H).serve_forever()
    """
)

OPENFILE_CLIENT = textwrap.dedent(
    """
    import socket, sys, time
    c = socket.create_connection((sys.argv[1], 8121), timeout=5)
    c.sendall(b"auth\\r\\nsdcard 1 x\\r\\n\\r\\n" + ("Openfile\\r\\nOpen %s %s\\r\\n\\r\\n" % (sys.argv[2], sys.argv[3])).encode())
    time.sleep(2)
    """
)


def curl(netns, *args):
    result = netns.run_sender(["curl", "-sS", "-g", *args], timeout=60)
    return result


def test_openfile_fetches_from_the_sender_and_records_status_and_digest(netns, emulator, artifacts):
    emu = emulator()
    payload = os.urandom(50000)
    path = os.path.join(artifacts, "shared.pdf")
    with open(path, "wb") as f:
        f.write(payload)
    server = netns.popen_sender([harness.SYSTEM_PYTHON, "-c", SENDER_FILE_SERVER, path, "/Disk/shared.pdf"])
    try:
        harness.wait_until(lambda: netns.run_sender(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:56000/"]).returncode == 0,
                           what="the sender's file server")
        netns.run_sender([harness.SYSTEM_PYTHON, "-c", OPENFILE_CLIENT, netns.receiver_ip, "/Disk/shared.pdf",
                          "application/pdf"], timeout=30)
        fetches = emu.wait_for(lambda e: e.protocol("files", "fetches")["fetches"], what="the fetch")
        assert fetches[0]["status"] == 200
        assert fetches[0]["sha256"] == hashlib.sha256(payload).hexdigest()
        assert fetches[0]["url"] == "http://%s:56000/Disk/shared.pdf" % netns.sender_ip
        conn = emu.connections("control")[0]
        assert emu.transcript(conn, "in") == (b"auth\r\nsdcard 1 x\r\n\r\n"
                                              b"Openfile\r\nOpen /Disk/shared.pdf application/pdf\r\n\r\n")
    finally:
        harness.stop_process(server)


def test_file_server_modes_and_the_log_archive(netns, emulator, artifacts):
    emu = emulator()
    made = emu.protocol("files", "file", file="offer.bin", size=30000)
    base = "http://%s:8000" % netns.receiver_ip
    out = os.path.join(artifacts, "out.bin")
    ranged = curl(netns, "-r", "100-199", "-o", out, "-w", "%{http_code}", base + "/files/offer.bin")
    assert ranged.stdout == "206"
    with open(made["path"], "rb") as f:
        source = f.read()
    with open(out, "rb") as f:
        assert f.read() == source[100:200]
    cases = {"ignore-range": "200", "404": "404", "500": "500", "redirect-scheme": "302", "redirect": "302"}
    for mode, status in cases.items():
        emu.protocol("files", "mode", mode=mode)
        assert curl(netns, "-r", "0-9", "-o", "/dev/null", "-w", "%{http_code}", base + "/files/offer.bin").stdout == status, mode
    emu.protocol("files", "mode", mode="range")

    # The log archive, byte for byte; then its failure modes.
    log = emu.protocol("files", "log", mode="ok", size=12345)
    got = curl(netns, "-o", out, "-w", "%{http_code}", base + "/remote/logcat?operation=11")
    assert got.stdout == "200"
    with open(log["path"], "rb") as f, open(out, "rb") as g:
        assert f.read() == g.read()
    emu.protocol("files", "log", mode="fail")
    assert curl(netns, "-o", "/dev/null", "-w", "%{http_code}", base + "/remote/logcat?operation=11").stdout == "500"
    emu.protocol("files", "log", mode="empty")
    assert curl(netns, "-o", out, "-w", "%{size_download}", base + "/remote/logcat?operation=11").stdout == "0"
    records = emu.protocol("files", "requests")["requests"]
    assert records[0]["range"] == "bytes=100-199" and records[0]["status"] == 206


def test_real_icmp_between_the_namespaces_and_replies_switched_off(netns):
    ping = ["ping", "-n", "-c", "3", "-i", "0.2", "-W", "1", netns.receiver_ip]
    assert netns.run_sender(ping, timeout=30).returncode == 0
    netns.run_receiver(["sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"], check=True)
    assert netns.run_sender(ping, timeout=30).returncode != 0
