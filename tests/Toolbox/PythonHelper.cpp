/*
 * Locates the source tree and runs helper programs for the tests. PythonServer keeps a script
 * running and takes its first output line as the port, while run() waits for a program to end and
 * returns its output.
 */
#include "PythonHelper.h"

namespace toolboxtest {

QString projectDir()
{
    // The environment wins over the path compiled in, so a built test can use a source tree
    // elsewhere.
    const QString fromEnv = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(VORLIX_TEST_SOURCE_DIR) : fromEnv;
}

QString sourceDir()
{
    return projectDir() + "/tests/Toolbox";
}

QString debianPython()
{
    return QStringLiteral("/usr/bin/python3");
}

PythonServer::PythonServer(const QString& script, const QStringList& args)
    : process_(std::make_unique<QProcess>())
{
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(debianPython(), QStringList{sourceDir() + "/" + script} + args);
    if (!process_->waitForStarted(5000)) {
        qWarning("%s: %s", qPrintable(script), qPrintable(process_->errorString()));
        return;
    }
    // Waits up to about ten seconds, in steps of 100 ms, for a complete line.
    for (int i = 0; i < 100 && !process_->canReadLine(); ++i)
        process_->waitForReadyRead(100);
    firstLine_ = QString::fromUtf8(process_->readLine()).trimmed();
    // Text that is not a number gives port 0, yet started() still holds because the line is not
    // empty.
    port_ = firstLine_.toInt();
    if (firstLine_.isEmpty())
        qWarning("%s did not start: %s", qPrintable(script), process_->readAllStandardError().constData());
}

PythonServer::~PythonServer()
{
    stop();
}

void PythonServer::stop()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    // End of input lets the script finish by itself; after two seconds it is killed.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(2000)) {
        process_->kill();
        process_->waitForFinished(2000);
    }
}

QString run(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000) || !p.waitForFinished(30000)) {
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace toolboxtest
