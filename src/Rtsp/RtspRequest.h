#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The sender's requests on the control connection (TCP 51040): a text head and, for
// SETUP and TEARDOWN, a binary property-list body with a one-element "streams" array.
class RtspRequest
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    static std::string head(const std::string& method, const std::string& host, uint16_t cseq,
                            std::optional<int64_t> aspectRatio, std::optional<size_t> contentLength,
                            const Headers& extraHeaders = {});

    // "type" 110, "MacOSXStream", "machine_name" (data), "showKeyboardMenu", and
    // "extend_screen" 1 only when the virtual extended display is cast.
    static std::vector<uint8_t> videoSetupBody(const std::string& machineName, bool extendScreen);
    // "type" 96, "audioFormat" 0x1000000.
    static std::vector<uint8_t> audioSetupBody();
    // "type" 110.
    static std::vector<uint8_t> teardownBody();
};
