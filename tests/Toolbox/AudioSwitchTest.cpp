#include "Platform/AudioDevices.h"
#include "PythonHelper.h"
#include "Toolbox/AudioOutputSwitch.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A private PulseAudio with the given null sinks; the first one is the default.
class PrivatePulse : public ::testing::Test
{
protected:
    void start(const QStringList& sinks, const QStringList& extraArgs = {})
    {
        ASSERT_TRUE(dir.isValid());
        const QString runtime = dir.filePath("run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        socketPath = dir.filePath("native");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("PULSE_SERVER", "unix:" + socketPath);
        QStringList args{"-n",
                         "--daemonize=no",
                         "--exit-idle-time=-1",
                         "--use-pid-file=no",
                         "--disable-shm=yes",
                         "-L",
                         "module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1"};
        for (const auto& s : sinks)
            args << "-L"
                 << "module-null-sink sink_name=" + s + " sink_properties=device.description=" + s;
        args << extraArgs;
        pulse.setProcessEnvironment(env);
        pulse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pulse.start("pulseaudio", args);
        if (!pulse.waitForStarted(5000))
            GTEST_SKIP() << "pulseaudio cannot start";
        for (int i = 0; i < 100 && !QFile::exists(socketPath); ++i)
            QThread::msleep(50);
        if (!QFile::exists(socketPath))
            GTEST_SKIP() << "pulseaudio did not come up";
        qputenv("PULSE_SERVER", ("unix:" + socketPath).toUtf8());
        if (!sinks.isEmpty())
            pactl({"set-default-sink", sinks.front()});
    }
    void TearDown() override
    {
        qunsetenv("PULSE_SERVER");
        if (pulse.state() != QProcess::NotRunning) {
            pulse.terminate();
            if (!pulse.waitForFinished(3000)) {
                pulse.kill();
                pulse.waitForFinished(2000);
            }
        }
    }
    QString pactl(const QStringList& args) { return tool("pactl", args); }
    QString tool(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString defaultSink() { return pactl({"get-default-sink"}); }

    QTemporaryDir dir;
    QString socketPath;
    QProcessEnvironment env;
    QProcess pulse;
};

} // namespace

TEST_F(PrivatePulse, SwitchToVorlixAudioAndBack)
{
    start({"Speakers", "VorlixAudio"});
    ASSERT_EQ(defaultSink(), "Speakers");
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
    ASSERT_NE(headset, 0u);
    const QString module = pactl({"list", "short", "modules"});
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
    qputenv("PULSE_SERVER", "unix:/nonexistent/vorlix-pulse");
    EXPECT_TRUE(AudioDevices::outputDevices().empty());
    EXPECT_EQ(get_output_device_id(), 0u);
    EXPECT_FALSE(AudioDevices::setDefaultOutputId(1));
    qunsetenv("PULSE_SERVER");
}
