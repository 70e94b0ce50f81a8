/*
 * Downloads one log, trying again until a body arrives or the time window closes.
 * downloadLogFileWithURL makes one attempt, and a failed attempt schedules the same function again
 * by timer; success and timeout both end in finish. The start time and the completion are kept
 * across attempts, so one object serves one download, and it must be created with new because it
 * deletes itself.
 */
#include "Toolbox/QPHttpManage.h"

#include "Platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

namespace {
double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
} // namespace

QPHttpManage::QPHttpManage() = default;

QPHttpManage::~QPHttpManage() = default;

void QPHttpManage::finish(std::optional<QByteArray> data)
{
    // Taken out of the member first, so the completion runs only once even if finish is entered
    // again.
    Completion cb = std::move(cb_);
    cb_ = nullptr;
    if (cb)
        cb(std::move(data));
    deleteLater();
}

void QPHttpManage::downloadLogFileWithURL(const QString& url, Completion cb)
{
    // Retries pass nullptr, which leaves the first completion in place.
    if (cb)
        cb_ = std::move(cb);
    const double now = nowSeconds();
    // The window is checked only when an attempt begins: one that starts 9.8 s after the first may
    // still run past 10 s, but no further one follows it.
    if (isFirstRequest_) {
        isFirstRequest_ = false;
        requestStartTime_ = now;
    } else if (now - requestStartTime_ > kWindowSeconds) {
        VLOG_INFO("---下载文件超时");
        finish(std::nullopt);
        return;
    }

    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(kRequestTimeoutMs);
    // A session of its own for every attempt, gone with it.
    auto* session = new QNetworkAccessManager(this);
    auto* file = new QTemporaryFile(QDir::tempPath() + "/VorlixServerLog-XXXXXX", session);
    if (!file->open()) {
        VLOG_INFO("---下载文件 error = cannot make a temporary file: {}", file->errorString().toStdString());
        session->deleteLater();
        QTimer::singleShot(kRetryPauseMs, this, [this, url] { downloadLogFileWithURL(url, nullptr); });
        return;
    }
    VLOG_INFO("-----start下载文件");
    QNetworkReply* reply = session->get(request);
    connect(reply, &QNetworkReply::readyRead, file, [reply, file] { file->write(reply->readAll()); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, session, file] {
        file->write(reply->readAll());
        // deleteLater waits for the event loop, so the reply and the file stay usable in the rest
        // of this function.
        reply->deleteLater();
        session->deleteLater(); // and the temporary file with it
        VLOG_INFO("-----finish下载文件");
        auto retry = [this, url] {
            // A short pause keeps a refusing receiver from drawing a storm of attempts.
            QTimer::singleShot(kRetryPauseMs, this, [this, url] { downloadLogFileWithURL(url, nullptr); });
        };
        // Without an HTTP answer the attribute is empty and gives 0, which counts as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            VLOG_INFO("---下载文件 error = {} (status {})", reply->errorString().toStdString(), status);
            retry();
            return;
        }
        VLOG_INFO("location = {}", file->fileName().toStdString());
        QByteArray data;
        // Writing leaves the position at the end of the file, so it goes back to the start before
        // reading.
        if (file->flush() && file->seek(0))
            data = file->readAll();
        if (data.isEmpty()) {
            VLOG_INFO("---下载文件 data is nill");
            retry();
            return;
        }
        VLOG_INFO("log data length = {}", data.size());
        finish(data);
    });
}
