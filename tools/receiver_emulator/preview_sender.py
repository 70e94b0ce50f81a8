"""A receiver device mirroring its own screen into the Mac's built-in receiver (the host
preview): an RTSP-style OPTIONS and SETUP (stream type 110) on TCP 51040, then the H.264
stream on the port the answer names (51030), one 128-byte header before every payload.

    python3 -m receiver_emulator.preview_sender --host IP --stream FILE.h264 [--fps 30]
            [--rtsp-port 51040] [--mirror-port 51030] [--no-rtsp]

The stream file is an Annex B byte stream (for example from ffmpeg -c:v libx264 -f h264).
Its first SPS and PPS go out as the codec configuration (type 0x0100, "00 00 00 01 SPS
00 00 00 01 PPS"); every access unit, without parameter sets, as one frame (0x0101).
Prints one JSON line with what was sent.
"""

import argparse
import json
import plistlib
import socket
import struct
import sys
import time

TYPE_CONFIG = 0x0100
TYPE_FRAME = 0x0101
START = b"\x00\x00\x00\x01"


def split_nalus(data):
    """The NAL units of an Annex B stream, without their start codes."""
    units = []
    i, n = 0, len(data)
    starts = []
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append((j + 3, j - 1 if j > 0 and data[j - 1] == 0 else j))
        i = j + 3
    for k, (begin, _) in enumerate(starts):
        end = starts[k + 1][1] if k + 1 < len(starts) else n
        unit = data[begin:end]
        if unit:
            units.append(unit)
    return units


def access_units(units):
    """(sps, pps, [access unit as a list of units]); a unit starts at an AUD or at a slice
    whose first macroblock is 0 after another slice."""
    sps = pps = None
    aus, current, had_vcl = [], [], False
    for unit in units:
        t = unit[0] & 0x1F
        if t == 7:
            sps = sps or unit
            continue
        if t == 8:
            pps = pps or unit
            continue
        vcl = 1 <= t <= 5
        first_mb_zero = vcl and len(unit) > 1 and (unit[1] & 0x80)
        if current and (t == 9 or (vcl and first_mb_zero and had_vcl)):
            aus.append(current)
            current, had_vcl = [], False
        current.append(unit)
        had_vcl = had_vcl or vcl
    if current:
        aus.append(current)
    return sps, pps, aus


def header(length, kind, timestamp):
    head = bytearray(128)
    struct.pack_into("<iH", head, 0, length, kind)
    seconds = int(timestamp)
    fraction = int((timestamp - seconds) * (1 << 32)) & 0xFFFFFFFF
    struct.pack_into("<II", head, 8, fraction, seconds)
    return bytes(head)


def rtsp_exchange(sock, request):
    sock.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("RTSP connection closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            break
        body += chunk
    return head.decode("latin-1"), body[:length]


def setup_mirror(host, port):
    """OPTIONS and SETUP type 110; gives the data port of the answer and the open socket."""
    sock = socket.create_connection((host, port), timeout=10)
    rtsp_exchange(sock, b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")
    body = plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY)
    request = (b"SETUP rtsp://%s/1 RTSP/1.0\r\nCSeq: 2\r\nContent-Type: application/x-apple-binary-plist\r\n"
               b"Content-Length: %d\r\n\r\n" % (host.encode(), len(body))) + body
    _, reply = rtsp_exchange(sock, request)
    streams = plistlib.loads(reply)["streams"]
    return int(streams[0]["dataPort"]), sock


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--stream", required=True)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--rtsp-port", type=int, default=51040)
    parser.add_argument("--mirror-port", type=int, default=51030)
    parser.add_argument("--no-rtsp", action="store_true")
    args = parser.parse_args(argv)

    with open(args.stream, "rb") as f:
        sps, pps, aus = access_units(split_nalus(f.read()))
    if sps is None or pps is None:
        sys.exit("the stream holds no SPS and PPS")
    result = {"config": 0, "frames": 0, "rtsp": None, "error": None}
    rtsp = None
    port = args.mirror_port
    try:
        if not args.no_rtsp:
            port, rtsp = setup_mirror(args.host, args.rtsp_port)
            result["rtsp"] = port
        sock = socket.create_connection((args.host, port), timeout=10)
        config = START + sps + START + pps
        start = time.monotonic()
        sock.sendall(header(len(config), TYPE_CONFIG, 0.0) + config)
        result["config"] = 1
        for index, au in enumerate(aus):
            payload = b"".join(START + unit for unit in au)
            due = start + index / args.fps
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sock.sendall(header(len(payload), TYPE_FRAME, index / args.fps) + payload)
            result["frames"] += 1
        time.sleep(0.5)
        sock.close()
    except OSError as e:
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        if rtsp is not None:
            rtsp.close()
    print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
