// discovery_driver [--seconds N] [--stop-after S] [--starts K] [--second-manager] [--log DIR]
// Runs receiver discovery for N seconds (default 9) and prints one line per reply:
//   reply manager=<default|second> name=<hex of the name> address=A port=P features=F fps=R
// and one line per manager at start:
//   bound manager=<default|second> port=P discovery-port=<1|0>
// --starts K calls StartSearch K times on the searching manager; --stop-after S calls StopSearch
// after S seconds ("stopped manager=..." is printed). --second-manager keeps the shared manager
// idle (it holds 48689) and searches with a second one, as the history page does.
// Only run it inside a network namespace of its own: it broadcasts to 255.255.255.255.
#include "Discovery/DevicesManager.h"
#include "Platform/Log.h"
#include "Toolbox/Device.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: discovery_driver [--seconds N] [--stop-after S] [--starts K] [--second-manager] "
                 "[--log DIR]\n");
    return 2;
}

std::string hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void printReply(const char* manager, const Device& device)
{
    // The name is printed as hex: it is the receiver's own text and may hold anything.
    std::printf("reply manager=%s name=%s address=%s port=%lld features=%lld fps=%lld\n", manager,
                hex(device.mDevicename()).c_str(), device.mHostIp().c_str(),
                static_cast<long long>(device.mPort()), static_cast<long long>(device.mServer_features()),
                static_cast<long long>(device.mFps()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    double seconds = 9.0;
    double stopAfter = -1.0;
    int starts = 1;
    bool second = false;
    std::string logFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        const bool hasValue = i + 1 < argc;
        if (key == "--second-manager") {
            second = true;
        } else if (key == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (key == "--stop-after" && hasValue) {
            stopAfter = std::atof(argv[++i]);
        } else if (key == "--starts" && hasValue) {
            starts = std::atoi(argv[++i]);
        } else if (key == "--log" && hasValue) {
            logFolder = argv[++i];
        } else {
            return usage();
        }
    }
    if (seconds <= 0 || starts < 0)
        return usage();
    if (!logFolder.empty())
        Log::start(logFolder);

    DevicesManager& shared = DevicesManager::defaultManager();
    std::printf("bound manager=default port=%u discovery-port=%d\n", shared.localPort(),
                shared.boundToDiscoveryPort() ? 1 : 0);
    std::unique_ptr<DevicesManager> own;
    if (second) {
        own = std::make_unique<DevicesManager>();
        std::printf("bound manager=second port=%u discovery-port=%d\n", own->localPort(),
                    own->boundToDiscoveryPort() ? 1 : 0);
    }
    std::fflush(stdout);
    DevicesManager& searching = own ? *own : shared;
    const char* name = own ? "second" : "default";

    for (int i = 0; i < starts; ++i)
        searching.StartSearch([name](std::shared_ptr<Device> device) {
            if (device)
                printReply(name, *device);
        });
    if (stopAfter >= 0) {
        QTimer::singleShot(static_cast<int>(stopAfter * 1000), &app, [&searching, name] {
            searching.StopSearch();
            std::printf("stopped manager=%s\n", name);
            std::fflush(stdout);
        });
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    const int rc = app.exec();
    own.reset();
    if (!logFolder.empty())
        Log::stop();
    return rc;
}
