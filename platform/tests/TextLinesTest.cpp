/*
 * Checks the text helpers against tables of inputs and expected results. It covers how text is cut
 * into lines with their endings kept, how a line splits into a trimmed key and value, how names
 * compare, and which strings parse as 32-bit integers. Each input is streamed into the failure
 * message to show which row failed.
 */
#include "platform/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The loop ends only because TakeLine shortens Text by the line it returns.
std::vector<std::string> Lines(std::string_view Text, ELineEnds Ends)
{
    std::vector<std::string> Result;
    while (!Text.empty())
        Result.emplace_back(TakeLine(Text, Ends));
    return Result;
}
} // namespace

TEST(TextLines, SettingsFilesEndLinesAtAnyNewlineAndSetupsOnlyAtLineFeeds)
{
    // The CR after b ends a line only under AnyNewline, so under LineFeed it stays inside
    // "b\rc\n".
    const std::string Text = "a\r\nb\rc\n\nd\r";
    EXPECT_EQ(Lines(Text, ELineEnds::AnyNewline),
              (std::vector<std::string>{"a\r\n", "b\r", "c\n", "\n", "d\r"}));
    EXPECT_EQ(Lines(Text, ELineEnds::LineFeed),
              (std::vector<std::string>{"a\r\n", "b\rc\n", "\n", "d\r"}));
    EXPECT_EQ(Lines("last", ELineEnds::AnyNewline), std::vector<std::string>{"last"});
    for (const char* Line : {"x\r\n", "x\n", "x\r", "x"})
        EXPECT_EQ(LineContent(Line), "x") << Line;
    EXPECT_EQ(LineContent("x\r\r\n"), "x\r") << "one ending only";
}

TEST(TextLines, AKeyAndItsValueAreTrimmedAndSplitAtTheFirstEquals)
{
    // Blanks are trimmed at both ends of key and value but kept inside, as in "Ball Count". A line
    // without '=' has no key, while an empty key or value still makes a pair.
    const struct
    {
        const char* Line;
        bool HasKey;
        const char* Key;
        const char* Value;
    } Cases[] = {
        {" \tBall Count = 5 \t", true, "Ball Count", "5"},
        {"a=b=c", true, "a", "b=c"},
        {"=5", true, "", "5"},
        {"Key=", true, "Key", ""},
        {"Key=5\r", true, "Key", "5\r"}, // a CR inside the content is no blank
        {"[Settings]", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& Case : Cases)
    {
        const std::optional<TKeyValue> Got = SplitKeyValue(Case.Line);
        ASSERT_EQ(Got.has_value(), Case.HasKey) << Case.Line;
        if (Got)
        {
            EXPECT_EQ(Got->Key, Case.Key) << Case.Line;
            EXPECT_EQ(Got->Value, Case.Value) << Case.Line;
        }
    }
    EXPECT_TRUE(SameName("BallCount", "bALLcOUNT"));
    EXPECT_FALSE(SameName("BallCount", "BallCount "));
    EXPECT_FALSE(SameName("\xC3\x84", "\xC3\xA4")) << "only ASCII letters fold";
}

TEST(TextLines, IntegersAreASignAndDigitsWithin32Bits)
{
    // Besides the int32 limits, these rows reject forms that other parsers accept: blanks, hex,
    // exponents and a doubled sign.
    const struct
    {
        const char* Text;
        std::optional<int32_t> Expected;
    } Cases[] = {
        {"0", 0},
        {"+5", 5},
        {"-5", -5},
        {"000000000000000000012", 12},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"--5", std::nullopt},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ParseInteger(Case.Text), Case.Expected) << Case.Text;
}
