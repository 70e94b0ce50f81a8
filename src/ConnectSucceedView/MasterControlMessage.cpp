/*
 * Turns one piece of text into a typed message and a map back into an outgoing line. parse() fills
 * the kind, the value map and the error text once; the accessors then read the map by key and
 * convert leniently, falling back to a neutral value instead of reporting an error. Since an
 * absent key and an unusable value look alike there, has() is the way to tell whether a key was
 * sent.
 */
#include "ConnectSucceedView/MasterControlMessage.h"

#include "Toolbox/VorlixGlobal.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cmath>
#include <limits>

namespace {

using Kind = MasterControlMessage::Kind;

// The first matching entry wins, so the order matters when an object names two words. Keep the
// array size equal to the number of entries: a spare slot would hold a null word, which the
// substring search cannot take.
constexpr std::array<std::pair<Kind, const char*>, 10> kTable{{
    {Kind::ReplyHeartbeat, "replyHeartbeat"},
    {Kind::ReplyClientInfo, "replyClientInfo"},
    {Kind::DisconnectClient, "disconnectClient"},
    {Kind::ReplyCastRequest, "replyCastRequest"},
    {Kind::InviteCast, "inviteCast"},
    {Kind::CancelCastInvite, "cancelCastInvite"},
    {Kind::ReportInfo, "reportInfo"},
    {Kind::ReplyExitFullscreen, "replyExitFullscreen"},
    {Kind::RequestShareFile, "requestShareFile"},
    {Kind::ReplySafeModeCastRequest, "replySafeModeCastRequest"},
}};

// Looks at the top level only and compares whole strings, case included: {"type":"inviteCast"}
// matches, {"file":"inviteCast.txt"} does not.
bool objectNames(const QVariantMap& object, const QString& word)
{
    if (object.contains(word))
        return true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (it.value().typeId() == QMetaType::QString && it.value().toString() == word)
            return true;
    return false;
}

int64_t clampToInt64(double d)
{
    // NaN fails both range tests below and would reach the cast, so it is caught first.
    if (std::isnan(d))
        return 0;
    // The literal rounds to 2^63, one past the largest int64_t, hence >= and not >. Casting an
    // out-of-range double is undefined; 1e19 gives the maximum and -2.7 gives -2.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

} // namespace

MasterControlMessage MasterControlMessage::parse(const std::string& piece)
{
    MasterControlMessage message;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(piece.data(), static_cast<qsizetype>(piece.size())), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        message.parsed_ = true;
        message.object_ = doc.object().toVariantMap();
        for (const auto& [kind, word] : kTable) {
            if (objectNames(message.object_, QString::fromLatin1(word))) {
                message.kind_ = kind;
                break;
            }
        }
        return message;
    }
    // Valid JSON of another shape, such as an array, parses without an error, so it needs a text
    // of its own.
    message.parseError_ = error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                                  : std::string("not a JSON object");
    // A cut-off piece such as {"reportInfo": still gets its kind here, but object_ stays empty.
    for (const auto& [kind, word] : kTable) {
        if (piece.find(word) != std::string::npos) {
            message.kind_ = kind;
            break;
        }
    }
    return message;
}

const char* MasterControlMessage::word(Kind kind)
{
    for (const auto& [k, w] : kTable)
        if (k == kind)
            return w;
    return "";
}

std::optional<std::string> MasterControlMessage::encode(const QVariantMap& message)
{
    const auto text = VorlixGlobal::jsonStringWithDict(message);
    // A failed conversion is passed on as nullopt, so the caller must check before sending.
    if (!text)
        return std::nullopt;
    return VorlixGlobal::jsonStrReplacelinebreak(*text);
}

bool MasterControlMessage::has(const char* key) const
{
    return object_.contains(QString::fromLatin1(key));
}

int64_t MasterControlMessage::integer(const char* key) const
{
    const QVariant value = object_.value(QString::fromLatin1(key));
    // Numbers can arrive in the map as Double or as an integer type, so both are handled. An
    // absent key yields an invalid QVariant and ends in the default branch.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
        return clampToInt64(value.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    default:
        return 0;
    }
}

std::optional<QString> MasterControlMessage::string(const char* key) const
{
    const QVariant value = object_.value(QString::fromLatin1(key));
    // The type is checked first because QVariant::toString() would also convert a number: 5 gives
    // nullopt here, not "5".
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool MasterControlMessage::boolean(const char* key) const
{
    const QVariant value = object_.value(QString::fromLatin1(key));
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Compared as a double, so 0.5 is true although integer() truncates it to 0. The text
        // "true" counts as false.
        return value.toDouble() != 0.0;
    default:
        return false;
    }
}
