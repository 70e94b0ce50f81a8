#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_function_cb.h"
#include "Platform/BundleInfo.h"
#include "ShowDevicesView/DiscoveryScreens.h"
#include "ShowDevicesView/ShowDeviceViewController.h"
#include "UpdateMain/UpdaterWiring.h"
#include "Vorlix/AppDelegate.h"
#include "Vorlix/MainWindow.h"
#include "Vorlix/TerminateSignals.h"

#include <QApplication>
#include <QIcon>

// Where the subsystems plug into start-up: each sets its hooks here.
static void wireSubsystems(AppDelegate::Hooks& hooks)
{
    hooks.startReceiver = airplay_receiver_start;
    hooks.restartReceiver = airplay_receiver_restart;
    hooks.stopReceiver = airplay_receiver_stop;
    UpdaterWiring::install(hooks);
    hooks.installScreens = [](MainWindow& window) { installDiscoveryScreens(window); };
    ShowDeviceViewController::setSessionScreenFactory([] { return std::make_unique<ConnectSucceedViewController>(); });
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The images and string tables are compiled into a static library: register them first.
    Q_INIT_RESOURCE(vorlix_resources);
    const BundleInfo bundle = BundleInfo::main();
    QApplication::setApplicationName(QString::fromStdString(bundle.name));
    QApplication::setApplicationVersion(QString::fromStdString(bundle.shortVersion));
    QApplication::setDesktopFileName("vorlix");
    QApplication::setWindowIcon(QIcon(":/images/vorlix.png"));
    // Closing the main window does not quit; the status menu or a second start shows it again.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    TerminateSignals::install();
    wireSubsystems(delegate.hooks());
    QMetaObject::invokeMethod(&delegate, "launch", Qt::QueuedConnection);
    return app.exec();
}
