/*
 * Builds the bytes of the control requests: a text head and, for SETUP and TEARDOWN, a binary
 * property list. The body functions each fill one stream dictionary and pass it to streamsBody,
 * which wraps and serialises it. The caller builds the body first, because its size goes into the
 * head.
 */
#include "Rtsp/RtspRequest.h"

#include <cstdlib>
#include <fmt/format.h>
#include <plist/plist.h>

namespace {

// Takes ownership of stream: the array adopts it, the root adopts the array, and freeing root
// releases them all. If no buffer comes back the result is empty, and sendRtspComand then sends a
// head without Content-Length.
std::vector<uint8_t> streamsBody(plist_t stream)
{
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    std::vector<uint8_t> out;
    if (bin) {
        out.assign(reinterpret_cast<uint8_t*>(bin), reinterpret_cast<uint8_t*>(bin) + len);
        plist_to_bin_free(bin);
    }
    plist_free(root);
    return out;
}

} // namespace

// Optional values that are absent leave out their whole line. Extra headers are copied unescaped,
// so names and values must hold no line breaks.
std::string RtspRequest::head(const std::string& method, const std::string& host, uint16_t cseq,
                              std::optional<int64_t> aspectRatio, std::optional<size_t> contentLength,
                              const Headers& extraHeaders)
{
    std::string out = fmt::format("{} rtsp://{} RTSP/1.0\r\n", method, host);
    out += fmt::format("CSeq: {}\r\n", cseq);
    if (aspectRatio)
        out += fmt::format("AspectRatio: {}\r\n", *aspectRatio);
    if (contentLength)
        out += fmt::format("Content-Length: {}\r\n", *contentLength);
    out += "User-Agent: Vorlix (Vorlix 1.0)\r\n";
    for (const auto& [name, value] : extraHeaders)
        out += fmt::format("{}: {}\r\n", name, value);
    // The empty line ends the head; the body, if there is one, must follow directly.
    out += "\r\n";
    return out;
}

std::vector<uint8_t> RtspRequest::videoSetupBody(const std::string& machineName, bool extendScreen)
{
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(110));
    plist_dict_set_item(stream, "MacOSXStream", plist_new_bool(1));
    // Stored as data with an explicit size, so the name's bytes go in unchanged.
    plist_dict_set_item(stream, "machine_name", plist_new_data(machineName.data(), machineName.size()));
    plist_dict_set_item(stream, "showKeyboardMenu", plist_new_bool(1));
    if (extendScreen)
        plist_dict_set_item(stream, "extend_screen", plist_new_uint(1));
    return streamsBody(stream);
}

std::vector<uint8_t> RtspRequest::audioSetupBody()
{
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(96));
    plist_dict_set_item(stream, "audioFormat", plist_new_uint(0x1000000));
    return streamsBody(stream);
}

// Names the same stream type, 110, as the video SETUP; the audio type 96 is not listed.
std::vector<uint8_t> RtspRequest::teardownBody()
{
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(110));
    return streamsBody(stream);
}
