#!/usr/bin/python3
"""Loopback peers for the socket tests.

Usage: loopback_server.py SCENARIO
Listens on 127.0.0.1 at an ephemeral port, prints "PORT <n>" on stdout and plays
the scenario with the first client. Reports go to stdout, one line each.
"""
import os
import select
import socket
import struct
import sys
import time


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def hold_until_eof(conn, seconds=30.0):
    conn.settimeout(seconds)
    try:
        while conn.recv(65536):
            pass
    except (OSError, socket.timeout):
        pass


def listener(backlog=5):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s


def main():
    scenario = sys.argv[1]
    if scenario == "refused":
        # Bound but not listening: a connect gets a reset at once.
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        say("PORT %d" % s.getsockname()[1])
        sys.stdin.read()
        return
    if scenario == "backlog":
        # A listener that never accepts, its accept queue filled by our own clients:
        # further SYNs are dropped, so a connect neither succeeds nor fails.
        s = listener(0)
        port = s.getsockname()[1]
        fillers = []
        for _ in range(4):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(c)
            time.sleep(0.05)
        say("PORT %d" % port)
        sys.stdin.read()
        return

    s = listener()
    say("PORT %d" % s.getsockname()[1])
    conn, _ = s.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    if scenario == "pieces":
        request = read_request(conn)
        say("REQUEST %s" % request.decode(errors="replace").replace("\r\n", "|"))
        for piece in (b"name:", b"Room 1", b"\r\n"):
            conn.sendall(piece)
            time.sleep(0.3)
        hold_until_eof(conn)
    elif scenario == "batch":
        read_request(conn)
        conn.sendall(b"configed password\r\n")
        time.sleep(0.05)
        conn.sendall(b'{"name":"Room 1","feature":"100"}\r\n')
        say("SENT")
        hold_until_eof(conn)
    elif scenario == "silent":
        hold_until_eof(conn)
    elif scenario == "close":
        read_request(conn)
        conn.sendall(b"bye\r\n")
        conn.shutdown(socket.SHUT_WR)
        hold_until_eof(conn, 5.0)
    elif scenario == "reset":
        read_request(conn)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        sys.stdin.read()
    elif scenario == "stall":
        # Reads nothing until told to on stdin, then drains and counts.
        say("STALLED %s" % sys.stdin.readline().strip())
        total = 0
        conn.settimeout(2.0)
        try:
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                total += len(chunk)
        except socket.timeout:
            pass
        say("RECEIVED %d" % total)
        hold_until_eof(conn, 5.0)
    elif scenario == "echo":
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
    elif scenario == "hold":
        hold_until_eof(conn)
        say("EOF")
    else:
        say("UNKNOWN %s" % scenario)


if __name__ == "__main__":
    main()
