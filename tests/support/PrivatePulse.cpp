/*
 * Gives a test its own PulseAudio daemon, with socket, home and config inside a temporary folder.
 * start() builds the environment, launches the daemon and, once its socket exists, points this
 * process at it; tool() runs clients with that same environment, so start() has to come first.
 * TearDown() undoes the variable and ends the daemon.
 */
#include "PrivatePulse.h"

#include <QDir>
#include <QFile>
#include <QThread>

namespace testsupport {

void PrivatePulse::start(const QStringList& sinks, const QStringList& extraArgs)
{
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath("run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    socketPath = dir.filePath("native");
    env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("PULSE_SERVER", "unix:" + socketPath);
    // "-n" skips the default startup script, so the daemon loads just the modules named here, and
    // the idle time of -1 keeps it running without clients.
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
    // GTEST_SKIP returns from start() only; a test body that goes on afterwards has to check for
    // the skip itself.
    if (!pulse.waitForStarted(5000))
        GTEST_SKIP() << "pulseaudio cannot start";
    // The socket's appearance is the sign of readiness, awaited for up to 100 x 50 ms, or 5
    // seconds.
    for (int i = 0; i < 100 && !QFile::exists(socketPath); ++i)
        QThread::msleep(50);
    if (!QFile::exists(socketPath))
        GTEST_SKIP() << "pulseaudio did not come up";
    qputenv("PULSE_SERVER", ("unix:" + socketPath).toUtf8());
    if (!sinks.isEmpty())
        pactl({"set-default-sink", sinks.front()});
}

void PrivatePulse::TearDown()
{
    qunsetenv("PULSE_SERVER");
    // Also reached after a skipped start, when there may be no daemon to stop. A running one gets
    // 3 seconds to end on its own before it is killed.
    if (pulse.state() != QProcess::NotRunning) {
        pulse.terminate();
        if (!pulse.waitForFinished(3000)) {
            pulse.kill();
            pulse.waitForFinished(2000);
        }
    }
}

QString PrivatePulse::tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace testsupport
