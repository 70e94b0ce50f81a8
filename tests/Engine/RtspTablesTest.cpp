/*
 * Checks the request builders and the answer parsers directly on byte buffers, with no socket or
 * client involved. Request heads are compared as text and request bodies are decoded by plistlib.
 * Answers go the other way: the tables build them as text, JSON or libplist output and pass them
 * to the parsers. Each row carries a name that is printed on failure, and many rows sit on a limit
 * or use malformed input.
 */
#include "PlistCheck.h"
#include "Rtsp/RtspAnswer.h"
#include "Rtsp/RtspRequest.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <plist/plist.h>

namespace {

std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Takes over root and frees it, so a caller can build the tree inside the call and must not use it
// afterwards. The bytes are copied into the vector before the buffer libplist allocated is
// released.
std::vector<uint8_t> audioAnswerPlist(plist_t root, bool xml = false)
{
    char* out = nullptr;
    uint32_t len = 0;
    if (xml)
        plist_to_xml(root, &out, &len);
    else
        plist_to_bin(root, &out, &len);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    free(out);
    plist_free(root);
    return v;
}

// A literal's bytes, NULs included.
template <size_t N> std::vector<uint8_t> withNul(const char (&text)[N])
{
    // N counts the terminator the compiler adds, so N - 1 keeps the NULs written in the text and
    // drops only that last one.
    return std::vector<uint8_t>(text, text + N - 1);
}

// Each container takes ownership of what is put into it, so freeing the returned root frees first
// as well. A null first gives an empty streams array.
plist_t streamsWith(plist_t first)
{
    plist_t root = plist_new_dict();
    plist_t arr = plist_new_array();
    if (first)
        plist_array_append_item(arr, first);
    plist_dict_set_item(root, "streams", arr);
    return root;
}

} // namespace

TEST(RtspRequest, HeadLines)
{
    // The last two arguments are the aspect ratio and the body length. An empty optional leaves
    // out its whole line, while a 0 is still written, as the AspectRatio here shows.
    EXPECT_EQ(RtspRequest::head("SETUP", "192.168.1.20", 1, 0, 212),
              "SETUP rtsp://192.168.1.20 RTSP/1.0\r\nCSeq: 1\r\nAspectRatio: 0\r\nContent-Length: 212\r\n"
              "User-Agent: Vorlix (Vorlix 1.0)\r\n\r\n");
    EXPECT_EQ(RtspRequest::head("SETUP", "10.0.0.2", 7, 1, 44),
              "SETUP rtsp://10.0.0.2 RTSP/1.0\r\nCSeq: 7\r\nAspectRatio: 1\r\nContent-Length: 44\r\n"
              "User-Agent: Vorlix (Vorlix 1.0)\r\n\r\n");
    // OPTIONS: exactly four lines.
    EXPECT_EQ(RtspRequest::head("OPTIONS", "10.0.0.2", 3, std::nullopt, std::nullopt),
              "OPTIONS rtsp://10.0.0.2 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: Vorlix (Vorlix 1.0)\r\n\r\n");
    // The numbers 65535 here and 0 below are written as they are, with no wrapping or special
    // case.
    EXPECT_EQ(RtspRequest::head("SET_PARAMETER", "10.0.0.2", 65535, 1, std::nullopt),
              "SET_PARAMETER rtsp://10.0.0.2 RTSP/1.0\r\nCSeq: 65535\r\nAspectRatio: 1\r\n"
              "User-Agent: Vorlix (Vorlix 1.0)\r\n\r\n");
    EXPECT_EQ(RtspRequest::head("TEARDOWN", "10.0.0.2", 0, std::nullopt, 30),
              "TEARDOWN rtsp://10.0.0.2 RTSP/1.0\r\nCSeq: 0\r\nContent-Length: 30\r\n"
              "User-Agent: Vorlix (Vorlix 1.0)\r\n\r\n");
}

TEST(RtspRequest, BodiesDecodeWithPlistlib)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> body;
        QJsonObject stream;
    };
    // The form in which the decoder returns a true, which keeps it apart from an integer 1.
    const QJsonObject t = {{"$bool", true}};
    // Names travel as raw bytes: "Room Mac" comes back as 526f6f6d204d6163, and the two-byte
    // accented letters of the second name as c3a9 around 74. Only the extended display row has
    // extend_screen.
    const std::vector<Case> cases = {
        {"video main screen",
         RtspRequest::videoSetupBody("Room Mac", false),
         {{"type", 110},
          {"MacOSXStream", t},
          {"machine_name", QJsonObject{{"$data", "526f6f6d204d6163"}}},
          {"showKeyboardMenu", t}}},
        {"video extended display",
         RtspRequest::videoSetupBody("\xc3\xa9t\xc3\xa9", true),
         {{"type", 110},
          {"MacOSXStream", t},
          {"machine_name", QJsonObject{{"$data", "c3a974c3a9"}}},
          {"showKeyboardMenu", t},
          {"extend_screen", 1}}},
        {"audio", RtspRequest::audioSetupBody(), {{"type", 96}, {"audioFormat", 16777216}}},
        {"teardown", RtspRequest::teardownBody(), {{"type", 110}}},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const QJsonObject got = decodeWithPlistlib(c.body, &ok);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(got.value("format").toString(), "bin") << c.name;
        const QJsonArray streams = got.value("root").toObject().value("streams").toArray();
        // One stream per body; checking the size first keeps at(0) meaningful.
        ASSERT_EQ(streams.size(), 1) << c.name;
        EXPECT_EQ(streams.at(0).toObject(), c.stream) << c.name;
    }
}

TEST(RtspAnswer, BodyExtraction)
{
    struct Case
    {
        const char* name;
        std::string answer;
        std::optional<std::string> body;
    };
    // Longer than the largest accepted body, and also the source of the row with exactly 4096
    // bytes.
    const std::string big(5000, 'x');
    // The length must stand in the head, in this exact letter case, and the body must be complete.
    // "plain" declares 4, so abcdEXTRA gives abcd; "beyond the data" declares 10 with 3 present
    // and gives nothing. A length of 0 also counts as no body, not as an empty one. 4096 is
    // accepted, while 5000 is refused although all its bytes are there.
    const std::vector<Case> cases = {
        {"plain", "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcdEXTRA", "abcd"},
        {"no blank line", "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n", std::nullopt},
        {"no length", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\nabcd", std::nullopt},
        {"lower-case header", "RTSP/1.0 200 OK\r\ncontent-length: 4\r\n\r\nabcd", std::nullopt},
        {"length in the body only", "RTSP/1.0 200 OK\r\n\r\nContent-Length: 2\r\n\r\nab", std::nullopt},
        {"zero", "RTSP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", std::nullopt},
        {"negative", "RTSP/1.0 200 OK\r\nContent-Length: -3\r\n\r\nabc", std::nullopt},
        {"blanks and sign", "RTSP/1.0 200 OK\r\nContent-Length:   +3\r\n\r\nabc", "abc"},
        {"beyond the data", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", std::nullopt},
        {"5000", "RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + big, std::nullopt},
        {"overflowing number", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nab",
         std::nullopt},
        {"exactly 4096", "RTSP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n" + big.substr(0, 4096),
         big.substr(0, 4096)},
    };
    for (const auto& c : cases) {
        auto got = RtspAnswer::extractBody(bytes(c.answer));
        // Whether there is a body is settled first, so the dereference of c.body below is reached
        // only when both sides have one.
        ASSERT_EQ(got.has_value(), c.body.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.body) << c.name;
        }
    }
}

TEST(RtspAnswer, AudioSetupAnswers)
{
    // Builds the stream entry; a null port leaves dataPort out, which is different from a port of
    // 0.
    auto dict = [](plist_t port) {
        plist_t d = plist_new_dict();
        if (port)
            plist_dict_set_item(d, "dataPort", port);
        return d;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> body;
        bool hasStream;
        int64_t port;
    };
    // hasStream says whether the first entry of streams is a dictionary, and an unusable port does
    // not change that: 70000 is above 65535, so it gives a stream with port 0. Text is accepted
    // when it holds a number, even after a blank, but not when it contains a NUL. That literal is
    // split after "60\0" because a directly following 01 would be read as part of the octal
    // escape.
    const std::vector<Case> cases = {
        {"port", audioAnswerPlist(streamsWith(dict(plist_new_uint(6001)))), true, 6001},
        {"xml plist", audioAnswerPlist(streamsWith(dict(plist_new_uint(7002))), true), true, 7002},
        {"port as text", audioAnswerPlist(streamsWith(dict(plist_new_string(" 6003")))), true, 6003},
        {"no port", audioAnswerPlist(streamsWith(dict(nullptr))), true, 0},
        {"port not a number", audioAnswerPlist(streamsWith(dict(plist_new_bool(1)))), true, 0},
        {"port out of range", audioAnswerPlist(streamsWith(dict(plist_new_uint(70000)))), true, 0},
        {"empty streams", audioAnswerPlist(streamsWith(nullptr)), false, 0},
        {"first not a dictionary", audioAnswerPlist(streamsWith(plist_new_uint(3))), false, 0},
        {"root an array", audioAnswerPlist(plist_new_array()), false, 0},
        // libplist asserts when a string holding a NUL is read without its length.
        {"port text holding a NUL",
         withNul("<dict><key>streams</key><array><dict><key>dataPort</key>"
                 "<string>\0</string></dict></array></dict>"),
         true, 0},
        {"port text with a NUL after digits",
         withNul("<dict><key>streams</key><array><dict><key>dataPort"
                 "</key><string>60\0"
                 "01</string></dict></array></dict>"),
         true, 0},
        {"garbage", bytes("not a plist at all"), false, 0},
        {"empty", {}, false, 0},
    };
    for (const auto& c : cases) {
        // A session is created for hasStream with port 0 too, as the "no-port" case of the session
        // tests shows, so both fields are checked in every row.
        auto a = RtspAnswer::parseAudioSetup(c.body);
        EXPECT_EQ(a.hasStream, c.hasStream) << c.name;
        EXPECT_EQ(a.dataPort, c.port) << c.name;
    }
}

TEST(RtspAnswer, EncoderHints)
{
    using S = RtspAnswer::HintStatus;
    struct Case
    {
        const char* name;
        const char* json;
        S status;
        RtspAnswer::EncoderHints h;
    };
    // The expected numbers stand in the order width, height, fps, bitrate, iInterval, idrReq.
    // Frame rates are held between 20 and 60, so -5 gives 20 and 100000 gives 60, but 0 is an
    // error. A width of 99999 is cut to 16384, while a negative one or one beyond 32 bits is
    // refused. Text is read up to its first non-digit, so "25fps" gives 25. A negative bitrate or
    // interval becomes 0.
    const std::vector<Case> cases = {
        {"numbers",
         R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":1})",
         S::Ok,
         {1280, 720, 30, 0, 0, 0}},
        {"numeric strings",
         R"({"casting_win_width":"1280","casting_win_height":" 720","Framerate":"25fps","feature":"3",
             "bitrate":"4000000","i-interval":2000,"idr_req":"1"})",
         S::Ok,
         {1280, 720, 25, 4000000, 2000, 1}},
        {"fps zero",
         R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":0,"feature":1})",
         S::ValueError,
         {}},
        {"fps negative",
         R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-5,"feature":1})",
         S::Ok,
         {1280, 720, 20, 0, 0, 0}},
        {"fps huge",
         R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":100000,"feature":1})",
         S::Ok,
         {1280, 720, 60, 0, 0, 0}},
        {"feature 2",
         R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})",
         S::FeatureError,
         {}},
        {"width negative",
         R"({"casting_win_width":-1280,"casting_win_height":720,"Framerate":30,"feature":1})",
         S::ValueError,
         {}},
        {"width 1",
         R"({"casting_win_width":1,"casting_win_height":1,"Framerate":30,"feature":1})",
         S::Ok,
         {1, 1, 30, 0, 0, 0}},
        {"width huge",
         R"({"casting_win_width":99999,"casting_win_height":720,"Framerate":30,"feature":1})",
         S::Ok,
         {16384, 720, 30, 0, 0, 0}},
        {"width beyond 32 bits",
         R"({"casting_win_width":1e300,"casting_win_height":720,"Framerate":30,"feature":1})",
         S::ValueError,
         {}},
        {"string beyond 32 bits",
         R"({"casting_win_width":"99999999999999999999","casting_win_height":720,"Framerate":30,"feature":1})",
         S::ValueError,
         {}},
        {"bool counts as 0",
         R"({"casting_win_width":true,"casting_win_height":720,"Framerate":30,"feature":1})",
         S::ValueError,
         {}},
        {"negative bitrate",
         R"({"casting_win_width":640,"casting_win_height":480,"Framerate":30,"feature":1,
             "bitrate":-7,"i-interval":-1})",
         S::Ok,
         {640, 480, 30, 0, 0, 0}},
        {"missing feature",
         R"({"casting_win_width":640,"casting_win_height":480,"Framerate":30})",
         S::ValueError,
         {}},
        {"array", "[1,2]", S::ParseError, {}},
        {"not json", "hello", S::ParseError, {}},
        {"empty", "", S::ParseError, {}},
    };
    for (const auto& c : cases) {
        RtspAnswer::EncoderHints h;
        EXPECT_EQ(RtspAnswer::parseEncoderHints(c.json, &h), c.status) << c.name;
        // For a refused input only the status is checked; the tests promise nothing about what h
        // then holds.
        if (c.status != S::Ok)
            continue;
        EXPECT_EQ(h.width, c.h.width) << c.name;
        EXPECT_EQ(h.height, c.h.height) << c.name;
        EXPECT_EQ(h.fps, c.h.fps) << c.name;
        EXPECT_EQ(h.bitrate, c.h.bitrate) << c.name;
        EXPECT_EQ(h.iInterval, c.h.iInterval) << c.name;
        EXPECT_EQ(h.idrReq, c.h.idrReq) << c.name;
    }
    // The values are compared as text, and a bitrate of 0 is still included in the map instead of
    // being left out.
    const QVariantMap m = RtspAnswer::hintNotificationObject({1280, 720, 20, 0, 2000, 1});
    EXPECT_EQ(m.value("encoder_width").toString(), "1280");
    EXPECT_EQ(m.value("encoder_height").toString(), "720");
    EXPECT_EQ(m.value("encoder_fps").toString(), "20");
    EXPECT_EQ(m.value("encoder_bitrate").toString(), "0");
    EXPECT_EQ(m.value("encoder_i_interval").toString(), "2000");
    EXPECT_EQ(m.value("encoder_req_idr").toString(), "1");
}
