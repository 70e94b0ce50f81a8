/*
 * Runs the Python receiver emulator as a child process and hands its recordings to the tests.
 * start launches it on a private state directory and polls a status file there until it reports
 * ready, stop ends it, and controlTranscripts reads the recorded files back. The directory lives
 * as long as the object, so transcripts can still be read after stop, until the next start clears
 * them.
 */
#include "EmulatorProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

EmulatorProcess::~EmulatorProcess()
{
    stop();
}

uint16_t EmulatorProcess::freePort(const std::string& address)
{
    // Binding to port 0 lets the kernel choose a port, and getsockname reads it back. The socket
    // is closed before returning so that the caller can bind the port; nothing reserves it in
    // between.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    sin.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    ::close(fd);
    return ntohs(sin.sin_port);
}

bool EmulatorProcess::start(const std::string& bindAddress, uint16_t controlPort, const QStringList& options)
{
    const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR", QStringLiteral(VORLIX_TEST_SOURCE_DIR));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", source + "/tools");
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"-m",
                     "receiver_emulator",
                     "--state-dir",
                     dir_.path(),
                     "--bind",
                     QString::fromStdString(bindAddress),
                     "--only",
                     "control",
                     "--control-port",
                     QString::number(controlPort)};
    args += options;
    QFile::remove(dir_.path() + "/status.json"); // a restart must not read the last run's
    QDir(dir_.path() + "/transcripts").removeRecursively();
    process_.start("python3", args);
    if (!process_.waitForStarted(5000))
        return false;
    // Waits up to 200 times 25 ms, about 5 seconds. A status file that is missing or only half
    // written does not count as ready and is read again on the next turn. After a timeout the
    // child is left for stop or the destructor to end.
    for (int i = 0; i < 200; ++i) {
        QFile status(dir_.path() + "/status.json");
        if (status.open(QIODevice::ReadOnly)) {
            const auto doc = QJsonDocument::fromJson(status.readAll());
            if (doc.object().value("ready").toBool())
                return true;
        }
        if (process_.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(25);
    }
    return false;
}

void EmulatorProcess::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        // The emulator gets 3 seconds to exit by itself before it is killed.
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

std::vector<std::string> EmulatorProcess::controlTranscripts() const
{
    QDir dir(dir_.path() + "/transcripts");
    QStringList files = dir.entryList({"control-*.in"}, QDir::Files);
    // control-<id>.in with a numeric id: order by the id.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        // "control-" is 8 characters and ".in" is 3, so "control-12.in" yields 12. Sorting by name
        // would put 10 before 2.
        const auto id = [](const QString& s) { return s.mid(8, s.size() - 11).toInt(); };
        return id(a) < id(b);
    });
    std::vector<std::string> out;
    for (const auto& name : files) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.push_back(f.readAll().toStdString());
    }
    return out;
}
