// Prints what the toolbox sees of this machine's network, for the end-to-end tests that run it
// inside a network namespace: "wifi <0|1> <name> <interface>", "ip <address|->", "mac <mac|->".
#include "Platform/WifiState.h"
#include "Toolbox/VorlixGlobal.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto status = WifiState::shared().current();
    std::printf("wifi %d %s %s\n", status.connected ? 1 : 0, status.name.empty() ? "-" : status.name.c_str(),
                status.interfaceName.empty() ? "-" : status.interfaceName.c_str());
    std::printf("nm %d\n", status.fromNetworkManager ? 1 : 0);
    std::printf("ssid %s\n",
                VorlixGlobal::getCurrentSSID().empty() ? "-" : VorlixGlobal::getCurrentSSID().c_str());
    const auto ip = VorlixGlobal::getMineIPAddress();
    std::printf("ip %s\n", ip ? ip->c_str() : "-");
    const std::string mac = VorlixGlobal::getMineMacAddress();
    std::printf("mac %s\n", mac.empty() ? "-" : mac.c_str());
    return 0;
}
