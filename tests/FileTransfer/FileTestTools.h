#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

namespace filetest {

struct CommandResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program (argv form) to its end and gives its outputs.
CommandResult run(const QString& program, const QStringList& args, int timeoutMs = 60000);

// Deterministic bytes of the given length.
QByteArray patternBytes(int length, int seed = 7);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
QString sha256OfFile(const QString& path); // by sha256sum

// Sends the raw bytes from `fromAddress` to 127.0.0.1-style host:port and reads until the peer
// closes (or 2 s of silence, which leaves `closed` false).
struct RawExchange
{
    QByteArray received;
    bool closed = false;
};
RawExchange rawExchange(const std::string& fromAddress, const std::string& host, uint16_t port,
                        const QByteArray& request);

} // namespace filetest

namespace filetest {

// The emulator's file server run alone (tools/receiver_emulator/fileserve.py) on 127.0.0.1.
class FileServeProcess
{
public:
    FileServeProcess(const QString& root, const QString& mode, const QString& logPath);
    ~FileServeProcess();
    int port() const { return port_; }
    QString url(const QString& name) const;
    // The requests it recorded so far (one JSON object per line of the log).
    QList<QJsonObject> requests() const;

private:
    std::unique_ptr<QProcess> process_;
    QString logPath_;
    int port_ = 0;
};

} // namespace filetest
