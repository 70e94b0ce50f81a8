#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// Decodes a JSON text, top-level fragments (numbers, strings, literals) included; error gets
// the parser's message on failure.
bool decodeJson(const QByteArray& body, QJsonValue& out, QString& error);
// The compact JSON text of a value, fragments included.
QString jsonText(const QJsonValue& value);
