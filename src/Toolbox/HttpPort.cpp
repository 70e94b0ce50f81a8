/*
 * Fetches the log archive from the chosen receiver. getServerLog takes the receiver's address,
 * builds and escapes the URL, and hands the completion to a new QPHttpManage on the main queue.
 */
#include "Toolbox/HttpPort.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Toolbox/QPHttpManage.h"
#include "Toolbox/VorlixGlobal.h"

#include <QUrl>

QString HttpPort::serverLogUrl(const std::string& host, long port)
{
    // One arg call: a "%2" in the host text must stay text.
    return QStringLiteral("http://%1:%2/remote/logcat?operation=11")
        .arg(QString::fromStdString(host), QString::number(port));
}

void HttpPort::getServerLog(Completion cb)
{
    const auto device = VorlixGlobal::getChoseDevice();
    if (!device) {
        if (cb)
            cb(std::nullopt);
        return;
    }
    const QString url = serverLogUrl(device->mHostIp(), 8000);
    VLOG_INFO("getServerLog   urlStr = {} ", url.toStdString());
    const QString escaped = QString::fromUtf8(QUrl(url).toEncoded());
    DispatchQueue::main().async([escaped, cb = std::move(cb)]() mutable {
        // No one keeps this pointer: the manager deletes itself after calling the completion, so
        // it must not be deleted here.
        auto* manager = new QPHttpManage();
        manager->downloadLogFileWithURL(escaped, std::move(cb));
    });
}
