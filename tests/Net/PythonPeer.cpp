/*
 * Starts a python3 script as a child process and talks to it in lines: waitForLine pumps the main
 * loop while collect moves the child's output through pending_ into lines_. The constructor waits
 * for the port line, so port_ stays 0 if the child does not start or report.
 */
#include "PythonPeer.h"

#include "support/MainLoop.h"

#include <QDir>

PythonPeer::PythonPeer(const QString& script, const QStringList& arguments)
{
    const QString folder = QStringLiteral(VORLIX_NET_TEST_DIR);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("/usr/bin/python3", QStringList{QDir(folder).filePath(script)} + arguments);
    if (!process_.waitForStarted(5000))
        return;
    const QString line = waitForLine("PORT ");
    if (!line.isEmpty())
        port_ = static_cast<uint16_t>(line.mid(5).trimmed().toUInt());
}

PythonPeer::~PythonPeer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void PythonPeer::collect()
{
    pending_ += process_.readAllStandardOutput();
    int end;
    // Only text ended by a newline becomes a line; a read that stops at "POR" waits in pending_
    // for the rest.
    while ((end = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
    }
}

QString PythonPeer::waitForLine(const QString& prefix, std::chrono::milliseconds timeout)
{
    QString found;
    testsupport::runMainLoopUntil(
        [&] {
            process_.waitForReadyRead(5);
            collect();
            for (int i = 0; i < lines_.size(); ++i) {
                if (lines_[i].startsWith(prefix)) {
                    // Taken out so that a later wait cannot match it again; lines with other
                    // prefixes stay queued.
                    found = lines_.takeAt(i);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

void PythonPeer::writeLine(const QByteArray& line)
{
    process_.write(line + "\n");
    process_.waitForBytesWritten(1000);
}
