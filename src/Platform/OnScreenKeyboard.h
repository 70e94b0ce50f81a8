#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

// The on-screen keyboard the receiver can ask for: a program of its own (onboard) that we
// start with a fixed argument list, no shell, and stop again. Only the child we started is
// ever terminated; a keyboard the user opened by other means is left alone. Main thread only.
class OnScreenKeyboard
{
public:
    // The process-wide one, running onboard found on PATH.
    static OnScreenKeyboard& shared();

    // program: a name looked up on PATH, or an absolute path.
    explicit OnScreenKeyboard(QString program, QStringList arguments = {});
    ~OnScreenKeyboard();
    OnScreenKeyboard(const OnScreenKeyboard&) = delete;
    OnScreenKeyboard& operator=(const OnScreenKeyboard&) = delete;

    enum class Result
    {
        Started,
        Stopped,
        NotInstalled,
        FailedToStart
    };
    // Starts our keyboard when it does not run, else stops it.
    Result toggle();
    bool isRunning();
    // Our child's process id; 0 when none runs.
    qint64 processId();

private:
    void stop();

    QString program_;
    QStringList arguments_;
    pid_t pid_ = -1; // our child, until it has been reaped
    bool reportedMissing_ = false;
};
