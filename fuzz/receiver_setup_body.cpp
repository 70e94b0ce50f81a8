// The body of a SETUP or TEARDOWN the built-in receiver gets: streams[0]'s type, read from a
// binary property list.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int found = 0;
    const uint64_t type = raop_stream_type(reinterpret_cast<const char*>(data), int(size), &found);
    if (!found && type != 0)
        __builtin_trap();
    return 0;
}
