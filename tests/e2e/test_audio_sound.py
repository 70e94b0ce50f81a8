# ctest-labels: audio
"""The cast's sound: a 1 kHz sine played into "VorlixAudio" on the sender reaches the
receiver emulator as RTP, and the access units decode as AAC-ELD, 44100 Hz, stereo."""

import os
import subprocess

import harness
import sound_checks


def test_sine_played_into_vorlixaudio_arrives_as_aac_eld(netns, xserver, pulse, emulator, app_env, artifacts):
    driver = sound_checks.binary("sound_control_driver")
    emu = emulator()
    port = emu.status()["protocols"]["audio"]["port"]
    env = dict(os.environ, **app_env, **xserver.env, **pulse.env, QT_QPA_PLATFORM="offscreen")
    wav = sound_checks.sine_wav(os.path.join(artifacts, "sine.wav"), 15)
    player = subprocess.Popen(["paplay", "-d", "VorlixAudio", wav], env=env)
    try:
        result = netns.run_sender([driver, "--receiver", netns.receiver_ip, "--seconds", "6", "--audio-port",
                                   str(port), "--no-reverse"], env=env, timeout=60)
    finally:
        harness.stop_process(player)
    assert result.returncode == 0, result.stderr
    assert "audio capturing 1" in result.stdout

    audio = emu.status()["protocols"]["audio"]
    assert audio["peer"].startswith(netns.sender_ip + ":")
    # About 92 a second; an idle null sink may take a second or so to deliver the first block.
    assert audio["packets"] > 250
    assert audio["first_sequence"] == 0
    assert audio["sequence_breaks"] == 0
    assert audio["header_faults"] == 0
    assert audio["payload_types"] == [96]
    assert audio["ssrcs"] == ["01000000"]
    assert 0 < audio["max_access_unit"] <= 2036
    # Time stamps are milliseconds of the sender's clock: 480 samples (10.9 ms) a packet.
    span = (audio["last_timestamp"] - audio["first_timestamp"]) % (1 << 32)
    expected = (audio["packets"] - 1) * 480 * 1000 / 44100
    assert abs(span - expected) < 300, (span, expected)

    mkv = os.path.join(artifacts, "received.mkv")
    assert emu.protocol("audio", "save", path=mkv)["ok"]
    stream = sound_checks.ffprobe_audio(mkv)
    assert stream["codec_name"] == "aac"
    assert stream["profile"] == "ELD"
    assert stream["sample_rate"] == "44100"
    assert stream["channels"] == 2
    samples = sound_checks.decode_mono(mkv)
    assert abs(sound_checks.main_frequency(samples) - 1000) <= 5


def test_without_vorlixaudio_the_cast_goes_on_without_sound(netns, xserver, pulse, emulator, app_env):
    driver = sound_checks.binary("sound_control_driver")
    emu = emulator()
    port = emu.status()["protocols"]["audio"]["port"]
    assert pulse.pactl("unload-module", "module-null-sink").returncode == 0
    env = dict(os.environ, **app_env, **xserver.env, **pulse.env, QT_QPA_PLATFORM="offscreen")
    result = netns.run_sender([driver, "--receiver", netns.receiver_ip, "--seconds", "1", "--audio-port",
                               str(port)], env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "audio capturing 0" in result.stdout
    assert "ERROR:can not find VorlixAdudio device!" in result.stderr
    assert emu.status()["protocols"]["audio"]["packets"] == 0
