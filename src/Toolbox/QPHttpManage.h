#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// One log download: attempts repeat, 0.5 s apart, until one delivers a non-empty body with a
// success status, or an attempt would begin more than 10 s after the first. Each attempt has a
// network session of its own and stores the body in a temporary file, read once it is complete.
// Main thread.
class QPHttpManage : public QObject
{
    Q_OBJECT

public:
    // nullopt when the window ran out.
    using Completion = std::function<void(std::optional<QByteArray> data)>;

    QPHttpManage();
    ~QPHttpManage() override;

    // One attempt (the first one also starts the window). The object deletes itself (later)
    // once the completion has been called.
    void downloadLogFileWithURL(const QString& url, Completion cb);

    bool isFirstRequest() const { return isFirstRequest_; }
    double requestStartTime() const { return requestStartTime_; }

    static constexpr double kWindowSeconds = 10.0;
    static constexpr int kRetryPauseMs = 500;
    static constexpr int kRequestTimeoutMs = 10000;

private:
    void finish(std::optional<QByteArray> data);

    bool isFirstRequest_ = true;
    double requestStartTime_ = 0.0;
    Completion cb_;
};
