#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

// One HTTP download into a local file that continues a partial file of the same URL by asking
// only for the missing bytes. The reply decides what is written: 206 from the local length
// appends, 200 rewrites from the start, 416 on a complete file is done; anything else fails and
// leaves the file as it was. Only http and https are fetched, redirects included.
// Main thread: every callback runs there.
class VXSessionDownloader : public QObject
{
    Q_OBJECT
public:
    struct Error
    {
        int code = 0; // kCancelled when cancelled, else kFailed
        QString text;
    };
    static constexpr int kCancelled = -999;
    static constexpr int kFailed = -1;

    using Begin = std::function<void(uint64_t totalLength)>;
    // (bytes of this piece, bytes per second, bytes in the file)
    using Progress = std::function<void(uint64_t piece, uint64_t perSecond, uint64_t inFile)>;
    using Completion = std::function<void(const std::optional<Error>& error)>;

    VXSessionDownloader(const QString& urlString, const QString& contentPath, Begin begin, Progress progress,
                        Completion completion);
    ~VXSessionDownloader() override;
    static std::unique_ptr<VXSessionDownloader> downloadWithURLString(const QString& urlString,
                                                                      const QString& contentPath, Begin begin,
                                                                      Progress progress,
                                                                      Completion completion);

    void start();
    void cancel();

    QString urlString() const { return urlString_; }
    QString contentPath() const { return contentPath_; }
    uint64_t contentLength() const { return contentLength_; }
    uint64_t downloadedLength() const { return downloadedLength_; }
    bool isRunning() const { return reply_ != nullptr; }

    // The stored partial at the path is continued only when it is shorter than the total this
    // URL was recorded with; otherwise the download starts from 0.
    static uint64_t resumeOffsetFor(uint64_t localLength, std::optional<uint64_t> storedTotal);
    // "bytes a-b/total": the first byte and the total (nullopt total for "*").
    struct ContentRange
    {
        uint64_t first = 0;
        uint64_t last = 0;
        std::optional<uint64_t> total;
    };
    static std::optional<ContentRange> parseContentRange(const QByteArray& value);

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(const QString& why);
    void finish(std::optional<Error> error);
    bool openOutput(bool truncate);

    QString urlString_;
    QString contentPath_;
    Begin begin_;
    Progress progress_;
    Completion completion_;

    uint64_t contentLength_ = 0;
    bool totalKnown_ = false;
    uint64_t downloadedLength_ = 0;
    uint64_t resumeOffset_ = 0;
    double lastTimeInterval_ = 0;
    uint64_t tempOneSecondDownloadLength_ = 0;
    uint64_t oneSecondDownloadLength_ = 0;

    bool decided_ = false;
    bool completeAlready_ = false;
    std::optional<Error> failure_;
    std::unique_ptr<QNetworkAccessManager> session_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QFile> stream_;
};
