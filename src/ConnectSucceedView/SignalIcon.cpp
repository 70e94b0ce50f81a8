/*
 * Maps a round-trip time to an icon name and loads the pixmap for a name from the Qt resources.
 */
#include "ConnectSucceedView/SignalIcon.h"

#include <QGuiApplication>
#include <QString>

namespace SignalIcon {

const char* forRoundTrip(std::optional<double> milliseconds)
{
    if (!milliseconds || *milliseconds > 100.0)
        return kRed;
    if (*milliseconds < 50.0)
        return kGreen;
    return kYellow;
}

QPixmap image(const char* name)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    if (ratio > 1.0) {
        QPixmap large(QStringLiteral(":/images/%1@2x.png").arg(name));
        if (!large.isNull()) {
            // Marks the pixmap as double density, so a 40-pixel image is drawn 20 units wide. If
            // no @2x file loads, the plain image below is used.
            large.setDevicePixelRatio(2.0);
            return large;
        }
    }
    return QPixmap(QStringLiteral(":/images/%1.png").arg(name));
}

} // namespace SignalIcon
