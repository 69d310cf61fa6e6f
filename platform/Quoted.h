#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Text as it may be shown on a terminal, in a log line or in a dialog: control characters (C0,
/// DEL, and C1 encoded in UTF-8) and bytes that are not UTF-8 become "\xHH", one per byte, so
/// that text from a file or a code can neither move the cursor, retitle or clear a terminal, nor
/// break a line in two. Everything else, other UTF-8 included, is kept as it is.
inline std::string Escaped(std::string_view Text)
{
    constexpr char Digits[] = "0123456789abcdef";
    std::string Result;
    Result.reserve(Text.size());
    const auto Escape = [&](unsigned char Byte) {
        Result += "\\x";
        Result += Digits[Byte >> 4];
        Result += Digits[Byte & 15];
    };
    const auto Continuation = [&](size_t At) {
        return At < Text.size() && (static_cast<unsigned char>(Text[At]) & 0xC0) == 0x80;
    };
    size_t At = 0;
    while (At < Text.size())
    {
        const unsigned char Lead = static_cast<unsigned char>(Text[At]);
        if (Lead < 0x20 || Lead == 0x7F)
        {
            Escape(Lead);
            ++At;
            continue;
        }
        if (Lead < 0x80)
        {
            Result += static_cast<char>(Lead);
            ++At;
            continue;
        }
        // The length of a well-formed sequence from its lead byte, with the second byte's range
        // that rules out overlong forms, surrogates and code points beyond U+10FFFF.
        size_t Length = 0;
        unsigned char Low = 0x80, High = 0xBF;
        if (Lead >= 0xC2 && Lead <= 0xDF)
            Length = 2;
        else if (Lead >= 0xE0 && Lead <= 0xEF)
        {
            Length = 3;
            Low = Lead == 0xE0 ? 0xA0 : 0x80;
            High = Lead == 0xED ? 0x9F : 0xBF;
        }
        else if (Lead >= 0xF0 && Lead <= 0xF4)
        {
            Length = 4;
            Low = Lead == 0xF0 ? 0x90 : 0x80;
            High = Lead == 0xF4 ? 0x8F : 0xBF;
        }
        bool WellFormed = Length > 0 && At + 1 < Text.size() &&
                          static_cast<unsigned char>(Text[At + 1]) >= Low &&
                          static_cast<unsigned char>(Text[At + 1]) <= High;
        for (size_t Next = 2; WellFormed && Next < Length; ++Next)
            WellFormed = Continuation(At + Next);
        // C1 controls, U+0080 to U+009F, are "\xc2\x80" to "\xc2\x9f".
        const bool Control =
            WellFormed && Lead == 0xC2 && static_cast<unsigned char>(Text[At + 1]) < 0xA0;
        if (!WellFormed || Control)
        {
            const size_t Bytes = Control ? 2 : 1;
            for (size_t I = 0; I < Bytes; ++I)
                Escape(static_cast<unsigned char>(Text[At + I]));
            At += Bytes;
            continue;
        }
        Result.append(Text.substr(At, Length));
        At += Length;
    }
    return Result;
}

/// Text in double quotes, as every message shows a file name or a value the user gave, with its
/// control characters escaped as Escaped says.
inline std::string Quoted(std::string_view Text)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "\"" + std::string(...).
    std::string Result(1, '"');
    Result += Escaped(Text);
    Result += '"';
    return Result;
}
