#include "Toolbox/QPHttpManage.h"

#include "Platform/Log.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
} // namespace

QPHttpManage::QPHttpManage() : network_(std::make_unique<QNetworkAccessManager>()) {}

QPHttpManage::~QPHttpManage() = default;

void QPHttpManage::finish(std::optional<QByteArray> data)
{
    Completion cb = std::move(cb_);
    cb_ = nullptr;
    if (cb)
        cb(std::move(data));
    deleteLater();
}

void QPHttpManage::downloadLogFileWithURL(const QString& url, Completion cb)
{
    if (cb)
        cb_ = std::move(cb);
    const double now = nowSeconds();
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
    VLOG_INFO("-----start下载文件");
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        VLOG_INFO("-----finish下载文件");
        auto retry = [this, url] {
            // A short pause keeps a refusing receiver from drawing a storm of attempts.
            QTimer::singleShot(kRetryPauseMs, this, [this, url] { downloadLogFileWithURL(url, nullptr); });
        };
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            VLOG_INFO("---下载文件 error = {} (status {})", reply->errorString().toStdString(), status);
            retry();
            return;
        }
        const QByteArray data = reply->readAll();
        if (data.isEmpty()) {
            VLOG_INFO("---下载文件 data is nill");
            retry();
            return;
        }
        VLOG_INFO("log data length = {}", data.size());
        finish(data);
    });
}
