// A packet read from the ping monitor's ICMP socket; the first byte picks raw (odd) or datagram.
#include "Platform/PingMonitor.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool raw = data[0] & 1;
    (void)PingMonitor::parsePacket(data + 1, size - 1, raw, 0x1234);
    return 0;
}
