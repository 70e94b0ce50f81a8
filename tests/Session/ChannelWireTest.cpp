// The receiver channels' wire formats, fed bytes directly: the master-control line reader and
// dispatch, the message encoder, the direct-cast heartbeat text and its answers.

#include "ConnectSucceedView/DirectCastHeartbeat.h"
#include "ConnectSucceedView/MasterControlLineReader.h"
#include "ConnectSucceedView/MasterControlMessage.h"
#include "SessionFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Kind = MasterControlMessage::Kind;

// Feeds the reads to one reader in order and strings its pieces together, as a socket would
// deliver them. The reader keeps unfinished bytes between calls, so a second call with the same
// reader goes on where the first stopped. dropped is only ever set to true here, so the caller
// must start it at false.
std::vector<std::string> feedAll(MasterControlLineReader& reader, const std::vector<std::string>& reads,
                                 bool* dropped = nullptr)
{
    std::vector<std::string> pieces;
    for (const std::string& r : reads) {
        auto result = reader.feed(reinterpret_cast<const uint8_t*>(r.data()), r.size());
        if (dropped && result.droppedOverlong)
            *dropped = true;
        // Order matters: pieces stay in stream order across reads, which the comparisons rely on.
        pieces.insert(pieces.end(), result.pieces.begin(), result.pieces.end());
    }
    return pieces;
}

// One stream cut at chosen places: reads are the chunks as they arrive, pieces what all of them
// together must give.
struct ReaderCase
{
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> pieces;
};

// A line feed ends a piece, and an empty piece is not reported. In utf8CharacterSplit the two
// bytes of one character (c3, a9) arrive in different reads, so the bytes must be joined before
// anything decodes them. In unterminatedBrokenTailKept the text {"b": has neither a line feed nor
// a closing brace and stays inside the reader, so only {"a":1} comes out.
const ReaderCase kReaderCases[] = {
    {"oneLine", {"{\"a\":1}\n"}, {"{\"a\":1}"}},
    {"twoMessagesInOneRead", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
    {"lineSplitAcrossReads",
     {"{\"replyHeartbeat\":\"N\",\"castMode\":", "4,\"mirrorMode\":3}\n"},
     {"{\"replyHeartbeat\":\"N\",\"castMode\":4,\"mirrorMode\":3}"}},
    {"splitInThreeWithTheNextMessageBehind",
     {"{\"replyClientInfo\"", ":\"N\",\"rotation\"", ":90}\n{\"b\":2}\n"},
     {"{\"replyClientInfo\":\"N\",\"rotation\":90}", "{\"b\":2}"}},
    {"wholeObjectWithoutLineFeedIsHeardAtOnce", {"{\"a\":1}", "\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
    {"plainTextWaitsForItsLineFeed", {"disconnect", "Client\n"}, {"disconnectClient"}},
    {"emptyPiecesSkipped", {"\n\n{\"a\":1}\n\n", "\n"}, {"{\"a\":1}"}},
    {"utf8CharacterSplit", {"{\"n\":\"\xc3", "\xa9\"}\n"}, {"{\"n\":\"\xc3\xa9\"}"}},
    {"unterminatedBrokenTailKept", {"{\"a\":1}\n{\"b\":"}, {"{\"a\":1}"}},
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(ReaderTable, CutsTheStreamIntoMessages)
{
    // A new reader for each row, so that a tail kept by one case cannot leak into the next.
    MasterControlLineReader reader;
    EXPECT_EQ(feedAll(reader, GetParam().reads), GetParam().pieces);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which is why the rows are named without spaces.
INSTANTIATE_TEST_SUITE_P(Reads, ReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MasterControlLineReader, AnOverlongLineIsDroppedWholeAndTheStreamGoesOn)
{
    MasterControlLineReader reader;
    // A hostile piece that never ends: its tail must not come out as a message of its own.
    std::string head = "{\"requestShareFile\":\"" + std::string(40000, 'a');
    // The first line feed comes only after more than 80000 bytes, and the line ends in a known
    // word. If only the buffered front were thrown away, the rest would come out as broken JSON,
    // and the dispatch, which searches such text for words, would take it for disconnectClient.
    std::string tail = std::string(40000, 'b') + "disconnectClient\"}\n{\"replyHeartbeat\":\"N\"}\n";
    bool dropped = false;
    const auto pieces = feedAll(reader, {head, tail}, &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(pieces, std::vector<std::string>{"{\"replyHeartbeat\":\"N\"}"});
    // The line feed behind the second message ended the stream cleanly, so neither the dropped
    // line nor the heartbeat leaves bytes behind.
    EXPECT_EQ(reader.pendingSize(), 0u);

    // Up to the cap a split line is still joined.
    const std::string big = "{\"k\":\"" + std::string(MasterControlLineReader::kMaxPending - 16, 'c') + "\"}";
    // big is 6 + (kMaxPending - 16) + 2 bytes long, that is kMaxPending - 8, just under the cap.
    // Using the same reader again also shows that dropping a line does not make it drop later
    // ones.
    const auto joined = feedAll(reader, {big.substr(0, 100), big.substr(100) + "\n"});
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0], big);
}

// kind and parsed are separate answers: a piece that is no JSON object can still have a kind, and
// a well-formed object can have none.
struct DispatchCase
{
    const char* name;
    const char* piece;
    Kind kind;
    bool parsed;
};

// In a JSON object a word counts when it is a top-level key or the whole of a top-level value, not
// when it is part of a longer value or nested deeper. Anything else, arrays and broken objects
// included, is searched as plain text. There the table order decides, not the position:
// "inviteCast replyClientInfo" gives ReplyClientInfo although inviteCast stands first.
const DispatchCase kDispatchCases[] = {
    {"heartbeat", R"({"replyHeartbeat":"N","castMode":1})", Kind::ReplyHeartbeat, true},
    {"heartbeatAndInviteInOneLineIsAHeartbeat", R"({"inviteCast":"Room","replyHeartbeat":"N"})",
     Kind::ReplyHeartbeat, true},
    {"wordInsideAValueCountsForNothing", R"({"inviteCast":"the replyHeartbeat room"})", Kind::InviteCast,
     true},
    {"fileNamedLikeAMessage",
     R"({"requestShareFile":"http://10.0.0.2/x-disconnectClient.pdf","mime":"application/pdf","name":"x-disconnectClient.pdf"})",
     Kind::RequestShareFile, true},
    {"wordAsAWholeValue", R"({"type":"disconnectClient"})", Kind::DisconnectClient, true},
    {"nestedWordsDoNotCount", R"({"info":{"disconnectClient":"N"}})", Kind::None, true},
    {"unknownObject", R"({"castMode":1})", Kind::None, true},
    {"nonJsonHeartbeat", "replyHeartbeat castMode=0", Kind::ReplyHeartbeat, false},
    {"brokenObjectFallsBackToWords", R"({"replyHeartbeat":"N","castMode":)", Kind::ReplyHeartbeat, false},
    {"arrayIsNoObject", R"(["disconnectClient"])", Kind::DisconnectClient, false},
    {"nonJsonOrderIsTheTable", "inviteCast replyClientInfo", Kind::ReplyClientInfo, false},
    {"nothingKnown", "hello", Kind::None, false},
};

class DispatchTable : public ::testing::TestWithParam<DispatchCase>
{
};

TEST_P(DispatchTable, TellsTheMessageByItsWord)
{
    const MasterControlMessage m = MasterControlMessage::parse(GetParam().piece);
    EXPECT_EQ(m.kind(), GetParam().kind);
    EXPECT_EQ(m.parsed(), GetParam().parsed);
    // A message known only by its word carries no values, even where the text shows castMode. The
    // 0 from integer() is then just the default, and has() is what tells it from a real 0.
    if (!m.parsed()) {
        EXPECT_EQ(m.integer("castMode"), 0);
        EXPECT_FALSE(m.has("castMode"));
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, DispatchTable, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MasterControlMessage, EveryWordAsAKeyGivesItsKindInTableOrder)
{
    // This list is the order of precedence, so a kind moved here must be moved in the parser's
    // table too, and the other way round.
    const std::vector<Kind> order = {Kind::ReplyHeartbeat,   Kind::ReplyClientInfo,
                                     Kind::DisconnectClient, Kind::ReplyCastRequest,
                                     Kind::InviteCast,       Kind::CancelCastInvite,
                                     Kind::ReportInfo,       Kind::ReplyExitFullscreen,
                                     Kind::RequestShareFile, Kind::ReplySafeModeCastRequest};
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string word = MasterControlMessage::word(order[i]);
        EXPECT_EQ(MasterControlMessage::parse("{\"" + word + "\":1}").kind(), order[i]) << word;
        // With every later word in the same object, the earlier one still wins.
        std::string all = "{";
        // Writes the words from the last down to the i-th, so the expected winner stands at the
        // end of the text. For i = 8 the object holds word 9, then word 8, and word 8 must win.
        // The index is compared before it is lowered, so the body never sees a wrapped value, not
        // even for i = 0.
        for (size_t j = order.size(); j-- > i;)
            all += "\"" + std::string(MasterControlMessage::word(order[j])) + "\":0" + (j > i ? "," : "");
        all += "}";
        EXPECT_EQ(MasterControlMessage::parse(all).kind(), order[i]) << all;
    }
}

TEST(MasterControlMessage, ValuesReadAsTheReceiverMeantThem)
{
    // The conversions are lenient: digits in a string count as a number, and values that cannot be
    // converted give 0 or false instead of an error.
    const MasterControlMessage m = MasterControlMessage::parse(
        R"({"replyClientInfo":"N","rotation":90,"castMode":"2","big":1e30,"neg":-3.9,)"
        R"("safeMode":true,"off":0,"deviceName":"Room \"7\"","num":5,"mirrorControl":0})");
    EXPECT_EQ(m.integer("rotation"), 90);
    EXPECT_EQ(m.integer("castMode"), 2);
    // 1e30 does not fit into 64 bits and is held at the largest value instead of wrapping.
    EXPECT_EQ(m.integer("big"), INT64_MAX);
    // The fraction is cut off towards zero; rounding down would give -4.
    EXPECT_EQ(m.integer("neg"), -3);
    EXPECT_EQ(m.integer("missing"), 0);
    EXPECT_EQ(m.integer("deviceName"), 0);
    EXPECT_TRUE(m.boolean("safeMode"));
    EXPECT_FALSE(m.boolean("off"));
    EXPECT_FALSE(m.boolean("missing"));
    EXPECT_EQ(m.string("deviceName"), QString("Room \"7\""));
    // The leniency does not go the other way: a number is not turned into text, and the result is
    // empty.
    EXPECT_FALSE(m.string("num").has_value());
    // Present with the value 0, whereas supportMirror is absent; integer() would return 0 for
    // both.
    EXPECT_TRUE(m.has("mirrorControl"));
    EXPECT_FALSE(m.has("supportMirror"));
}

TEST(MasterControlMessage, EncodesThePrettyPrintedFormOnOneLine)
{
    // The line breaks of the indented form are taken out but its spaces stay, so the one raw line
    // feed is the last byte, which ends the message for a reader that works by lines.
    EXPECT_EQ(MasterControlMessage::encode({{"heartbeat", 0}}), "{  \"heartbeat\" : 0}\n");
    EXPECT_EQ(MasterControlMessage::encode({{"heartbeat", 600000}}), "{  \"heartbeat\" : 600000}\n");
    EXPECT_EQ(MasterControlMessage::encode({{"disconnect", "N"}}), "{  \"disconnect\" : \"N\"}\n");
    // The slash, the quotes and the line feed inside the name must all be escaped; a raw line feed
    // here would cut the message in two.
    const auto two = MasterControlMessage::encode({{"clientName", "A/B \"C\"\nD"}, {"clientType", 5}});
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(*two, "{  \"clientName\" : \"A\\/B \\\"C\\\"\\nD\",  \"clientType\" : 5}\n");
    // A second JSON implementation reads the line back, so the escapes are checked by meaning and
    // not only by spelling. Python's repr shows the line feed as \n.
    EXPECT_EQ(sessiontest::pythonJson(*two), "clientName='A/B \"C\"\\nD';clientType=5");
}

// ---- Direct cast ----------------------------------------------------------------------------

TEST(DirectCastHeartbeat, TextIsTheOptionsRequestWithLineBreaksKeptOutOfTheName)
{
    // The second argument becomes CSeq and the last one Status; the System and Content-Length
    // lines are the same in both texts. The blank line at the end closes the header block.
    EXPECT_EQ(DirectCastHeartbeat::text("10.0.0.7", 41, "Ann's Mac", 1),
              "OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 41\r\nName: Ann's Mac\r\nStatus: 1\r\nSystem: 1\r\n"
              "Content-Length: 0\r\n\r\n");
    // A name cannot add a header line of its own.
    EXPECT_EQ(
        DirectCastHeartbeat::text("10.0.0.7", 0, "Mac\r\nStatus: 1\r\n", 0),
        "OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 0\r\nName: MacStatus: 1\r\nStatus: 0\r\nSystem: 1\r\n"
        "Content-Length: 0\r\n\r\n");
}

// The fields follow the stages of the search: whether the word occurs at all, whether the start of
// an object was found, and the number read from it, 0 when there is none.
struct AnswerCase
{
    const char* name;
    const char* text;
    bool mentions;
    bool found;
    int64_t command;
};

// The object is taken from the first brace directly followed by a quote up to the end of the text.
// So {"x":1}{"command":768} is read as one piece, which is not valid JSON, and gives 0, while a
// trailing line break does no harm. A space after the brace hides the object. commands contains
// the word command, so it is mentioned, but there is no such key and the value stays 0.
const AnswerCase kAnswerCases[] = {
    {"start", R"({"command":768})", true, true, 768},
    {"startBehindText", R"(xx{"command":768})", true, true, 768},
    {"stopInAnRtspAnswer", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n{\"command\":769}\r\n", true, true, 769},
    {"braceWithASpaceIsNotFound", R"({ "command":768})", true, false, 0},
    {"noCommandWord", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", false, false, 0},
    {"brokenObject", R"({"command":768)", true, true, 0},
    {"objectRunsToTheEnd", R"({"x":1}{"command":768})", true, true, 0},
    {"otherValue", R"({"command":770})", true, true, 770},
    {"commandAsText", R"({"command":"769"})", true, true, 769},
    {"commandMissing", R"({"commands":768})", true, true, 0},
};

class AnswerTable : public ::testing::TestWithParam<AnswerCase>
{
};

// An object can be found and still give command 0, as in brokenObject, so the three results are
// compared one by one.
TEST_P(AnswerTable, FindsTheCommand)
{
    const auto& c = GetParam();
    const auto a = DirectCastHeartbeat::parseAnswer(std::string(c.text));
    EXPECT_EQ(a.mentionsCommand, c.mentions);
    EXPECT_EQ(a.objectFound, c.found);
    EXPECT_EQ(a.command, c.command);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerTable, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
