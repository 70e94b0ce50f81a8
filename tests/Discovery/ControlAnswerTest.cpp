/*
 * Checks the pure functions that turn raw receiver bytes into lines, sort each line by keyword and
 * read values from the JSON ones. No socket or window is needed, as inputs and results are plain
 * values.
 */
#include "Discovery/ControlAnswer.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

} // namespace

// Only the newline splits, so a carriage return stays at the end of its piece. The byte 0xff is
// not valid UTF-8 and makes the whole answer yield nothing, even the readable "success" before it.
TEST(ControlAnswer, SplitsAtNewlinesAndSkipsEmptyPieces)
{
    EXPECT_EQ(splitControlAnswer(bytes("configed password\r\n{\"name\":\"A\"}\n\n")),
              (std::vector<std::string>{"configed password\r", "{\"name\":\"A\"}"}));
    EXPECT_TRUE(splitControlAnswer(bytes("")).empty());
    EXPECT_TRUE(splitControlAnswer(bytes("success\xff\n")).empty());
}

// A line can hold several keywords, so the order of the checks matters: "success room" counts as
// Success although it is a name line, and productType wins over name. The spelling "falied" is
// matched as it stands.
TEST(ControlAnswer, FirstKeywordInOrderDecides)
{
    const struct
    {
        const char* line;
        ControlAnswerKind kind;
    } cases[] = {
        {"{\"name\":\"success room\"}", ControlAnswerKind::Success},
        {"check falied", ControlAnswerKind::Failed},
        {"password failed", ControlAnswerKind::Failed},
        {"configed password\r", ControlAnswerKind::ConfiguredPassword},
        {"{\"productType\":\"B2B\",\"name\":\"x\"}", ControlAnswerKind::ProductType},
        {"{\"name\":\"Room\",\"feature\":\"100\"}", ControlAnswerKind::Name},
        {"hello", ControlAnswerKind::None},
        {"Success", ControlAnswerKind::None}, // containment is case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyControlAnswerLine(c.line), c.kind) << c.line;
}

// The feature word is a string of hex digits without a prefix. A name or feature of another JSON
// type is ignored, leaving no name and features 0, just as for text that isn't JSON.
TEST(ControlAnswer, IdentityLineValues)
{
    auto id = parseServerIdentityLine("{\"name\":\"Room 7\",\"feature\":\"1A0140\"}\r");
    ASSERT_TRUE(id.name);
    EXPECT_EQ(*id.name, "Room 7");
    EXPECT_EQ(id.features, 0x1A0140);

    id = parseServerIdentityLine("{\"name\":5,\"feature\":256}");
    EXPECT_FALSE(id.name);
    EXPECT_EQ(id.features, 0);

    id = parseServerIdentityLine("name but no json");
    EXPECT_FALSE(id.name);
    EXPECT_EQ(id.features, 0);

    id = parseServerIdentityLine("{\"name\":\"Hall\",\"feature\":\"ffffffff\"}");
    // All 32 bits set are read as a signed 32-bit value, hence -1.
    EXPECT_EQ(id.features, -1);
}

TEST(ControlAnswer, ProductType)
{
    EXPECT_EQ(parseProductTypeLine("{\"productType\":\"B2B\"}"), std::optional<std::string>("B2B"));
    EXPECT_EQ(parseProductTypeLine("{\"productType\":2}"), std::nullopt);
    EXPECT_EQ(parseProductTypeLine("productType"), std::nullopt);
}
