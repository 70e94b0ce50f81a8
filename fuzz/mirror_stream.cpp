// The mirror stream as the built-in receiver's mirror server reads it: read by read into the
// reassembly, which hands out codec configurations and pictures.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_mirror_handler.h"
#include "support/FuzzInput.h"

#include <cstdint>

namespace {

void touch(const unsigned char* data, uint32_t len, uint32_t flag, void*, const char* peer)
{
    if (flag > 1 || !peer)
        __builtin_trap();
    touchBytes(data, len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once: it holds two buffers of 2 MB.
    static int user = 0;
    static airplay_mirror_handler_t* handler = airplay_mirror_handler_init(&user, touch);
    airplay_mirror_handler_reset(handler);
    ReadCutter reads(data, size);
    for (auto piece = reads.next(); !piece.empty(); piece = reads.next())
        airplay_mirror_handler_process_data(handler, "127.0.0.2", piece.data(), int(piece.size()));
    return 0;
}
