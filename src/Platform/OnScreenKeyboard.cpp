#include "Platform/OnScreenKeyboard.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

OnScreenKeyboard& OnScreenKeyboard::shared()
{
    // Lives until exit; the child goes with it (QProcess ends what it started).
    static OnScreenKeyboard keyboard(QStringLiteral("onboard"));
    return keyboard;
}

OnScreenKeyboard::OnScreenKeyboard(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments))
{}

OnScreenKeyboard::~OnScreenKeyboard()
{
    stop();
}

bool OnScreenKeyboard::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 OnScreenKeyboard::processId() const
{
    return isRunning() ? process_->processId() : 0;
}

OnScreenKeyboard::Result OnScreenKeyboard::toggle()
{
    if (isRunning()) {
        stop();
        return Result::Stopped;
    }
    const QString path =
        QFileInfo(program_).isAbsolute() ? program_ : QStandardPaths::findExecutable(program_);
    if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
        // Asked for again and again by the receiver: say it once.
        if (!reportedMissing_)
            VLOG_WARN("no on-screen keyboard: {} is not installed", program_.toStdString());
        reportedMissing_ = true;
        return Result::NotInstalled;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProgram(path);
    process_->setArguments(arguments_);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->start(QIODevice::ReadOnly);
    if (!process_->waitForStarted(3000)) {
        VLOG_ERROR("on-screen keyboard {} did not start: {}", path.toStdString(),
                   process_->errorString().toStdString());
        process_.reset();
        return Result::FailedToStart;
    }
    VLOG_INFO("on-screen keyboard started, pid {}", process_->processId());
    return Result::Started;
}

void OnScreenKeyboard::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        VLOG_INFO("on-screen keyboard stopped, pid {}", process_->processId());
        process_->terminate();
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }
    process_.reset();
}
