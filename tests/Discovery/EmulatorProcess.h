#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

// The receiver emulator on a loopback address, for tests of the connect flow.
class EmulatorProcess
{
public:
    EmulatorProcess() = default;
    ~EmulatorProcess();
    // Starts with the options (on the bind address, control port given); waits until ready.
    bool start(const std::string& bindAddress, uint16_t controlPort, const QStringList& options);
    void stop();
    // Every byte each control connection received, in connection order.
    std::vector<std::string> controlTranscripts() const;
    std::string stateDir() const { return dir_.path().toStdString(); }

    static uint16_t freePort(const std::string& address);

private:
    QTemporaryDir dir_;
    QProcess process_;
};
