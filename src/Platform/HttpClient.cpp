/*
 * Sends form posts that expect JSON back and streams downloads into files, both with the request
 * settings from configure(). postForm() judges the whole reply once it has finished and reports
 * through a single callback. A download is driven by its reply's signals: onMetaData() settles the
 * destination, onReadyRead() writes the chunks, and onFinished() reports the outcome. The flags
 * decided_, cancelled_ and done_ hold these steps together, because cancel() may run in the middle
 * of them. The caller sets the handlers and the size cap on the returned object before the event
 * loop delivers those signals.
 */
#include "Platform/HttpClient.h"

#include "Platform/JsonText.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

constexpr int kTimeoutMs = 60000;

QByteArray mediaType(const QByteArray& contentType)
{
    // "Text/HTML; charset=utf-8" becomes "text/html", so parameters and letter case do not affect
    // the comparison.
    const int semi = contentType.indexOf(';');
    return (semi >= 0 ? contentType.left(semi) : contentType).trimmed().toLower();
}

} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this))
{
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::configure(QNetworkRequest& request) const
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Limits silence rather than total time: Qt aborts the transfer when no data moves for this
    // long.
    request.setTransferTimeout(kTimeoutMs);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Looked up for each request, so a changed setting applies from the next one. The certificates
    // are added to the default authorities; if none can be read, the request goes on with the
    // defaults alone.
    const auto extra = UserDefaults::standard().string("VorlixExtraCACertificates");
    if (extra && !extra->empty()) {
        const auto certs = QSslCertificate::fromPath(QString::fromStdString(*extra), QSsl::Pem);
        if (certs.isEmpty())
            VLOG_WARN("no CA certificate could be read from {}", *extra);
        else
            ssl.addCaCertificates(certs);
    }
    request.setSslConfiguration(ssl);
}

bool HttpClient::isAcceptedJsonType(const QByteArray& contentType)
{
    const QByteArray t = mediaType(contentType);
    return t == "application/json" || t == "text/html" || t == "text/json" || t == "text/javascript";
}

void HttpClient::postForm(const QUrl& url, const QByteArray& body, const Headers& headers, JsonHandler done)
{
    QNetworkRequest request(url);
    configure(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Set after the content type, so a Content-Type among the caller's headers replaces the form
    // type.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = manager_->post(request, body);
    // With the client as context, the connection ends with it: a client destroyed before the reply
    // finishes never calls done.
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        JsonReply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        r.body = reply->readAll();
        // Network errors come first, and Qt counts HTTP codes such as 404 among them. Status, type
        // and body are already filled in, so the handler can inspect them after a failure too.
        if (reply->error() != QNetworkReply::NoError) {
            r.error = reply->errorString();
        } else if (r.status < 200 || r.status > 299) {
            r.error = QStringLiteral("Request failed: unacceptable status code (%1)").arg(r.status);
        } else if (!isAcceptedJsonType(r.contentType)) {
            r.error = QStringLiteral("Request failed: unacceptable content-type: %1")
                          .arg(QString::fromLatin1(mediaType(r.contentType)));
        } else {
            QString why;
            if (decodeJson(r.body, r.json, why))
                r.ok = true;
            else
                r.error =
                    QStringLiteral("The data couldn't be read because it isn't in the correct format: %1")
                        .arg(why);
        }
        done(r);
    });
}

QString HttpClient::suggestedFileName(const QByteArray& contentDisposition, const QUrl& url)
{
    const QByteArray cd = contentDisposition;
    // Searched in a lower-case copy but cut from the original, which keeps the name's own letter
    // case; the offset 9 is the length of "filename=".
    const int at = cd.toLower().indexOf("filename=");
    if (at >= 0) {
        QByteArray v = cd.mid(at + 9).trimmed();
        if (v.startsWith('"')) {
            // A missing closing quote takes the rest of the header. An empty pair of quotes yields
            // nothing, and the URL's name is used instead.
            const int endq = v.indexOf('"', 1);
            v = endq > 0 ? v.mid(1, endq - 1) : v.mid(1);
        } else {
            const int semi = v.indexOf(';');
            if (semi >= 0)
                v = v.left(semi);
            v = v.trimmed();
        }
        if (!v.isEmpty())
            return QString::fromUtf8(v);
    }
    return url.fileName(QUrl::FullyDecoded);
}

HttpClient::Download* HttpClient::download(const QUrl& url)
{
    QNetworkRequest request(url);
    configure(request);
    // Saved as received: no transparent decoding of gzip or other encodings.
    request.setRawHeader("Accept-Encoding", "identity");
    auto* d = new Download;
    d->reply_ = manager_->get(request);
    connect(d->reply_, &QNetworkReply::metaDataChanged, d, [d] { d->onMetaData(); });
    connect(d->reply_, &QNetworkReply::readyRead, d, [d] { d->onReadyRead(); });
    connect(d->reply_, &QNetworkReply::finished, d, [d] { d->onFinished(); });
    return d;
}

HttpClient::Download::~Download()
{
    if (reply_) {
        // abort() emits finished at once, so the signals are disconnected first; otherwise
        // onFinished() would run on an object being destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void HttpClient::Download::cancel()
{
    if (done_)
        return;
    // Must be set before abort(), which runs onFinished() inside this call; the failed handler can
    // therefore be called before cancel() returns.
    cancelled_ = true;
    if (reply_)
        reply_->abort();
}

void HttpClient::Download::onMetaData()
{
    if (decided_ || cancelled_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Redirects and other non-2xx responses leave decided_ false, so no file is opened for their
    // bodies and a later response can still be decided on.
    if (reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid() || status < 200 ||
        status > 299)
        return;
    decided_ = true;
    // Without a Content-Length this is 0 and passes; onReadyRead() then enforces the cap on the
    // bytes received.
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (maxBytes > 0 && announced > maxBytes) {
        tooLarge_ = true;
        cancel();
        return;
    }
    const QString suggested = suggestedFileName(reply_->rawHeader("Content-Disposition"), reply_->url());
    const QByteArray mime = reply_->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    destination_ = decideDestination ? decideDestination(suggested, mime) : QString();
    // The handler may itself have called cancel(), so the flag is tested along with the empty
    // path. A download without a handler is cancelled as well.
    if (cancelled_ || destination_.isEmpty()) {
        cancel();
        return;
    }
    file_ = std::make_unique<QFile>(destination_);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        VLOG_ERROR("cannot write the download to {}: {}", destination_.toStdString(),
                   file_->errorString().toStdString());
        file_.reset();
        cancel();
    }
}

void HttpClient::Download::onReadyRead()
{
    if (!decided_)
        onMetaData();
    const QByteArray chunk = reply_->readAll();
    if (cancelled_ || !file_)
        return;
    // Counted before writing, so the file never grows past the cap: with a cap of 100 and 90 bytes
    // written, a chunk of 20 makes 110 and cancels, leaving 90 in the file.
    written_ += chunk.size();
    if (maxBytes > 0 && written_ > maxBytes) {
        tooLarge_ = true;
        cancel();
        return;
    }
    if (file_->write(chunk) != chunk.size()) {
        VLOG_ERROR("cannot write the download to {}: {}", destination_.toStdString(),
                   file_->errorString().toStdString());
        cancel();
    }
}

void HttpClient::Download::onFinished()
{
    if (done_)
        return;
    // Takes up bytes still buffered, and creates the file for an empty body, for which no
    // readyRead arrives. It may also cancel, so the outcome is worked out only afterwards.
    if (!cancelled_ && reply_->error() == QNetworkReply::NoError)
        onReadyRead();
    // Set before the handlers run, which makes a cancel() from inside them do nothing. The reply
    // is still emitting its signal and is read below, hence deleteLater().
    done_ = true;
    reply_->deleteLater();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok =
        !cancelled_ && reply_->error() == QNetworkReply::NoError && file_ && status >= 200 && status <= 299;
    if (file_) {
        // Buffered data may reach the disk only here, so a late write error still turns success
        // into failure.
        if (!file_->flush())
            ok = false;
        file_->close();
    }
    if (ok) {
        if (finished)
            finished();
    } else {
        // The cap is tested first because exceeding it also sets cancelled_.
        QString why = tooLarge_    ? QStringLiteral("larger than %1 bytes").arg(maxBytes)
                      : cancelled_ ? QStringLiteral("cancelled")
                                   : reply_->errorString();
        if (!cancelled_ && reply_->error() == QNetworkReply::NoError)
            why = QStringLiteral("unacceptable status code (%1)").arg(status);
        if (failed)
            failed(why);
    }
}
