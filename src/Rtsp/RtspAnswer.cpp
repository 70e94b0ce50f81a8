/*
 * Turns the raw bytes of a receiver's answer into checked values. An audio SETUP answer goes
 * through extractBody and parseAudioSetup; an OPTIONS answer goes through isUtf8, extractBody,
 * parseEncoderHints and hintNotificationObject. Numbers from property lists and from JSON are both
 * held to 32 bits, with 0 standing for missing or unusable, so later checks need to look only at
 * zero, sign and limits. No state is kept between calls.
 */
#include "Rtsp/RtspAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <plist/plist.h>

namespace {

constexpr int64_t kInt32Max = 2147483647;

// Has to pass before a double is cast to an integer, since casting NaN or a value out of range is
// undefined behaviour.
bool inInt32(double d)
{
    return std::isfinite(d) && d >= -double(kInt32Max) - 1 && d <= double(kInt32Max);
}

// Accepts a null node, which is what a dictionary lookup gives for a missing key, and answers 0
// for it as for other node types. Reals lose their fraction.
int64_t plistInteger(plist_t node)
{
    if (!node)
        return 0;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return v > uint64_t(kInt32Max) ? 0 : int64_t(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return inInt32(d) ? int64_t(d) : 0;
    }
    case PLIST_STRING: {
        // Read with its length: libplist asserts when a string holds a NUL, and such a string
        // is not numeric text.
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        if (!s || std::memchr(s, 0, size_t(length)) != nullptr)
            return 0;
        const int64_t v = RtspAnswer::leadingInteger(std::string_view(s, size_t(length)));
        return (v > kInt32Max || v < -kInt32Max - 1) ? 0 : v;
    }
    default:
        return 0;
    }
}

} // namespace

// Skips blanks, takes one optional sign and stops at the first character that is not a digit: "
// -42abc" gives -42, and "abc" or empty text gives 0.
int64_t RtspAnswer::leadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t v = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (saturated)
            continue;
        const int d = text[i] - '0';
        // Tests for overflow before multiplying. At v = 922337203685477580 a next digit 7 still
        // fits and gives INT64_MAX, while an 8 saturates.
        if (v > (INT64_MAX - d) / 10) {
            saturated = true;
            v = INT64_MAX;
        } else {
            v = v * 10 + d;
        }
    }
    if (negative)
        return saturated ? INT64_MIN : -v;
    return v;
}

bool RtspAnswer::isUtf8(std::span<const uint8_t> data)
{
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held for a next call. The conversion to QString is what runs the decoder; its text is not
    // needed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(
        decoder(QByteArrayView(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()))));
    return !decoder.hasError();
}

std::optional<std::vector<uint8_t>> RtspAnswer::extractBody(std::span<const uint8_t> answer)
{
    const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string_view::npos)
        return std::nullopt;
    const size_t bodyStart = blank + 4;
    // The header is looked for in the head alone, so the same words inside a body cannot match.
    // The spelling must be exact, including case and the space.
    const std::string_view head = text.substr(0, bodyStart);
    const size_t at = head.find("Content-Length: ");
    if (at == std::string_view::npos)
        return std::nullopt;
    const int64_t length = leadingInteger(head.substr(at + std::strlen("Content-Length: ")));
    if (length <= 0 || length > kMaxBodyLength)
        return std::nullopt;
    // Compares with the bytes left rather than adding to bodyStart. With a 40-byte head in a
    // 50-byte read, a length of 10 passes and 11 does not; bytes after the body are ignored.
    if (uint64_t(length) > answer.size() - bodyStart)
        return std::nullopt;
    return std::vector<uint8_t>(answer.begin() + bodyStart, answer.begin() + bodyStart + length);
}

RtspAnswer::AudioSetup RtspAnswer::parseAudioSetup(std::span<const uint8_t> body)
{
    AudioSetup out;
    if (body.empty())
        return out;
    // root owns the whole tree. The nodes fetched below are borrowed from it, so they must not be
    // freed or used after plist_free.
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(body.data()), uint32_t(body.size()), &root);
    if (!root)
        return out;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t streams = plist_dict_get_item(root, "streams");
        if (streams && plist_get_node_type(streams) == PLIST_ARRAY && plist_array_get_size(streams) > 0) {
            plist_t first = plist_array_get_item(streams, 0);
            if (first && plist_get_node_type(first) == PLIST_DICT) {
                out.hasStream = true;
                const int64_t port = plistInteger(plist_dict_get_item(first, "dataPort"));
                // A bad port becomes 0 but hasStream stays true, so the caller still sees that a
                // stream was offered.
                out.dataPort = (port > 0 && port <= 65535) ? port : 0;
            }
        }
    }
    plist_free(root);
    return out;
}

int64_t RtspAnswer::integerValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Fractions are cut toward zero, so 29.97 gives 29.
        return inInt32(d) ? int64_t(d) : 0;
    }
    if (value.isString()) {
        const QByteArray utf8 = value.toString().toUtf8();
        const int64_t v = leadingInteger(std::string_view(utf8.constData(), size_t(utf8.size())));
        return (v > kInt32Max || v < -kInt32Max - 1) ? 0 : v;
    }
    return 0;
}

RtspAnswer::HintStatus RtspAnswer::parseEncoderHints(std::string_view bodyText, EncoderHints* out)
{
    QJsonParseError err{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(bodyText.data(), qsizetype(bodyText.size())), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return HintStatus::ParseError;
    const QJsonObject o = doc.object();
    const int64_t w = integerValue(o.value("casting_win_width"));
    const int64_t h = integerValue(o.value("casting_win_height"));
    const int64_t fps = integerValue(o.value("Framerate"));
    const int64_t feature = integerValue(o.value("feature"));
    // A missing key reads as 0, which makes all four of these values required. A negative frame
    // rate gets through here and is replaced below.
    if (w <= 0 || h <= 0 || fps == 0 || feature == 0)
        return HintStatus::ValueError;
    if ((feature & 1) == 0)
        return HintStatus::FeatureError;
    EncoderHints hints;
    // Each side is limited by itself, so 20000 x 1000 becomes 16384 x 1000 and the proportions
    // change.
    hints.width = std::min(w, kMaxSide);
    hints.height = std::min(h, kMaxSide);
    // Only negative rates are left below 1 at this point, and they become 20; 120 becomes 60.
    hints.fps = fps < 1 ? 20 : std::min(fps, kMaxFps);
    // The remaining hints are optional: a missing or negative bitrate or interval ends up as 0 and
    // does not reject the answer.
    hints.bitrate = std::clamp<int64_t>(integerValue(o.value("bitrate")), 0, kMaxBitrate);
    hints.iInterval = std::clamp<int64_t>(integerValue(o.value("i-interval")), 0, kMaxIInterval);
    hints.idrReq = integerValue(o.value("idr_req")) != 0 ? 1 : 0;
    // Written on success alone, so a caller's hints stay as they were on any other status.
    if (out)
        *out = hints;
    return HintStatus::Ok;
}

QVariantMap RtspAnswer::hintNotificationObject(const EncoderHints& h)
{
    QVariantMap m;
    m.insert("encoder_width", QString::number(h.width));
    m.insert("encoder_height", QString::number(h.height));
    m.insert("encoder_fps", QString::number(h.fps));
    m.insert("encoder_req_idr", QString::number(h.idrReq));
    m.insert("encoder_bitrate", QString::number(h.bitrate));
    m.insert("encoder_i_interval", QString::number(h.iInterval));
    return m;
}
