#pragma once

#include <string>
#include <string_view>

/// Text in double quotes, as every message shows a file name or a value the user gave; nothing
/// inside is escaped.
inline std::string Quoted(std::string_view Text)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "\"" + std::string(...).
    std::string Result(1, '"');
    Result += Text;
    Result += '"';
    return Result;
}
