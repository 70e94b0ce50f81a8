/*
 * Builds the heartbeat request from host, sequence number, name and status, and turns the bytes of
 * a reply into an Answer. Parsing goes in stages, and the first two leave a flag behind, so a
 * caller can tell a reply without the word from one whose object gave no usable command. No state
 * is kept between calls.
 */
#include "ConnectSucceedView/DirectCastHeartbeat.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <fmt/format.h>

std::string DirectCastHeartbeat::withoutLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    return out;
}

std::string DirectCastHeartbeat::text(const std::string& host, int64_t cseq, const std::string& name,
                                      int64_t status)
{
    return fmt::format("OPTIONS rtsp://{} RTSP/1.0\r\nCSeq: {}\r\nName: {}\r\nStatus: {}\r\nSystem: 1\r\n"
                       "Content-Length: 0\r\n\r\n",
                       withoutLineBreaks(host), cseq, withoutLineBreaks(name), status);
}

DirectCastHeartbeat::Answer DirectCastHeartbeat::parseAnswer(const uint8_t* data, size_t size)
{
    Answer answer;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!bytes.contains("command"))
        return answer;
    answer.mentionsCommand = true;
    const qsizetype brace = bytes.indexOf("{\"");
    if (brace < 0)
        return answer;
    answer.objectFound = true;
    QJsonParseError error{};
    // Parsing starts at the brace, so header lines before it do not matter; text after the closing
    // brace fails the parse and leaves command at 0.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(brace), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return answer;
    const QJsonValue command = doc.object().value(QStringLiteral("command"));
    if (command.isDouble()) {
        const double d = command.toDouble();
        // The bound stays below 2^63 (about 9.22e18) because casting a larger double to int64_t is
        // undefined. 768.9 becomes 768, while 1e19 leaves 0.
        if (std::isfinite(d) && std::fabs(d) < 9.0e18)
            answer.command = static_cast<int64_t>(d);
    } else if (command.isBool()) {
        answer.command = command.toBool() ? 1 : 0;
    } else if (command.isString()) {
        bool ok = false;
        const qlonglong n = command.toString().trimmed().toLongLong(&ok);
        answer.command = ok ? n : 0;
    }
    return answer;
}
