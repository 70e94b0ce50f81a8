// A receiver's discovery reply datagram, as the device list reads it.
#include "Discovery/DiscoveryReply.h"
#include "Toolbox/Device.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> datagram(data, data + size);
    (void)parseDiscoveryReply(datagram, "127.0.0.2");
    return 0;
}
