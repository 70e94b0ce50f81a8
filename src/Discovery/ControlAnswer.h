#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Answers on the receiver's control port carry no framing: what one read returns is
// decoded as UTF-8 and split at "\n"; each non-empty piece is one line, matched by keyword.
enum class ControlAnswerKind
{
    None,               // no keyword: ignored
    Success,            // "success": the password check passed
    Failed,             // "failed" or "falied"
    ConfiguredPassword, // "configed password"
    ProductType,        // "productType" (JSON)
    Name                // "name" (JSON with "name" and "feature")
};

// Invalid UTF-8 gives no lines.
std::vector<std::string> splitControlAnswer(const std::vector<uint8_t>& bytes);
// The first keyword the line contains, in the order of the enum.
ControlAnswerKind classifyControlAnswerLine(const std::string& line);

struct ServerIdentity
{
    std::optional<std::string> name; // absent when missing or not text
    int64_t features = 0;            // the "feature" text read as hexadecimal; 0 when not text
};
// A line that does not parse as a JSON object gives no values.
ServerIdentity parseServerIdentityLine(const std::string& line);
// The "productType" text; nullopt when absent or not text.
std::optional<std::string> parseProductTypeLine(const std::string& line);
