#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <string>

// One master-control message: one JSON object on one line, both ways.
//
// Reading: the message is told by its dispatch word, tried in the table's order. In a piece
// that parses as a JSON object the word must be one of its keys or one of its whole string
// values, so a value such as a file name never passes for a message; a piece that does not
// parse falls back to a plain substring test and carries no values at all.
// Pure: no I/O, no logging.
class MasterControlMessage
{
public:
    // In dispatch order.
    enum class Kind
    {
        None,
        ReplyHeartbeat,
        ReplyClientInfo,
        DisconnectClient,
        ReplyCastRequest,
        InviteCast,
        CancelCastInvite,
        ReportInfo,
        ReplyExitFullscreen,
        RequestShareFile,
        ReplySafeModeCastRequest,
    };

    static MasterControlMessage parse(const std::string& piece);
    // The dispatch word of a kind ("" for None).
    static const char* word(Kind kind);
    // The line that goes out: the pretty-printed object with its line breaks removed and one
    // line feed appended. nullopt when the map cannot be written as JSON.
    static std::optional<std::string> encode(const QVariantMap& message);

    Kind kind() const { return kind_; }
    // The piece was a JSON object; otherwise every value below reads as absent.
    bool parsed() const { return parsed_; }
    const QVariantMap& object() const { return object_; }
    // Why the piece is no JSON object ("" when it is one).
    const std::string& parseError() const { return parseError_; }

    bool has(const char* key) const;
    // A JSON number (truncated, clamped to 64 bits), a boolean as 0/1 or a text holding a whole
    // decimal number; 0 otherwise.
    int64_t integer(const char* key) const;
    // A JSON string; nullopt otherwise.
    std::optional<QString> string(const char* key) const;
    // true, or a non-zero number.
    bool boolean(const char* key) const;

private:
    Kind kind_ = Kind::None;
    bool parsed_ = false;
    QVariantMap object_;
    std::string parseError_;
};
