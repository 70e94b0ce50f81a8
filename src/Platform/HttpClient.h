#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QFile;

// HTTP requests over Qt Network. Certificate and host-name checks are always on; extra trusted
// CA certificates (PEM) can be named by the user default "VorlixExtraCACertificates" (tests use
// it). Redirects that would go from https to http are refused. All callbacks run on the thread
// that owns the client (the main thread).
class HttpClient : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct JsonReply
    {
        bool ok = false;
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QJsonValue json; // the decoded body; fragments (numbers, strings, literals) included
        QString error;   // the failure's description when !ok
    };
    using JsonHandler = std::function<void(const JsonReply&)>;

    // One download to a file. Decide is asked once the response headers are in, with the
    // suggested file name; it returns the destination path, or an empty text to cancel.
    class Download : public QObject
    {
    public:
        ~Download() override;
        std::function<QString(const QString& suggestedName, const QByteArray& mimeType)> decideDestination;
        std::function<void()> finished;
        std::function<void(const QString& error)> failed; // also after a cancel
        void cancel();
        QString destination() const { return destination_; }
        // Set before the body arrives: a body larger than this (announced or received) cancels
        // the download, and failed reports it. 0: no cap.
        qint64 maxBytes = 0;

    private:
        friend class HttpClient;
        void onMetaData();
        void onReadyRead();
        void onFinished();
        QPointer<QNetworkReply> reply_;
        std::unique_ptr<QFile> file_;
        QString destination_;
        qint64 written_ = 0;
        bool tooLarge_ = false;
        bool decided_ = false;
        bool cancelled_ = false;
        bool done_ = false;
    };

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // POSTs an "application/x-www-form-urlencoded" body; accepts a reply with status 200..299,
    // a media type of application/json, text/html, text/json or text/javascript and a body that
    // decodes as JSON (fragments allowed). Anything else is a failure.
    void postForm(const QUrl& url, const QByteArray& body, const Headers& headers, JsonHandler done);

    // Starts a download; the caller owns the returned object and frees it after the client's
    // last use, never inside one of its callbacks (deleteLater() is fine there).
    // The response body is saved as received (no content decoding).
    Download* download(const QUrl& url);

    // The suggested file name of a response: Content-Disposition's filename, else the URL's last
    // path segment.
    static QString suggestedFileName(const QByteArray& contentDisposition, const QUrl& url);
    // The media types the JSON replies may carry.
    static bool isAcceptedJsonType(const QByteArray& contentType);

private:
    QNetworkAccessManager* manager_;
    void configure(class QNetworkRequest& request) const;
};
