// The update package's file name as the download server suggests it (Content-Disposition, else
// the URL's last path segment), made into the file name in the update folder. Input: the header
// value, a NUL, the URL.
#include "Platform/HttpClient.h"
#include "UpdateMain/VXBasicUpdateDriver.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(text, 0, size);
    const size_t headerLength = nul ? size_t(static_cast<const char*>(nul) - text) : size;
    const QByteArray header(text, qsizetype(headerLength));
    const QByteArray url = headerLength < size
                               ? QByteArray(text + headerLength + 1, qsizetype(size - headerLength - 1))
                               : QByteArray("https://updates.example.com/pkg/Vorlix.dmg");
    const QString suggested = HttpClient::suggestedFileName(header, QUrl(QString::fromUtf8(url)));
    const auto name = VXBasicUpdateDriver::imageFileName(suggested, "Vorlix.app");
    // Whatever the server says, the name stays one entry inside the update folder.
    if (name && (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
                 name->find('\0') != std::string::npos))
        __builtin_trap();
    return 0;
}
