// Runs one updater file operation and prints its outcome, for the access cases that need
// another user:  updater_fileop_driver copy SRC DST | quarantine ROOT [TOOL]
// "updater_fileop_driver bundle" prints the running bundle's path and identifier.
#include "Platform/BundleInfo.h"
#include "UpdateMain/VXFileManager.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "bundle") {
        const BundleInfo b = BundleInfo::main();
        std::printf("%s|%s|%s\n", b.path.c_str(), b.identifier.c_str(), b.executablePath().c_str());
        return 0;
    }
    if (argc < 3)
        return 64;
    const std::string op = argv[1];
    VXFileManager fm = VXFileManager::defaultManager();
    UpdateError error;
    bool ok = false;
    if (op == "copy" && argc == 4)
        ok = fm.copyItemAtURL(argv[2], argv[3], &error);
    else if (op == "quarantine" && argc >= 3) {
        if (argc == 4)
            fm.quarantineToolPath = argv[3];
        ok = fm.releaseItemFromQuarantineAtRootURL(argv[2], &error);
    } else
        return 64;
    if (ok)
        std::printf("ok\n");
    else
        std::printf("%s %lld %s\n", error.domain.c_str(), static_cast<long long>(error.code),
                    error.description.c_str());
    return ok ? 0 : 1;
}
