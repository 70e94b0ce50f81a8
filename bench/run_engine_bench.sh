#!/bin/sh
# Benchmark of the mirror stream's video path against ffmpeg's x11grab + libx264 on the same
# private Xvfb with moving content, at 1920x1080 and 2560x1600. Not part of the test suite.
#   bench/run_engine_bench.sh [build-folder] [seconds]
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
SECONDS_EACH=${2:-10}
BENCH=$BUILD/bin/engine_bench
PY=/usr/bin/python3
[ -x "$BENCH" ] || { echo "engine_bench not built in $BUILD (ninja -C $BUILD engine_bench)" >&2; exit 1; }
WORK=$(mktemp -d)
XPID=""; PAINTER=""
cleanup() {
    [ -n "$PAINTER" ] && kill "$PAINTER" 2>/dev/null || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

for SIZE in 1920x1080 2560x1600; do
    W=${SIZE%x*}; H=${SIZE#*x}
    exec 3>"$WORK/displayfd"
    Xvfb -displayfd 3 -screen 0 "${SIZE}x24" -noreset -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XPID=$!
    exec 3>&-
    for _ in $(seq 50); do [ -s "$WORK/displayfd" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$WORK/displayfd")"
    # Moving content: a random tile over the whole screen, about 30 times a second.
    $PY - "$WORK" <<'PYEOF' &
import os, random, subprocess, sys, time
path = os.path.join(sys.argv[1], "noise.xbm")
while True:
    bits = ", ".join("0x%02x" % random.getrandbits(8) for _ in range(256 * 256 // 8))
    with open(path + ".tmp", "w") as f:
        f.write("#define n_width 256\n#define n_height 256\nstatic char n_bits[] = {\n%s};\n" % bits)
    os.replace(path + ".tmp", path)
    subprocess.run(["xsetroot", "-bitmap", path, "-fg", "#%06x" % random.getrandbits(24), "-bg", "#%06x" % random.getrandbits(24)])
    time.sleep(0.03)
PYEOF
    PAINTER=$!
    sleep 1

    /usr/bin/time -f "%U %S %M" -o "$WORK/ours.time" "$BENCH" --seconds "$SECONDS_EACH" >"$WORK/ours.json"
    /usr/bin/time -f "%U %S %M" -o "$WORK/ff.time" \
        ffmpeg -nostdin -v error -progress "$WORK/ff.progress" -f x11grab -framerate 1000 -draw_mouse 1 \
        -video_size "$SIZE" -i "$DISPLAY" -t "$SECONDS_EACH" -c:v libx264 -preset ultrafast -tune zerolatency \
        -threads 4 -b:v 6710886 -maxrate 16777216 -bufsize 16777216 -pix_fmt yuv420p -f null - >/dev/null 2>"$WORK/ff.err"

    $PY - "$WORK" "$SIZE" "$SECONDS_EACH" <<'PYEOF'
import json, os, sys
work, size, secs = sys.argv[1], sys.argv[2], float(sys.argv[3])
ours = json.load(open(os.path.join(work, "ours.json")))
u, s, m = open(os.path.join(work, "ours.time")).read().split()[-3:]
ours_cpu, ours_mem = float(u) + float(s), int(m)
frames = 0
for line in open(os.path.join(work, "ff.progress")):
    if line.startswith("frame="):
        frames = int(line.split("=")[1])
u, s, m = open(os.path.join(work, "ff.time")).read().split()[-3:]
ff_cpu, ff_mem = float(u) + float(s), int(m)
ff_fps = frames / secs
per_frame = ours["capture_median_ms"] + ours["convert_median_ms"] + ours["encode_median_ms"]
print("== %s, %.0f s, moving content" % (size, secs))
print("  ours: capture %.2f ms (p99 %.2f), convert %.2f ms (p99 %.2f), encode %.2f ms (p99 %.2f), per frame %.2f ms"
      % (ours["capture_median_ms"], ours["capture_p99_ms"], ours["convert_median_ms"], ours["convert_p99_ms"],
         ours["encode_median_ms"], ours["encode_p99_ms"], per_frame))
rows = [
    ("frames per second", ours["fps"], ff_fps),
    ("wall ms per frame", 1000.0 / ours["fps"] if ours["fps"] else 0, 1000.0 / ff_fps if ff_fps else 0),
    ("CPU ms per frame", 1000.0 * ours_cpu / max(ours["frames"], 1), 1000.0 * ff_cpu / max(frames, 1)),
    ("CPU seconds", ours_cpu, ff_cpu),
    ("peak memory MiB", ours_mem / 1024.0, ff_mem / 1024.0),
]
print("  %-20s %12s %12s %10s" % ("", "ours", "ffmpeg", "ours/ffmpeg"))
for name, a, b in rows:
    print("  %-20s %12.2f %12.2f %10.2f" % (name, a, b, a / b if b else float("nan")))
PYEOF
    kill "$PAINTER" 2>/dev/null || true; wait "$PAINTER" 2>/dev/null || true; PAINTER=""
    kill "$XPID" 2>/dev/null || true; wait "$XPID" 2>/dev/null || true; XPID=""
    rm -f "$WORK/displayfd"
done
