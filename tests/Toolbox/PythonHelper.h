#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace toolboxtest {

QString projectDir();   // the source tree
QString sourceDir();    // tests/Toolbox in the source tree
QString debianPython(); // /usr/bin/python3

// A Python helper started by the test; its first output line is read as its port.
class PythonServer
{
public:
    PythonServer(const QString& script, const QStringList& args);
    ~PythonServer();
    bool started() const { return port_ > 0 || !firstLine_.isEmpty(); }
    int port() const { return port_; }
    const QString& firstLine() const { return firstLine_; }
    void stop();

private:
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString firstLine_;
};

// Runs a program and gives its standard output (empty on failure).
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr);

} // namespace toolboxtest
