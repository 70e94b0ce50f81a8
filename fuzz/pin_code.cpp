// The PIN code a user types (shown by the receiver, or passed on by others), turned into an
// address as the connect flow does; this machine's address is fixed so no lookup happens.
#include "Discovery/PinCode.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const PinCode pin = [] {
        PinCode p;
        p.initMaxComb();
        return p;
    }();
    const std::string entry(reinterpret_cast<const char*>(data), size);
    (void)pin.checkedPinToIP(entry, std::string("192.168.31.7"));
    return 0;
}
