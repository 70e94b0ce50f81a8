/*
 * Downloads a URL into a file and picks up where an earlier attempt stopped. start() derives the
 * resume offset from the local file and the recorded total, onMetaData() decides once from the
 * reply how the file is opened, onReadyRead() appends the pieces, and onFinished() checks the
 * result. Errors are kept in failure_, where fail() lets the first one stand, and abort the reply.
 * The end of a request passes through finish(), which queues the completion callback.
 */
#include "FileTransfer/VXSessionDownloader.h"

#include "FileTransfer/DownloadBookkeeping.h"
#include "Platform/Log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>

namespace {

// Applied to the first URL and to every redirect target, so a redirect cannot lead to another
// scheme such as file or ftp.
bool isFetchableScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

VXSessionDownloader::VXSessionDownloader(const QString& urlString, const QString& contentPath, Begin begin,
                                         Progress progress, Completion completion)
    : urlString_(urlString), contentPath_(contentPath), begin_(std::move(begin)),
      progress_(std::move(progress)), completion_(std::move(completion))
{}

VXSessionDownloader::~VXSessionDownloader()
{
    // The order matters: the callback is dropped and the signals are disconnected before abort(),
    // because abort() emits finished() and would otherwise call back into an object being
    // destroyed.
    completion_ = nullptr;
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

std::unique_ptr<VXSessionDownloader>
VXSessionDownloader::downloadWithURLString(const QString& urlString, const QString& contentPath, Begin begin,
                                           Progress progress, Completion completion)
{
    return std::make_unique<VXSessionDownloader>(urlString, contentPath, std::move(begin),
                                                 std::move(progress), std::move(completion));
}

// With a recorded total of 1000, a local file of 300 bytes resumes at 300 and one of 1200 starts
// again at 0, since it cannot be a part of that download. A file of exactly 1000 gives 1000: the
// request then asks past the end, and the 416 branch of onMetaData() recognises the complete file.
// Without a recorded total nothing ties the file to this URL, so the result is 0.
uint64_t VXSessionDownloader::resumeOffsetFor(uint64_t localLength, std::optional<uint64_t> storedTotal)
{
    if (!storedTotal || localLength == 0 || localLength > *storedTotal)
        return 0;
    return localLength;
}

// "bytes 300-999/1000" gives first 300, last 999 and total 1000; with "*" the total stays empty.
// Positions count from 0, so the last one must be below the total: "bytes 300-1000/1000" is
// rejected. The limit of 19 digits keeps each number within 64 bits.
std::optional<VXSessionDownloader::ContentRange>
VXSessionDownloader::parseContentRange(const QByteArray& value)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d{1,19})-(\\d{1,19})/(\\d{1,19}|\\*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok1 = false, ok2 = false;
    ContentRange range;
    range.first = match.captured(1).toULongLong(&ok1);
    range.last = match.captured(2).toULongLong(&ok2);
    if (!ok1 || !ok2 || range.last < range.first)
        return std::nullopt;
    if (match.captured(3) != "*") {
        bool ok3 = false;
        range.total = match.captured(3).toULongLong(&ok3);
        if (!ok3 || range.last >= *range.total)
            return std::nullopt;
    }
    return range;
}

void VXSessionDownloader::start()
{
    // One request at a time: a call while a reply is pending changes nothing.
    if (reply_)
        return;
    decided_ = false;
    completeAlready_ = false;
    failure_.reset();
    const QFileInfo local(contentPath_);
    const uint64_t localLength = local.exists() && local.isFile() ? static_cast<uint64_t>(local.size()) : 0;
    resumeOffset_ = resumeOffsetFor(localLength, DownloadBookkeeping::storedTotal(urlString_.toStdString()));
    downloadedLength_ = resumeOffset_;

    const QUrl url(urlString_);
    if (!url.isValid() || !isFetchableScheme(url)) {
        VLOG_ERROR("download refused: {} is not an http or https URL", urlString_.toStdString());
        failure_ = Error{kFailed, QStringLiteral("not an http or https URL")};
        // Queued so that the caller never gets the completion from inside start(), just as with a
        // network error.
        QMetaObject::invokeMethod(
            this, [this] { finish(failure_); }, Qt::QueuedConnection);
        return;
    }
    if (!session_)
        session_ = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    // Sent even for a fresh download, as "bytes=0-", so the server may answer 206 or 200; with 300
    // bytes on disk it reads "bytes=300-".
    request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(qulonglong(resumeOffset_)) + "-");
    // The bytes as stored on the server: a compressed reply would not continue a partial file.
    request.setRawHeader("Accept-Encoding", "identity");
    // Under this policy Qt waits for redirectAllowed() before following a redirect, which gives
    // the handler below its chance to check the target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // In milliseconds: a transfer that moves no bytes for 60 seconds is aborted and ends in
    // onFinished() with an error.
    request.setTransferTimeout(60000);
    reply_ = session_->get(request);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (isFetchableScheme(target)) {
            emit reply->redirectAllowed();
            return;
        }
        fail(QStringLiteral("redirect to %1 refused").arg(target.toString()));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &VXSessionDownloader::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &VXSessionDownloader::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &VXSessionDownloader::onFinished);
}

void VXSessionDownloader::cancel()
{
    if (!reply_)
        return;
    // Set before abort(), so that onFinished() reports kCancelled instead of the network error
    // that the abort leaves on the reply.
    failure_ = Error{kCancelled, QStringLiteral("cancelled")};
    reply_->abort();
}

// Only the first reason is kept, as later errors are usually its consequences. The abort makes the
// reply finish, and onFinished() then passes the reason on.
void VXSessionDownloader::fail(const QString& why)
{
    if (failure_)
        return;
    VLOG_ERROR("download of {} stopped: {}", urlString_.toStdString(), why.toStdString());
    failure_ = Error{kFailed, why};
    if (reply_)
        reply_->abort();
}

bool VXSessionDownloader::openOutput(bool truncate)
{
    stream_ = std::make_unique<QFile>(contentPath_);
    const auto mode =
        truncate ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
    if (!stream_->open(mode)) {
        fail(QStringLiteral("cannot open %1: %2").arg(contentPath_, stream_->errorString()));
        stream_.reset();
        return false;
    }
    return true;
}

void VXSessionDownloader::onMetaData()
{
    // Called from the header signal and also from onReadyRead() and onFinished(), so decided_
    // makes sure the file is set up just once per request.
    if (decided_ || failure_ || !reply_)
        return;
    const QVariant statusValue = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    if (status >= 300 && status < 400)
        return; // a redirect: the next reply decides
    decided_ = true;
    const std::string url = urlString_.toStdString();
    const std::optional<uint64_t> stored = DownloadBookkeeping::storedTotal(url);
    std::optional<uint64_t> total = stored;
    bool truncate = false;
    bool ok = false;
    const QByteArray lengthHeader = reply_->rawHeader("Content-Length");
    const std::optional<uint64_t> contentLength =
        lengthHeader.isEmpty() ? std::nullopt
                               : std::optional<uint64_t>(lengthHeader.trimmed().toULongLong(&ok));
    if (status == 206) {
        const auto range = parseContentRange(reply_->rawHeader("Content-Range"));
        // The first byte sent must be the next one the file needs. At offset 300 a reply starting
        // at 0 or 400 would corrupt the file, so it is refused before the file is opened.
        if (!range || range->first != resumeOffset_) {
            fail(QStringLiteral("partial reply does not continue the file at %1").arg(resumeOffset_));
            return;
        }
        if (!total)
            total = range->total;
        // At offset 0 the path may still hold an unrelated or oversized file, which appending
        // would keep in front of the new data.
        truncate = resumeOffset_ == 0;
    } else if (status == 200) {
        // The whole file: it replaces what lies at the path.
        resumeOffset_ = 0;
        downloadedLength_ = 0;
        if (!total && ok)
            total = contentLength;
        truncate = true;
    } else if (status == 416) {
        const QFileInfo local(contentPath_);
        // A 416 counts as success only when the local size equals the recorded total; then the
        // file is left unopened and onFinished() ignores the reply's HTTP error.
        if (stored && local.exists() && static_cast<uint64_t>(local.size()) == *stored && *stored > 0) {
            completeAlready_ = true;
            contentLength_ = *stored;
            totalKnown_ = true;
            if (begin_)
                begin_(contentLength_);
            return;
        }
        fail(QStringLiteral("the server refused the range from %1").arg(resumeOffset_));
        return;
    } else {
        fail(QStringLiteral("the server answered %1").arg(status));
        return;
    }
    totalKnown_ = total.has_value();
    contentLength_ = total.value_or(0);
    // Recorded before any data is written, because a later start() resumes only if it finds a
    // total for this URL.
    if (!stored && total)
        DownloadBookkeeping::storeTotal(url, *total);
    if (totalKnown_ && contentLength_ > resumeOffset_) {
        const QFileInfo target(contentPath_);
        QStorageInfo storage(target.absolutePath());
        // Truncating frees the old file's bytes, so they count as available. With a total of 1000
        // and an old file of 300, 700 free bytes are enough; resuming at 300 also needs just 700,
        // but gets no such credit.
        const uint64_t reusable = truncate && target.exists() ? static_cast<uint64_t>(target.size()) : 0;
        const uint64_t needed = contentLength_ - resumeOffset_;
        if (storage.isValid() && static_cast<uint64_t>(storage.bytesAvailable()) + reusable < needed) {
            fail(QStringLiteral("no free space for %1 bytes in %2").arg(needed).arg(target.absolutePath()));
            return;
        }
    }
    // The callback receives 0 when the total is unknown.
    if (begin_)
        begin_(contentLength_);
    openOutput(truncate);
}

void VXSessionDownloader::onReadyRead()
{
    if (!reply_)
        return;
    if (!decided_)
        onMetaData();
    if (failure_ || !decided_ || completeAlready_ || !stream_) {
        reply_->readAll();
        return;
    }
    const QByteArray piece = reply_->readAll();
    if (piece.isEmpty())
        return;
    const auto length = static_cast<uint64_t>(piece.size());
    // Checked before writing, so the excess never reaches the file: at 900 of 1000 bytes a piece
    // of 100 passes and one of 101 stops the download.
    if (totalKnown_ && downloadedLength_ + length > contentLength_) {
        fail(QStringLiteral("the file grows past its total of %1 bytes").arg(contentLength_));
        return;
    }
    // Flushed after each piece so that the size on disk keeps up with downloadedLength_; the next
    // start() takes its offset from that size.
    if (stream_->write(piece) != piece.size() || !stream_->flush()) {
        fail(QStringLiteral("write error: %1").arg(stream_->errorString()));
        return;
    }
    downloadedLength_ += length;
    tempOneSecondDownloadLength_ += length;
    if (progress_)
        progress_(length, oneSecondDownloadLength_, downloadedLength_);
    const double now = nowSeconds();
    // The rate is the sum of the pieces in the last closed interval of more than one second.
    // lastTimeInterval_ starts at 0, so the first piece closes an interval at once: a first piece
    // of 4096 bytes is reported with rate 0, and the following ones with 4096 until the next
    // interval closes.
    if (now - lastTimeInterval_ > 1.0) {
        oneSecondDownloadLength_ = tempOneSecondDownloadLength_;
        tempOneSecondDownloadLength_ = 0;
        lastTimeInterval_ = now;
    }
}

void VXSessionDownloader::onFinished()
{
    if (!reply_)
        return;
    // Data may still be buffered when the reply finishes; without this step the end of the file
    // would be lost.
    if (!failure_ && reply_->bytesAvailable() > 0)
        onReadyRead();
    // Covers a reply that ends before anything was decided, such as one with an empty body.
    if (!decided_ && !failure_ && reply_->error() == QNetworkReply::NoError)
        onMetaData();
    std::optional<Error> error = failure_;
    if (!error && !completeAlready_ && reply_->error() != QNetworkReply::NoError)
        error = Error{kFailed, reply_->errorString()};
    if (stream_) {
        if (!stream_->flush() && !error)
            error = Error{kFailed, QStringLiteral("write error: %1").arg(stream_->errorString())};
        stream_->close();
        stream_.reset();
    }
    if (!error) {
        // Done only when the file is there with every byte.
        const QFileInfo local(contentPath_);
        // Without a known total the only measure is the count kept here, which began at the resume
        // offset and so covers the whole file.
        const uint64_t expected = totalKnown_ ? contentLength_ : downloadedLength_;
        if (!local.exists())
            error = Error{kFailed, QStringLiteral("the file is gone")};
        else if (static_cast<uint64_t>(local.size()) != expected)
            error = Error{kFailed,
                          QStringLiteral("the file holds %1 of %2 bytes").arg(local.size()).arg(expected)};
        if (error)
            VLOG_ERROR("download of {} ended short: {}", urlString_.toStdString(), error->text.toStdString());
    }
    finish(error);
}

void VXSessionDownloader::finish(std::optional<Error> error)
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->deleteLater();
        reply_ = nullptr;
    }
    stream_.reset();
    // Queued with this object as context: the callback runs from the event loop, and the call is
    // dropped if the downloader is destroyed first.
    if (completion_)
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                if (completion_)
                    completion_(error);
            },
            Qt::QueuedConnection);
}
