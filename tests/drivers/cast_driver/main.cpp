// cast_driver --receiver IP --seconds N [--source 0|1] [--brand Apple|Intel] [--pause-after S] [--log-folder
// DIR] Runs one cast against the receiver under the current X display, prints every status code as "status
// N", stops the cast (TEARDOWN) after N seconds and exits 0, also when the cast failed.
#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Rtsp/RTSPClient.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <memory>

namespace {

int usage()
{
    // Both command lines print to stderr, so the "status" and "paused" lines on stdout stay free
    // of them.
    std::fprintf(stderr, "usage: cast_driver --receiver IP --seconds N [--source 0|1] [--brand Apple|Intel]"
                         " [--pause-after S] [--log-folder DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString receiver, brand = "Intel", logFolder;
    double seconds = -1;
    double pauseAfter = -1;
    int source = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Empty when the option is the last argument, so a trailing "--seconds" without a number
        // ends in the usage text through the isEmpty check below.
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        bool ok = true;
        if (a == "--receiver")
            receiver = next;
        else if (a == "--seconds")
            seconds = next.toDouble(&ok);
        else if (a == "--source")
            source = next.toInt(&ok);
        else if (a == "--brand")
            brand = next;
        else if (a == "--pause-after")
            pauseAfter = next.toDouble(&ok);
        else if (a == "--log-folder")
            logFolder = next;
        else
            return usage();
        // Text options leave ok true; only a number that does not parse, such as "--seconds abc",
        // clears it.
        if (!ok || next.isEmpty())
            return usage();
        ++i;
    }
    // Seconds starts at -1, so leaving out --seconds is refused here, while an explicit 0 is
    // accepted.
    if (receiver.isEmpty() || seconds < 0 || (source != 0 && source != 1) ||
        (brand != "Apple" && brand != "Intel"))
        return usage();
    if (!logFolder.isEmpty())
        Log::start(logFolder.toStdString());

    // Brand and source reach the cast through VorlixGlobal, not as arguments, so they are set
    // before the client is built and started.
    VorlixGlobal::setMacCpuChipBrand(brand.toStdString());
    VorlixGlobal::setCastSourceType(source);
    Device device;
    device.setMHostIp(receiver.toStdString());

    auto client = std::make_unique<RTSPClient>(device);
    bool ending = false;
    std::unique_ptr<Timer> stopTimer, endTimer, pauseTimer;
    // The first call decides when the loop ends, and later calls leave its timer alone. With
    // --seconds 10, a connection failure at 3 s exits at about 4.5 s, before the stop timer is
    // due.
    auto finish = [&](double after) {
        if (ending)
            return;
        ending = true;
        // Codes that follow a failure (-8 then -1) still get printed.
        endTimer = Timer::scheduled(
            after, false, [&] { QCoreApplication::exit(0); }, Timer::Mode::Common);
    };
    client->setMonitorCallback([&](int code) {
        std::printf("status %d\n", code);
        std::fflush(stdout);
        if (code == MIRROR_SOCKET_CONNECT_FAILED || code == MIRROR_SOCKET_CLOSE_BY_TIMEOUT ||
            code == MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT)
            finish(1.5);
    });
    client->startMrror();
    stopTimer = Timer::scheduled(
        seconds, false,
        [&] {
            // A failure has already scheduled the exit, so the cast is not stopped a second time
            // from here.
            if (ending)
                return;
            client->stopMirror();
            // Two more seconds of event loop let codes that arrive after the stop still be
            // printed.
            finish(2.0);
        },
        Timer::Mode::Common);
    // The default of -1 means no pause. The pause must come due before the exit: with --seconds 5
    // the loop ends at about 7 s, so --pause-after 8 has no effect.
    if (pauseAfter >= 0) {
        pauseTimer = Timer::scheduled(
            pauseAfter, false,
            [&] {
                std::printf("paused\n");
                std::fflush(stdout);
                VorlixGlobal::setIsPauseCast(true);
                client->setMirrorPause(true);
            },
            Timer::Mode::Common);
    }
    const int rc = app.exec();
    // The timer callbacks hold references to the client and to finish, so the timers go before the
    // client does.
    pauseTimer.reset();
    stopTimer.reset();
    endTimer.reset();
    client.reset();
    // Let deferred releases run before the queues go.
    QCoreApplication::processEvents();
    Log::flush();
    return rc;
}
