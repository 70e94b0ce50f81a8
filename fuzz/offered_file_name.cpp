// The file name the receiver offers, as the save dialog's default.
#include "FileTransfer/ReceiveFileWindowController.h"

#include <QString>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes that are not valid UTF-8 become replacement characters here, and an empty input gives
    // an empty string, for which safeFileName must still produce a name.
    const QString offered = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = ReceiveFileWindowController::safeFileName(offered);
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        __builtin_trap();
    // Control characters must not survive either: a tab (0x09) or DEL (0x7F) left in the name
    // traps.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            __builtin_trap();
    return 0;
}
