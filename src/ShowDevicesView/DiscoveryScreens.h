#pragma once

class QMainWindow;
class ShowDeviceViewController;

// Start-up of the discovery screens: the device list and the search screen are made and put
// in the main window, the search screen left showing, and network changes reach the list.
ShowDeviceViewController* installDiscoveryScreens(QMainWindow& window);
