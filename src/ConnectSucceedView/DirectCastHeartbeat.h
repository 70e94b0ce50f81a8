#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The direct-cast channel's wire format: the OPTIONS text the sender writes every second and
// the receiver's answer, which may carry a start (768) or stop (769) command.
// Pure: no I/O, no logging.
class DirectCastHeartbeat
{
public:
    static constexpr int64_t kStartCommand = 768;
    static constexpr int64_t kStopCommand = 769;

    // The heartbeat text. CR and LF are taken out of the name and the host so that neither can
    // end a header line early.
    static std::string text(const std::string& host, int64_t cseq, const std::string& name, int64_t status);
    static std::string withoutLineBreaks(const std::string& text);

    struct Answer
    {
        bool mentionsCommand = false; // the text holds the word "command"
        bool objectFound = false;     // and a left brace directly followed by a double quote
        int64_t command = 0;          // "command" of the object from that brace to the end; 0 otherwise
    };
    // Reads one answer as the receiver wrote it (the bytes of one read).
    static Answer parseAnswer(const uint8_t* data, size_t size);
    static Answer parseAnswer(const std::string& text)
    {
        return parseAnswer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
};
