/*
 * Turns the bytes of one control-port read into lines, sorts each line by keyword and extracts
 * values from the JSON ones. Nothing is kept between calls, so a line cut across two reads is not
 * joined here.
 */
#include "Discovery/ControlAnswer.h"

#include "Discovery/DiscoveryReply.h"
#include "Toolbox/VorlixGlobal.h"

#include <QVariantMap>

std::vector<std::string> splitControlAnswer(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> lines;
    const std::string text(bytes.begin(), bytes.end());
    // One invalid sequence discards the whole read, including its well-formed lines.
    if (!isValidUtf8(text))
        return lines;
    std::size_t start = 0;
    // For "ok\n\nname" the pieces are "ok", an empty one that is skipped, and "name". The last
    // step sets start to 9, past the size of 8, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

ControlAnswerKind classifyControlAnswerLine(const std::string& line)
{
    // Matching is by case-sensitive substring, so order matters: a line holding both "productType"
    // and "name" counts as ProductType.
    const auto has = [&line](const char* word) { return line.find(word) != std::string::npos; };
    if (has("success"))
        return ControlAnswerKind::Success;
    if (has("failed") || has("falied"))
        return ControlAnswerKind::Failed;
    if (has("configed password"))
        return ControlAnswerKind::ConfiguredPassword;
    if (has("productType"))
        return ControlAnswerKind::ProductType;
    if (has("name"))
        return ControlAnswerKind::Name;
    return ControlAnswerKind::None;
}

namespace {

QVariantMap jsonObject(const std::string& line)
{
    const QVariant parsed = VorlixGlobal::dictionaryWithJsonString(line);
    // Arrays, plain values and failed parses become an empty map, whose lookups yield invalid
    // variants that fail the callers' type checks.
    if (parsed.typeId() != QMetaType::QVariantMap)
        return {};
    return parsed.toMap();
}

} // namespace

ServerIdentity parseServerIdentityLine(const std::string& line)
{
    ServerIdentity identity;
    const QVariantMap object = jsonObject(line);
    const QVariant name = object.value(QStringLiteral("name"));
    if (name.typeId() == QMetaType::QString)
        identity.name = name.toString().toStdString();
    const QVariant feature = object.value(QStringLiteral("feature"));
    // A feature sent as a JSON number is not text, so features stays 0.
    if (feature.typeId() == QMetaType::QString)
        identity.features = VorlixGlobal::numberWithHexString(feature.toString().toStdString());
    return identity;
}

std::optional<std::string> parseProductTypeLine(const std::string& line)
{
    const QVariant value = jsonObject(line).value(QStringLiteral("productType"));
    // Empty text still counts as a value; only a missing or non-text entry gives nullopt.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}
