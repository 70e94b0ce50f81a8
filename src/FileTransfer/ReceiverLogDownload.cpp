/*
 * Fetches the receiver's log archive while a progress window floats above the others, then opens
 * the folder that holds it. start() fixes the target path and clears any file already there, and
 * the reply handler saves the data, closes the window and shows the folder. The window and folder
 * steps run whether or not data arrived.
 */
#include "FileTransfer/ReceiverLogDownload.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"
#include "Toolbox/HttpPort.h"
#include "Windows/GetingLogsWindowController.h"
#include "Windows/WindowLevel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace ReceiverLogDownload {

// The stamp has a resolution of one second, so two calls within the same second give the same
// path. It uses hyphens for the time as well, keeping colons out of the file name.
QString archivePath(const QString& folder, const QDateTime& when)
{
    return folder + "/" + QStringLiteral("serverlog-%1.zip").arg(when.toString("yyyy-MM-dd-HH-mm-ss"));
}

void start()
{
    auto* window = GetingLogsWindowController::sharedGetingLogsWindow();
    window->showWindow();
    WindowLevel::setLevel(window, WindowLevel::kFloating);
    window->startAnimation();

    const QString folder = QString::fromStdString(SystemInfo::cacheFolder());
    const QString path = archivePath(folder, QDateTime::currentDateTime());
    if (QFile::exists(path)) {
        QFile old(path);
        if (old.remove())
            VLOG_INFO("old server log {} deleted", path.toStdString());
        else
            VLOG_WARN("old server log {} not deleted: {}", path.toStdString(),
                      old.errorString().toStdString());
    } else {
        VLOG_INFO("no server log at {} yet", path.toStdString());
    }

    // Folder and path are captured by value, so the handler writes to the name chosen at the
    // start, however long the reply takes.
    HttpPort::getServerLog([folder, path](std::optional<QByteArray> data) {
        if (data) {
            // Written whole or not at all: a temporary file renamed into place.
            QSaveFile file(path);
            // A short write never reaches commit(), and the QSaveFile then discards its temporary
            // file. An empty reply still counts as data: 0 bytes written equals size 0, and an
            // empty file is committed.
            const bool written =
                file.open(QIODevice::WriteOnly) && file.write(*data) == data->size() && file.commit();
            if (written)
                VLOG_INFO("server log written to {} ({} bytes)", path.toStdString(), data->size());
            else
                VLOG_ERROR("server log not written to {}: {}", path.toStdString(),
                           file.errorString().toStdString());
        }
        auto* window = GetingLogsWindowController::sharedGetingLogsWindow();
        window->stopAnimation();
        window->close();
        // The test for an empty folder comes first, so no URL is opened for it and only the
        // warning is logged.
        if (folder.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            VLOG_WARN("cannot show the folder {}", folder.toStdString());
    });
}

} // namespace ReceiverLogDownload
