/*
 * Exercises the output-switch functions against a private PulseAudio server with null sinks. Tests
 * on the fixture start the server with named sinks, act through the functions or the packaging
 * files, then read the outcome back with defaultSink(), pactl or the device list. Id 0 means no
 * device, both as a lookup result and as an argument that changes nothing. The last test needs no
 * server and points the client at a socket that does not exist.
 */
#include "Platform/AudioDevices.h"
#include "PythonHelper.h"
#include "Toolbox/AudioOutputSwitch.h"
#include "support/PrivatePulse.h"

#include <gtest/gtest.h>

namespace {

// A private PulseAudio with the given null sinks; the first one is the default.
class PrivatePulse : public testsupport::PrivatePulse
{
};

} // namespace

TEST_F(PrivatePulse, SwitchToVorlixAudioAndBack)
{
    start({"Speakers", "VorlixAudio"});
    ASSERT_EQ(defaultSink(), "Speakers");
    // Taken before the switch, because this id is the only way back to Speakers further down.
    const uint32_t saved = get_output_device_id();
    ASSERT_NE(saved, 0u);
    EXPECT_EQ(AudioDevices::nameOfId(saved), "Speakers");
    EXPECT_NE(audio_device_id_by_name("VorlixAudio"), 0u);
    EXPECT_EQ(audio_device_id_by_name("Nothing"), 0u);

    set_output_device_by_name("VorlixAudio");
    EXPECT_EQ(defaultSink(), "VorlixAudio");
    set_output_device_id(saved);
    EXPECT_EQ(defaultSink(), "Speakers");
    set_output_device_id(get_output_device_id()); // the same again: unchanged
    EXPECT_EQ(defaultSink(), "Speakers");
}

TEST_F(PrivatePulse, NoVorlixAudioLeavesTheDefaultAlone)
{
    start({"Speakers", "Headset"});
    ASSERT_EQ(defaultSink(), "Speakers");
    set_output_device_by_name("VorlixAudio");
    EXPECT_EQ(defaultSink(), "Speakers");
    set_output_device_id(0);
    EXPECT_EQ(defaultSink(), "Speakers");

    // A saved device that has gone since is skipped.
    const uint32_t headset = audio_device_id_by_name("Headset");
    // The id must be read while the sink is still loaded; afterwards no lookup by name could
    // supply it.
    ASSERT_NE(headset, 0u);
    const QString module = pactl({"list", "short", "modules"});
    // Short listings are tab-separated with the module index first, so field 0 is what
    // unload-module takes.
    for (const auto& line : module.split('\n'))
        if (line.contains("sink_name=Headset"))
            pactl({"unload-module", line.section('\t', 0, 0)});
    ASSERT_EQ(AudioDevices::nameOfId(headset), "");
    set_output_device_id(headset);
    EXPECT_EQ(defaultSink(), "Speakers");
}

TEST_F(PrivatePulse, PackagingScriptCreatesTheSink)
{
    start({"Speakers"});
    const QString script = toolboxtest::projectDir() + "/packaging/audio/vorlix-audio-sink.sh";
    EXPECT_EQ(tool(script, {"status"}), "absent");
    tool(script, {"install"});
    tool(script, {"install"}); // a second run changes nothing
    EXPECT_EQ(tool(script, {"status"}), "present");
    // Counted instead of looked up by name, since a lookup would also succeed with two sinks of
    // that name.
    int count = 0;
    for (const auto& d : AudioDevices::outputDevices())
        count += d.name == "VorlixAudio";
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(pactl({"list", "short", "sources"}).contains("VorlixAudio.monitor"));
    tool(script, {"remove"});
    EXPECT_EQ(audio_device_id_by_name("VorlixAudio"), 0u);
}

TEST_F(PrivatePulse, PackagingConfigFileCreatesTheSink)
{
    // What a sound server started with the shipped configuration file offers.
    start({"Speakers"}, {"-F", toolboxtest::projectDir() + "/packaging/audio/pulse/vorlix-audio.pa"});
    EXPECT_EQ(defaultSink(), "Speakers");
    EXPECT_NE(audio_device_id_by_name("VorlixAudio"), 0u);
    EXPECT_TRUE(pactl({"list", "short", "sinks"}).contains("VorlixAudio"));
    EXPECT_TRUE(pactl({"list", "short", "sources"}).contains("VorlixAudio.monitor"));
}

TEST(AudioDevicesNoServer, NothingReachableMeansNone)
{
    // The variable applies to the whole process. The checks are EXPECT, not ASSERT, so a failure
    // still reaches the qunsetenv below.
    qputenv("PULSE_SERVER", "unix:/nonexistent/vorlix-pulse");
    EXPECT_TRUE(AudioDevices::outputDevices().empty());
    EXPECT_EQ(get_output_device_id(), 0u);
    EXPECT_FALSE(AudioDevices::setDefaultOutputId(1));
    qunsetenv("PULSE_SERVER");
}
