// A request target the receiver sends to the local file server, matched against the shared path.
#include "FileTransfer/FileSharePath.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string target(reinterpret_cast<const char*>(data), size);
    for (const bool twice : {false, true}) {
        const auto resolved = FileSharePath::resolveRequestPath(target, twice);
        // Whatever comes in, a resolved path stays under the root and holds no dot segments or NUL.
        if (resolved &&
            (resolved->rfind("/Volumes/", 0) != 0 || resolved->find('\0') != std::string::npos ||
             resolved->find("/../") != std::string::npos || resolved->find("/./") != std::string::npos))
            __builtin_trap();
    }
    (void)FileSharePath::requestMatchesSharedPath(target, "/Main%20Disk/home/me/50%25%20off.pdf");
    return 0;
}
