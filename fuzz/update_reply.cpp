// The update server's reply body, as the updater reads it: decoded as JSON (fragments allowed),
// logged as text, and that text read again for the reply's values.
#include "Platform/JsonText.h"
#include "UpdateMain/UpdateQuery.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonValue json;
    QString error;
    if (!decodeJson(body, json, error))
        return 0;
    const UpdateQuery::Reply reply = UpdateQuery::parseReplyText(jsonText(json));
    (void)reply;
    return 0;
}
