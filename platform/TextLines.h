#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The plain-text line format the settings file and setup files share: "Key=Value" lines whose
// names compare without regard to (ASCII) case, with blanks (spaces and tabs) around names and
// values that do not count, and numbers as an optional sign and decimal digits.

/// Which bytes end a line.
enum class ELineEnds
{
    /// LF; a CR before it, or at the very end of the text, belongs to the ending too.
    LineFeed,
    /// LF, CR LF, or a CR alone (as old Mac editors wrote them).
    AnyNewline,
};

/// The first line of Text with its ending, which is taken off Text; the last line may have none.
std::string_view TakeLine(std::string_view& Text, ELineEnds Ends);

/// The line without its ending: LF, CR LF or CR.
std::string_view LineContent(std::string_view Line);

/// Text without the blanks at either end.
std::string_view TrimBlanks(std::string_view Text);

/// Whether A and B are the same name, without regard to ASCII case.
bool SameName(std::string_view A, std::string_view B);

/// A "Key=Value" line's parts: the name before the first '=' and the value after it, blanks
/// around each removed.
struct TKeyValue
{
    std::string_view Key;
    std::string_view Value;
};

/// A line's content (LineContent) as a key and a value; none without a '='.
std::optional<TKeyValue> SplitKeyValue(std::string_view Content);

/// An optional sign and decimal digits within 32 bits; anything else (blanks too) is none.
std::optional<int32_t> ParseInteger(std::string_view Text);
