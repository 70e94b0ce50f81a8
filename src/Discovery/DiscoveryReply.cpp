/*
 * Turns one datagram and its sender address into a Device, or into nullptr when a check fails. The
 * address and the UTF-8 form are checked first; then the text is cut at its colons and the fields
 * are read by position. The functions keep no state, and the pieces are views into the datagram,
 * so the name is copied into the Device.
 */
#include "Discovery/DiscoveryReply.h"

#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"

#include <algorithm>

int32_t hex_to_int(std::string_view text)
{
    uint32_t result = 0;
    // Declared outside the loop because a byte that is no digit adds the previous one again: "1G"
    // gives 1 * 16 + 1 = 17.
    uint32_t digit = 0;
    for (const char ch : text) {
        if (ch >= '0' && ch <= '9')
            digit = static_cast<uint32_t>(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            digit = static_cast<uint32_t>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            digit = static_cast<uint32_t>(ch - 'a' + 10);
        result = result * 16u + digit;
    }
    return static_cast<int32_t>(result);
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        uint32_t cp = 0;
        // C0 and C1 are left out because they could only start overlong two-byte forms, so the
        // check after the loop covers just the longer ones: E0 80 80 decodes to 0, below 0x800,
        // and is refused.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= n)
                return false;
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// Empty fields are kept so that positions hold: "a::b" gives "a", "" and "b", and an empty text
// gives one empty field. The views are valid only as long as the text's bytes.
std::vector<std::string_view> splitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The decimal value like the platform's intValue: leading blanks, a sign, digits; 0 when none.
int32_t decimalValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Capping on each digit keeps the 64-bit value from overflowing on long input. The cap is
        // one above INT32_MAX so that -2147483648 still comes out exactly; the clamp at the end
        // lowers the positive case.
        if (value > 0x80000000LL)
            value = 0x80000000LL; // saturate like intValue does
        ++i;
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

std::shared_ptr<Device> parseDiscoveryReply(const std::vector<uint8_t>& datagram, const std::string& fromHost)
{
    if (!VorlixGlobal::isValidIPAddress(fromHost))
        return nullptr;
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    if (!isValidUtf8(text))
        return nullptr;
    const auto fields = splitFields(text);
    if (fields.size() < 3)
        return nullptr;
    auto device = std::make_shared<Device>();
    device->setMDevicename(std::string(fields[1]));
    device->setMHostIp(fromHost);
    device->setMPort(decimalValue(fields[2]));
    // Both hex fields are optional, but one that is present and not ASCII drops the whole reply,
    // not just that field.
    if (fields.size() >= 6) {
        if (!isAscii(fields[5]))
            return nullptr;
        device->setMServer_features(hex_to_int(fields[5]));
    }
    if (fields.size() >= 7) {
        if (!isAscii(fields[6]))
            return nullptr;
        device->setMFps(hex_to_int(fields[6]));
    }
    return device;
}
