// The built-in receiver's key file as it is loaded, then the first challenge signed with it.
// The file is our own, but a damaged or foreign one must not crash the service.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/rsakey.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string pem(reinterpret_cast<const char*>(data), size);
    rsakey_t* key = rsakey_init_pem(pem.c_str());
    if (!key)
        return 0;
    const unsigned char address[4] = {127, 0, 0, 1};
    const unsigned char hwaddr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    char answer[1024];
    rsakey_sign(key, answer, sizeof(answer), "sWvqhlF8xL0YTa6eI0E/yA==", address, 4, hwaddr, 6);
    rsakey_sign(key, answer, sizeof(answer), "AAAAAAAAAAA=", nullptr, 0, nullptr, 0);
    rsakey_destroy(key);
    return 0;
}
