#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace testsupport {

// A private PulseAudio with the given null sinks; the first one is the default.
// This process reaches it through PULSE_SERVER until the test ends.
class PrivatePulse : public ::testing::Test
{
protected:
    void start(const QStringList& sinks, const QStringList& extraArgs = {});
    void TearDown() override;
    QString pactl(const QStringList& args) { return tool("pactl", args); }
    // Runs a program against this server and returns its trimmed standard output.
    QString tool(const QString& program, const QStringList& args);
    QString defaultSink() { return pactl({"get-default-sink"}); }

    QTemporaryDir dir;
    QString socketPath;
    QProcessEnvironment env;
    QProcess pulse;
};

} // namespace testsupport
