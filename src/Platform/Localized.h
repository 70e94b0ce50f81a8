#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// User-visible texts by key, from the string tables in resources/strings/*.strings
// (lines of the form "Key" = "Text"; with C escapes and // comments).
namespace Localized {

// The text for the key; a missing key gives a visible fallback ("⟦key⟧").
QString text(const char* key);
bool has(const char* key);

// Parses one string table. Malformed entries are skipped and described in errors
// ("line N: ...") when given.
QHash<QString, QString> parseTable(const QByteArray& utf8, QStringList* errors = nullptr);

} // namespace Localized
