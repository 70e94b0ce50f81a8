/*
 * Runs helper programs, makes repeatable test data, and talks to servers over raw TCP or through a
 * Python file server kept as a child process. Failures show in the returned values: exit code -1,
 * empty bytes, `closed` left false or port 0, so callers must check them. The hash helper builds
 * on the program runner, and the request log is read with the same reader as other files.
 */
#include "FileTransfer/FileTestTools.h"

#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace filetest {

// A program that does not start, or is killed at the timeout, gives the default result: exit code
// -1 and no output, even if it had printed something.
CommandResult run(const QString& program, const QStringList& args, int timeoutMs)
{
    CommandResult result;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return result;
    // A child that reads standard input now sees its end instead of waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means nothing after a crash, so a crash is given as -1 too.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray patternBytes(int length, int seed)
{
    QByteArray bytes(length, '\0');
    // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes everywhere;
    // seed 0 starts from state 1.
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short cycles.
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that can't be opened looks the same to the caller as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString sha256OfFile(const QString& path)
{
    const auto result = run("sha256sum", {path});
    // sha256sum prints the hash, then blanks and the name, so the part before the first space is
    // the hash; a failed run gives an empty string.
    return QString::fromUtf8(result.out).section(' ', 0, 0);
}

RawExchange rawExchange(const std::string& fromAddress, const std::string& host, uint16_t port,
                        const QByteArray& request)
{
    RawExchange exchange;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return exchange;
    // The port stays 0, so the system picks one and just the source address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &remote.sin_addr);
    // The limit applies to each recv, so a peer that keeps sending small pieces can hold the
    // exchange longer than two seconds.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // bind must come before connect, or the system would choose the source address itself.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return exchange;
    }
    (void)::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) {
            exchange.closed = true;
            break;
        }
        // A receive timeout also lands here, and its errno leaves `closed` false.
        if (got < 0) {
            // A reset after the answer is a close as well (our second request was never read).
            exchange.closed = errno == ECONNRESET;
            break;
        }
        exchange.received.append(buffer, static_cast<qsizetype>(got));
    }
    ::close(fd);
    return exchange;
}

} // namespace filetest

#include <QJsonDocument>
#include <QProcessEnvironment>

namespace filetest {

// Blocks until the child prints its first line, which is read as the port. If it does not start or
// prints no number, the port stays 0.
FileServeProcess::FileServeProcess(const QString& root, const QString& mode, const QString& logPath)
    : process_(std::make_unique<QProcess>()), logPath_(logPath)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", qEnvironmentVariable("VORLIX_SOURCE_DIR") + "/tools");
    // Keeps Python from writing bytecode caches into the source tree.
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    process_->setProcessEnvironment(env);
    // Errors go straight to the test's own output, which leaves standard output for the port line.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start("/usr/bin/python3", {"-m", "receiver_emulator.fileserve", "--root", root, "--mode", mode,
                                         "--log", logPath, "--stall-seconds", "3"});
    if (!process_->waitForStarted(10000))
        return;
    // Data may arrive in pieces, so this waits for a full line; it gives up when the child ends or
    // stays silent for ten seconds.
    while (!process_->canReadLine() && process_->waitForReadyRead(10000)) {
    }
    port_ = QString::fromUtf8(process_->readLine()).trimmed().toInt();
}

FileServeProcess::~FileServeProcess()
{
    // Asks the child to end first and kills it if it is still there after five seconds.
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

QString FileServeProcess::url(const QString& name) const
{
    return QString("http://127.0.0.1:%1/files/%2").arg(port_).arg(name);
}

// Reads the whole log again on each call. A line that is not valid JSON still counts, as an empty
// object.
QList<QJsonObject> FileServeProcess::requests() const
{
    QList<QJsonObject> out;
    for (const QByteArray& line : readFile(logPath_).split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace filetest
