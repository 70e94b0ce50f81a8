#pragma once

#include <QString>

// User-visible texts by key, from the string tables in resources/strings/*.strings
// (lines of the form "Key" = "Text"; with C escapes and // comments).
namespace Localized {

// The text for the key; a missing key gives a visible fallback ("⟦key⟧").
QString text(const char* key);
bool has(const char* key);

} // namespace Localized
