#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>

// A Python helper (Debian's python3) from this folder, run for one test on 127.0.0.1.
// It prints "PORT <n>" first and report lines afterwards.
class PythonPeer
{
public:
    PythonPeer(const QString& script, const QStringList& arguments);
    ~PythonPeer();

    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // Runs the main loop until a report line starting with the prefix arrives; returns it (empty on
    // time-out).
    QString waitForLine(const QString& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void writeLine(const QByteArray& line);

private:
    QProcess process_;
    QStringList lines_;
    QByteArray pending_;
    uint16_t port_ = 0;
    void collect();
};
