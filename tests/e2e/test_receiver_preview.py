# ctest-labels: builtin-receiver
"""The built-in receiver across the harness's namespaces: a receiver device mirrors an x264
stream into preview_receiver_driver, which must decode it as ffmpeg does."""

import os
import subprocess

import pytest

import harness

FPS = 30
FRAMES = 36
WIDTH, HEIGHT = 320, 240
DISCARDED = 5  # the decoder drops the first five pictures after each configuration


@pytest.fixture
def driver():
    return harness.built_binary("preview_receiver_driver")


@pytest.fixture
def stream(artifacts):
    path = os.path.join(artifacts, "stream.h264")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=%d" % (WIDTH, HEIGHT, FPS), "-frames:v", str(FRAMES),
                    "-c:v", "libx264", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-x264-params", "aud=1",
                    "-f", "h264", path], check=True)
    return path


def run_preview(netns, driver, stream, out, peer, sender_args=(), before_stream=None):
    proc = netns.popen_sender([driver, "--peer", peer, "--seconds", "8", "--out", out],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    for line in proc.stdout:
        lines.append(line)
        if "preview_receiver_driver ready" in line:
            break
    assert proc.poll() is None, "".join(lines)
    if before_stream:
        before_stream()
    env = dict(os.environ, PYTHONPATH=os.path.join(harness.SOURCE_DIR, "tools"))
    sent = netns.run_receiver([harness.SYSTEM_PYTHON, "-m", "receiver_emulator.preview_sender",
                               "--host", netns.sender_ip, "--stream", stream, "--fps", str(FPS)]
                              + list(sender_args),
                              env=env, timeout=60)
    rest, _ = proc.communicate(timeout=30)
    with open(os.path.join(out, "driver.log"), "w") as f:
        f.write("".join(lines) + rest)
    assert proc.returncode == 0, rest[-3000:]
    assert sent.returncode == 0, sent.stderr
    frames_txt = os.path.join(out, "frames.txt")
    with open(frames_txt) as f:
        frames = [line.split() for line in f if line.strip()]
    return sent.stdout, frames


def test_mirrored_stream_matches_ffmpeg_decoding(netns, driver, stream, artifacts):
    answers = []

    def options():
        # The RTSP-style service on its own port, asked by curl from the receiver device.
        answers.append(netns.run_receiver(["curl", "-s", "-i", "--max-time", "10", "-X", "OPTIONS",
                                           "rtsp://%s:51040/" % netns.sender_ip], timeout=30))

    out = os.path.join(artifacts, "out")
    sent, frames = run_preview(netns, driver, stream, out, netns.receiver_ip, before_stream=options)
    reply = answers[0].stdout
    assert answers[0].returncode == 0, answers[0].stderr
    lines = reply.splitlines()  # text mode: the CRLF line ends are checked by the unit tests
    assert lines[0] == "RTSP/1.0 200 OK", reply
    assert "CSeq: 1" in lines
    assert "Apple-Jack-Status: connected; type=analog" in lines
    assert "Public: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER" in lines
    assert '"frames": %d' % FRAMES in sent, sent
    assert len(frames) == FRAMES - DISCARDED
    assert all(f[1:] == [str(WIDTH), str(HEIGHT)] for f in frames)
    assert [int(f[0]) for f in frames] == list(range(len(frames)))

    # ffmpeg's own decoding of the same stream, from the sixth picture on.
    size = WIDTH * HEIGHT * 4
    reference = subprocess.run(["ffmpeg", "-v", "error", "-i", stream, "-f", "rawvideo", "-pix_fmt", "bgra", "-"],
                               check=True, stdout=subprocess.PIPE).stdout
    assert len(reference) == FRAMES * size
    ours_path = os.path.join(artifacts, "ours.bgra")
    ref_path = os.path.join(artifacts, "reference.bgra")
    with open(ours_path, "wb") as f:
        for index, _, _ in frames:
            with open(os.path.join(out, "%06d.bgra" % int(index)), "rb") as picture:
                data = picture.read()
                assert len(data) == size
                f.write(data)
    with open(ref_path, "wb") as f:
        f.write(reference[DISCARDED * size:])
    stats = os.path.join(artifacts, "psnr.txt")
    raw = ["-f", "rawvideo", "-pix_fmt", "bgra", "-s", "%dx%d" % (WIDTH, HEIGHT)]
    subprocess.run(["ffmpeg", "-v", "error"] + raw + ["-i", ours_path] + raw + ["-i", ref_path,
                    "-lavfi", "psnr=stats_file=%s" % stats, "-f", "null", "-"], check=True)
    with open(stats) as f:
        values = [dict(item.split(":", 1) for item in line.split()) for line in f if line.strip()]
    assert len(values) == FRAMES - DISCARDED
    for n, v in enumerate(values):
        psnr = float("inf") if v["psnr_avg"] == "inf" else float(v["psnr_avg"])
        assert psnr >= 40.0, "picture %d: PSNR %s" % (n + DISCARDED, v["psnr_avg"])


def test_another_chosen_address_decodes_nothing(netns, driver, stream, artifacts):
    # Straight to the mirror stream (the RTSP-style service refuses the same way).
    out = os.path.join(artifacts, "out")
    sent, frames = run_preview(netns, driver, stream, out, "10.77.0.99", ["--no-rtsp"])
    assert frames == []
    with open(os.path.join(out, "driver.log")) as f:
        log = f.read()
    assert "tcpserver refused connection from %s" % netns.receiver_ip in log, log[-2000:]
    assert "<--here receiver a first frame" not in log
