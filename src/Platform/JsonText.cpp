/*
 * Converts between JSON text and QJsonValue, handling a bare top-level value by wrapping it in a
 * one-element array and unwrapping it again.
 */
#include "Platform/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

bool decodeJson(const QByteArray& body, QJsonValue& out, QString& error)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error == QJsonParseError::NoError) {
        out = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        return true;
    }
    // A bare value: QJsonDocument reads only objects and arrays, so read it as a one-element array.
    QJsonParseError pe2{};
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &pe2);
    // The size check rejects text that only the brackets make valid: "1,2" gives two elements and
    // an empty body none.
    if (pe2.error == QJsonParseError::NoError && wrapped.array().size() == 1) {
        out = wrapped.array().at(0);
        return true;
    }
    // Reports the first parse, which saw the body without added brackets; out stays untouched.
    error = pe.errorString();
    return false;
}

QString jsonText(const QJsonValue& v)
{
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    // true is written as [true], and dropping the first and last byte leaves true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}
