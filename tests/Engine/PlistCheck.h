#pragma once

#include <QJsonObject>
#include <cstdint>
#include <vector>

// Decodes a property list with Python's plistlib (a reader we did not write) and returns it
// as JSON; bytes values come back as {"$data": "<hex>"}.
QJsonObject decodeWithPlistlib(const std::vector<uint8_t>& plist, bool* ok);
