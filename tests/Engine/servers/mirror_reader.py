#!/usr/bin/env python3
"""Reads one mirror stream on 127.0.0.1 for the video-session tests.

Prints "port N", then per message "msg <type hex> <length> <first 8 payload bytes hex>"
(safe-mode frames unscrambled with the default key first). "close" on stdin closes it.
"""
import select, socket, struct, sys

VECTOR = [0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x4B, 0xE8, 0x06, 0x7D, 0xB2, 0x3F, 0xA4, 0x68, 0x1C, 0xD5, 0x87]
TABLE = [7, 12, 3, 15, 0, 9, 5, 14, 1, 11, 6, 2, 13, 8, 4, 10]

def unscramble(p):
    if len(p) < 16:
        return p
    sums = [0] * 16
    for i in range(16):
        sums[TABLE[i]] = p[i]
    return bytes((sums[i] - VECTOR[i]) & 0xFF for i in range(16)) + p[16:]

ls = socket.socket()
ls.bind(('127.0.0.1', 0))
ls.listen(1)
print('port %d' % ls.getsockname()[1], flush=True)
conn, buf = None, b''
while True:
    r, _, _ = select.select([ls, sys.stdin] + ([conn] if conn else []), [], [], 0.5)
    for s in r:
        if s is ls:
            conn, _ = ls.accept()
            print('connected', flush=True)
        elif s is sys.stdin:
            line = sys.stdin.readline()
            if not line:
                sys.exit(0)
            if line.strip() == 'close' and conn:
                conn.close()
                conn = None
                print('closed', flush=True)
        else:
            data = conn.recv(1 << 20)
            if not data:
                conn.close()
                conn = None
                print('peer-closed', flush=True)
                continue
            buf += data
            while len(buf) >= 128:
                n, t = struct.unpack_from('<IH', buf, 0)
                if len(buf) < 128 + n:
                    break
                p = buf[128:128 + n]
                buf = buf[128 + n:]
                if t == 0x0103:
                    p = unscramble(p)
                print('msg %04x %d %s' % (t, n, p[:8].hex()), flush=True)
