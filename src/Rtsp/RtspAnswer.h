#pragma once

#include <QJsonValue>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reading the receiver's answers on the control connection. There is no framing:
// what one read returned is taken as the answer.
class RtspAnswer
{
public:
    static constexpr int64_t kMaxBodyLength = 4096;

    // The body after the blank line, by "Content-Length: "; nothing without a blank line, without
    // the header, for 0, a negative length, one above 4096 or one reaching past the read.
    static std::optional<std::vector<uint8_t>> extractBody(std::span<const uint8_t> answer);

    struct AudioSetup
    {
        bool hasStream = false; // "streams" is a non-empty array whose first element is a dictionary
        int64_t dataPort = 0;   // 0 when absent, not a number or numeric text, or no port number
    };
    // The body as a property list of any format.
    static AudioSetup parseAudioSetup(std::span<const uint8_t> body);

    enum class HintStatus
    {
        Ok,
        ParseError,  // no body or not a JSON object
        ValueError,  // a required value is 0 (or a size is not positive)
        FeatureError // bit 0 of "feature" is clear
    };
    struct EncoderHints
    {
        int64_t width = 0;
        int64_t height = 0;
        int64_t fps = 0;
        int64_t bitrate = 0;
        int64_t iInterval = 0;
        int64_t idrReq = 0;
    };
    static constexpr int64_t kMaxFps = 60;
    static constexpr int64_t kMaxSide = 16384;
    static constexpr int64_t kMaxBitrate = 200000000;
    static constexpr int64_t kMaxIInterval = 3600000;

    // Checks the JSON hints; on Ok the values are clamped to what an encoder can take.
    static HintStatus parseEncoderHints(std::string_view bodyText, EncoderHints* out);
    // The notification object: decimal texts under the "encoder_..." keys.
    static QVariantMap hintNotificationObject(const EncoderHints& hints);

    // A JSON value as an integer: numbers and numeric texts (leading blanks and a sign allowed);
    // anything else, and anything outside 32 bits, is 0.
    static int64_t integerValue(const QJsonValue& value);
    // Whether the answer is well-formed UTF-8 (OPTIONS answers are read for hints only then).
    static bool isUtf8(std::span<const uint8_t> data);
    // Text as the C library's string-to-integer conversion reads it, saturating.
    static int64_t leadingInteger(std::string_view text);
};
