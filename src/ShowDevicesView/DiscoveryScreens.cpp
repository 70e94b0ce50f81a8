/*
 * Builds the two discovery screens and wires them to the main window and the network monitor. The
 * search screen is made first because the list's constructor takes it and already updates its
 * network label.
 */
#include "ShowDevicesView/DiscoveryScreens.h"

#include "Discovery/ConnectScreen.h"
#include "Platform/Log.h"
#include "Platform/WifiState.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "ShowDevicesView/ShowDeviceViewController.h"
#include "Toolbox/VorlixGlobal.h"

#include <QMainWindow>

ShowDeviceViewController* installDiscoveryScreens(QMainWindow& window)
{
    // Both screens live for the run.
    auto* search = new SearchDeviceViewController();
    auto* list = new ShowDeviceViewController(search);
    ConnectScreen::setMainContent(list);
    ConnectScreen::setMainContent(search);
    // Marks the start-up state, which the list ends when it handles a reply.
    VorlixGlobal::setSearchView(search);
    VLOG_INFO("<applicationDidFinishLaunching no ssid> change view");
    (void)window;
    WifiState::shared().startMonitoring([list](const std::string& interfaceName) {
        list->ssidDidChangeForWiFiInterfaceWithName(interfaceName);
    });
    return list;
}
