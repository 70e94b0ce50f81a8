#!/bin/sh
# The host preview's cost per 1080p picture (decode, conversion to BGRA, paint into the window's
# 960x540 picture) beside ffmpeg's own decoding of the same stream, in one run. Not part of the
# test suite.
#   bench/run_preview_bench.sh [build-folder] [frames]
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
FRAMES=${2:-600}
BENCH=$BUILD/bin/preview_bench
[ -x "$BENCH" ] || { echo "preview_bench not built in $BUILD (ninja -C $BUILD preview_bench)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

# A receiver-like stream: 1080p, x264 without B-frames, an access-unit delimiter per picture.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$FRAMES" \
    -c:v libx264 -preset veryfast -tune zerolatency -pix_fmt yuv420p -x264-params aud=1:keyint=60 \
    -f h264 "$WORK/s.h264"

/usr/bin/time -f "%U %S %M" -o "$WORK/ours.time" "$BENCH" --stream "$WORK/s.h264" >"$WORK/ours.json" 2>"$WORK/ours.err"
# ffmpeg decoding only, and decoding with the same conversion to BGRA.
ffmpeg -nostdin -benchmark -i "$WORK/s.h264" -f null - 2>"$WORK/ff.err" >/dev/null
ffmpeg -nostdin -benchmark -i "$WORK/s.h264" -pix_fmt bgra -f null - 2>"$WORK/ffbgra.err" >/dev/null

/usr/bin/python3 - "$WORK" "$FRAMES" <<'PYEOF'
import json, os, re, sys
work, frames = sys.argv[1], int(sys.argv[2])
ours = json.load(open(os.path.join(work, "ours.json")))
u, s, m = open(os.path.join(work, "ours.time")).read().split()[-3:]
def ff(name):
    text = open(os.path.join(work, name)).read()
    b = re.search(r"bench: utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s", text)
    mem = re.search(r"bench: maxrss=(\d+)", text)
    return float(b.group(1)) + float(b.group(2)), float(b.group(3)), int(mem.group(1)) if mem else 0
print("1080p stream, %d pictures" % frames)
print("%-34s %10s %10s %10s" % ("", "cpu ms/pic", "wall ms/pic", "peak MB"))
cpu = float(u) + float(s)
print("%-34s %10.2f %10.2f %10.1f" % ("preview path (decode+BGRA+paint)", 1000 * cpu / frames,
                                       1000 * ours["wall_s"] / frames, int(m) / 1024))
for label, name in (("ffmpeg decode", "ff.err"), ("ffmpeg decode + BGRA", "ffbgra.err")):
    c, r, mem = ff(name)
    print("%-34s %10.2f %10.2f %10.1f" % (label, 1000 * c / frames, 1000 * r / frames, mem / 1024))
print("preview path per picture: decode+convert median %.2f ms (p99 %.2f), paint median %.2f ms (p99 %.2f), "
      "%d of %d pictures shown (the first five after the configuration are dropped)" % (
          ours["decode_convert_ms"]["median"], ours["decode_convert_ms"]["p99"], ours["paint_ms"]["median"],
          ours["paint_ms"]["p99"], ours["pictures"], ours["access_units"]))
PYEOF
