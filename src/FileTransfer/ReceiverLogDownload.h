#pragma once

#include <QDateTime>
#include <QString>

// The receiver's log archive, fetched from its port 8000 into the application's cache folder as
// "serverlog-<yyyy-MM-dd-HH-mm-ss>.zip" while the log-download window shows; the folder is
// shown afterwards in either case. Main thread.
namespace ReceiverLogDownload {

QString archivePath(const QString& folder, const QDateTime& when);
// The settings pop-up's log item on the session screen and the cast panel.
void start();

} // namespace ReceiverLogDownload
