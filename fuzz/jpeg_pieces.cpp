// The older receivers' "getScreenCap" replies as the preview gathers them: the input is a run
// of datagrams, each behind a two-byte big-endian length.
#include "HostPreview/JpegPieceAssembler.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JpegPieceAssembler assembler;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        if (auto picture = assembler.unpack(data + at, take)) {
            if (!JpegPieceAssembler::isWholeJpeg(*picture))
                std::abort();
        }
        // The gathering buffer stays bounded whatever the peer declares.
        if (assembler.bufferSize() > JpegPieceAssembler::kMaxBuffer)
            std::abort();
        at += take;
    }
    return 0;
}
