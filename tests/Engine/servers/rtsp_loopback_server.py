#!/usr/bin/env python3
"""A scripted receiver for the control-session tests, on 127.0.0.1 only.

Prints "ports <control> <video>" once listening, then one line per event:
"request <METHOD> <cseq>", "video-connected", "closed". Raw requests are appended to
--record as a JSON list of hex strings (one per read). Commands on stdin: "close".
"""
import argparse, json, os, plistlib, select, socket, sys, time

p = argparse.ArgumentParser()
p.add_argument('--mode', default='normal')
p.add_argument('--record')
p.add_argument('--data-port', type=int, default=6001)
p.add_argument('--audio-answer', default='port')  # port | empty-streams | no-port | none
p.add_argument('--options-body', default='')
p.add_argument('--split-audio-answer', action='store_true')
a = p.parse_args()

def out(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()

def listener(backlog=4):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', 0))
    s.listen(backlog)
    return s

if a.mode == 'backlog-full':
    ctl = listener(0)
    fillers = []
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(ctl.getsockname())
        except BlockingIOError:
            pass
        fillers.append(c)
    time.sleep(0.2)
    out('ports %d %d' % (ctl.getsockname()[1], 1))
    while sys.stdin.readline():
        pass
    sys.exit(0)

ctl = listener()
vid = listener()
out('ports %d %d' % (ctl.getsockname()[1], vid.getsockname()[1]))

records = []
def record(data):
    if a.record:
        records.append(data.hex())
        with open(a.record + '.tmp', 'w') as f:
            json.dump(records, f)
        os.replace(a.record + '.tmp', a.record)

def answer(conn, cseq, body=b''):
    head = 'RTSP/1.0 200 OK\r\nCSeq: %s\r\n' % cseq
    if body:
        head += 'Content-Length: %d\r\n' % len(body)
    conn.sendall(head.encode() + b'\r\n' + body)

def audio_body():
    if a.audio_answer == 'port':
        return plistlib.dumps({'streams': [{'type': 96, 'dataPort': a.data_port}]}, fmt=plistlib.FMT_BINARY)
    if a.audio_answer == 'empty-streams':
        return plistlib.dumps({'streams': []}, fmt=plistlib.FMT_BINARY)
    if a.audio_answer == 'no-port':
        return plistlib.dumps({'streams': [{'type': 96}]}, fmt=plistlib.FMT_BINARY)
    return b''

conn = None
video = []
buf = b''
while True:
    socks = [ctl, vid, sys.stdin] + ([conn] if conn else []) + video
    r, _, _ = select.select(socks, [], [], 0.5)
    for s in r:
        if s is ctl:
            conn, _ = ctl.accept()
        elif s is vid:
            v, _ = vid.accept()
            video.append(v)
            out('video-connected')
        elif s is sys.stdin:
            line = sys.stdin.readline()
            if not line:
                sys.exit(0)
            if line.strip() == 'close' and conn:
                conn.close()
                conn = None
                out('closed')
        elif s in video:
            if not s.recv(65536):
                video.remove(s)
                s.close()
        elif s is conn:
            data = conn.recv(65536)
            if not data:
                conn.close()
                conn = None
                out('peer-closed')
                continue
            record(data)
            buf += data
            while b'\r\n\r\n' in buf:
                head, rest = buf.split(b'\r\n\r\n', 1)
                lines = head.decode('utf-8', 'replace').split('\r\n')
                method = lines[0].split(' ')[0]
                hdr = dict(l.split(': ', 1) for l in lines[1:] if ': ' in l)
                n = int(hdr.get('Content-Length', '0'))
                if len(rest) < n:
                    break
                buf = rest[n:]
                cseq = hdr.get('CSeq', '?')
                out('request %s %s' % (method, cseq))
                if a.mode == 'never-answer':
                    continue
                if method == 'SETUP' and cseq == '1':
                    answer(conn, cseq)
                elif method == 'SETUP':
                    if a.mode == 'hold-audio':
                        continue
                    body = audio_body()
                    if a.split_audio_answer and body:
                        head = ('RTSP/1.0 200 OK\r\nCSeq: %s\r\nContent-Length: %d\r\n\r\n' % (cseq, len(body))).encode()
                        conn.sendall(head + body[:10])
                        time.sleep(0.3)
                        conn.sendall(body[10:])
                    else:
                        answer(conn, cseq, body)
                elif method == 'OPTIONS':
                    if a.mode == 'silent-options':
                        continue
                    if a.mode == 'close-on-options':
                        conn.close()
                        conn = None
                        out('closed')
                        break
                    answer(conn, cseq, a.options_body.encode())
                else:
                    answer(conn, cseq)
