#include "Platform/AudioDevices.h"
#include "SessionFixture.h"
#include "Toolbox/AudioOutputSwitch.h"
#include "Toolbox/VorlixGlobal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

// A private PulseAudio with null sinks; the first one is the default.
class SessionAudio : public ::testing::Test
{
protected:
    void start(const QStringList& sinks)
    {
        ASSERT_TRUE(dir.isValid());
        const QString runtime = dir.filePath("run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString socketPath = dir.filePath("native");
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
    QString pactl(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("pactl", args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString defaultSink() { return pactl({"get-default-sink"}); }

    QTemporaryDir dir;
    QProcessEnvironment env;
    QProcess pulse;
};

} // namespace

TEST_F(SessionAudio, CastSwitchesToVorlixAudioAndStopRestoresTheOutputOfTheStart)
{
    start({"Speakers", "VorlixAudio", "Headset"});
    SessionFixture f;
    f.screen->startCastOperator();
    EXPECT_EQ(defaultSink(), "VorlixAudio");
    EXPECT_EQ(AudioDevices::nameOfId(f.screen->defaultAudioId()), "Speakers");
    EXPECT_EQ(VorlixGlobal::getDefaultAudioId(), f.screen->defaultAudioId());
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));

    // The user picks another output meanwhile: the stop still restores the one of the start.
    pactl({"set-default-sink", "Headset"});
    f.screen->cast_stopCastOperator();
    EXPECT_EQ(defaultSink(), "Speakers");
}

TEST_F(SessionAudio, DisconnectRestoresTheOutputBeforeTheListReturns)
{
    start({"Speakers", "VorlixAudio"});
    SessionFixture f;
    f.screen->startCastOperator();
    ASSERT_EQ(defaultSink(), "VorlixAudio");
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    QString atList;
    f.list.onDisconnect = [&] { atList = defaultSink(); };
    f.screen->connectSucceed_disconnectButton()->click();
    EXPECT_EQ(f.list.calls, 1);
    EXPECT_EQ(atList, "Speakers");
}

TEST_F(SessionAudio, RecastKeepsTheOutputOfTheFirstStart)
{
    start({"Speakers", "VorlixAudio"});
    SessionFixture f;
    f.screen->startCastOperator();
    ASSERT_EQ(defaultSink(), "VorlixAudio");
    // Each attempt saves the output anew after the previous one restored it.
    f.screen->mirrorStatus(-6);
    EXPECT_EQ(defaultSink(), "VorlixAudio");
    EXPECT_EQ(AudioDevices::nameOfId(f.screen->defaultAudioId()), "Speakers");
    f.screen->mirrorStatus(-1);
    EXPECT_EQ(defaultSink(), "Speakers");
}
