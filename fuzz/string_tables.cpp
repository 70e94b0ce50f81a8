// A string table file ("Key" = "Text"; with C escapes and comments), parsed as at start-up.
#include "Platform/Localized.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList errors;
    (void)Localized::parseTable(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &errors);
    return 0;
}
