/*
 * Splits incoming bytes at line feeds and carries the unfinished tail in pending_ from one feed()
 * to the next. If a read ends in {"b" those four bytes wait, and a following :2} completes the
 * object, which then leaves without its line feed. skippingLine_ carries the other state between
 * reads, being in the middle of a dropped line.
 */
#include "ConnectSucceedView/MasterControlLineReader.h"

#include <QByteArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isWholeObject(const std::string& text)
{
    // Only a piece that ends like an object is worth parsing.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace);
    // This cheap test spares a full parse on each read while a long object grows. {"a":{"b":1}
    // passes it but fails the parse, so it keeps waiting.
    if (last == text.rend() || *last != '}')
        return false;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

} // namespace

MasterControlLineReader::Result MasterControlLineReader::feed(const uint8_t* data, size_t size)
{
    Result result;
    const char* at = reinterpret_cast<const char*>(data);
    const char* const end = at + size;
    while (at < end) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* const stop = newline ? newline : end;
        if (skippingLine_) {
            if (newline)
                skippingLine_ = false;
        } else if (pending_.size() + static_cast<size_t>(stop - at) > kMaxPending) {
            pending_.clear();
            // Skipping goes on only if the line's end has not arrived; otherwise the next line
            // would be lost too.
            skippingLine_ = newline == nullptr;
            result.droppedOverlong = true;
        } else {
            pending_.append(at, stop);
            if (newline) {
                if (!pending_.empty())
                    result.pieces.push_back(std::move(pending_));
                // A moved-from string has unspecified content, so it is emptied before the next
                // line is appended.
                pending_.clear();
            }
        }
        at = newline ? newline + 1 : end;
    }
    if (!pending_.empty() && isWholeObject(pending_)) {
        result.pieces.push_back(std::move(pending_));
        pending_.clear();
    }
    return result;
}
