/*
 * Splits text into lines and reads the "Key=Value" lines of the shared format: TakeLine hands out
 * one line at a time, LineContent and SplitKeyValue cut it into a trimmed key and value, and
 * ParseInteger reads numbers. Lines, keys and values are views into the caller's text, which must
 * outlive them.
 */
#include "platform/TextLines.h"

#include <climits>

std::string_view TakeLine(std::string_view& Text, ELineEnds Ends)
{
    size_t End = Text.find_first_of(Ends == ELineEnds::LineFeed ? "\n" : "\r\n");
    // With AnyNewline the search stops at a CR; a CR followed by an LF takes the LF too, so
    // "a\r\nb" yields "a\r\n", not "a\r".
    if (End != std::string_view::npos && Text[End] == '\r' && End + 1 < Text.size() &&
        Text[End + 1] == '\n')
        ++End;
    // With no ending left, the rest is the last line; an empty Text gives an empty view and stays
    // empty.
    const size_t Next = End == std::string_view::npos ? Text.size() : End + 1;
    const std::string_view Line = Text.substr(0, Next);
    Text.remove_prefix(Next);
    return Line;
}

std::string_view LineContent(std::string_view Line)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
    return Line;
}

std::string_view TrimBlanks(std::string_view Text)
{
    constexpr std::string_view Blanks = " \t";
    const size_t First = Text.find_first_not_of(Blanks);
    if (First == std::string_view::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(Blanks) - First + 1);
}

bool SameName(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
    for (size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I]))
            return false;
    return true;
}

std::optional<TKeyValue> SplitKeyValue(std::string_view Text)
{
    const size_t Equals = Text.find('=');
    if (Equals == std::string_view::npos)
        return std::nullopt;
    return TKeyValue{TrimBlanks(Text.substr(0, Equals)), TrimBlanks(Text.substr(Equals + 1))};
}

std::optional<int32_t> ParseInteger(std::string_view Text)
{
    const bool Negative = !Text.empty() && Text.front() == '-';
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+'))
        Text.remove_prefix(1);
    if (Text.empty())
        return std::nullopt;
    // Checking after each digit keeps Magnitude within int64; the negative limit is one larger, so
    // "-2147483648" parses while "2147483648" is none.
    const int64_t Limit = Negative ? -int64_t(INT32_MIN) : INT32_MAX;
    int64_t Magnitude = 0;
    for (const char C : Text)
    {
        if (C < '0' || C > '9')
            return std::nullopt;
        Magnitude = Magnitude * 10 + (C - '0');
        if (Magnitude > Limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
}
