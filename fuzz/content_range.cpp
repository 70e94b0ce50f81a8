// The Content-Range header of a download's reply.
#include "FileTransfer/VXSessionDownloader.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto range = VXSessionDownloader::parseContentRange(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // An accepted range must not run backwards, and its last byte must lie below a given total: 9
    // at most for 10.
    if (range && (range->last < range->first || (range->total && range->last >= *range->total)))
        __builtin_trap();
    return 0;
}
