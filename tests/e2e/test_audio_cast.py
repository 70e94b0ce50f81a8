# ctest-labels: audio reverse-control
"""Sound and reverse control inside a whole cast (cast_driver): the RTP audio goes to the
port the emulator named in its audio SETUP answer, a pause stops it, and reverse-control
records move the pointer while the cast runs."""

import os
import subprocess
import time

import harness
import sound_checks


def test_cast_sends_sound_to_the_announced_port_until_paused(netns, xserver, pulse, emulator, app_env, artifacts):
    driver = sound_checks.binary("cast_driver")
    # A port other than the module's default: only the SETUP answer can have told the sender.
    emu = emulator("--audio-port", "7123")
    env = dict(os.environ, **app_env, **xserver.env, **pulse.env)
    wav = sound_checks.sine_wav(os.path.join(artifacts, "sine.wav"), 20)
    player = subprocess.Popen(["paplay", "-d", "VorlixAudio", wav], env=env)
    try:
        cast = netns.popen_sender([driver, "--receiver", netns.receiver_ip, "--seconds", "9", "--pause-after", "5"],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Reverse control connects once the video SETUP is answered.
        emu.wait_for(lambda e: e.status()["protocols"]["reverse"]["open"] == 1, timeout=15,
                     what="the reverse-control connection")
        assert emu.protocol("reverse", "send", records=[[8, 2750], [9, 8250]])["ok"]
        harness.wait_until(lambda: sound_checks.pointer(netns, env) == (480, 810), what="pointer at 480,810")
        out, err = cast.communicate(timeout=60)
    finally:
        harness.stop_process(player)
    assert cast.returncode == 0, err
    assert "status 0" in out and "paused" in out

    setup = [r for r in emu.protocol("rtsp", "requests")["requests"] if r["method"] == "SETUP"]
    assert len(setup) == 2
    audio = emu.status()["protocols"]["audio"]
    assert audio["port"] == 7123
    assert audio["peer"].startswith(netns.sender_ip + ":")
    assert audio["first_sequence"] == 0 and audio["sequence_breaks"] == 0
    assert audio["packets"] > 100
    # Nothing during the pause (from 5 s until the stop at 9 s, which lifts the pause before the
    # TEARDOWN): either the sound ended before the pause or it has a gap of the pause's length.
    span = (audio["last_timestamp"] - audio["first_timestamp"]) % (1 << 32)
    assert span < 5000 or audio["longest_gap_ms"] >= 3000, audio

    mkv = os.path.join(artifacts, "received.mkv")
    assert emu.protocol("audio", "save", path=mkv)["ok"]
    stream = sound_checks.ffprobe_audio(mkv)
    assert (stream["codec_name"], stream["profile"], stream["sample_rate"], stream["channels"]) == (
        "aac", "ELD", "44100", 2)
    assert abs(sound_checks.main_frequency(sound_checks.decode_mono(mkv)) - 1000) <= 5
