#include "platform/IniFile.h"

#include "platform/ReplacementFile.h"
#include "platform/TextLines.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include <unistd.h>

namespace
{
constexpr size_t NotFound = static_cast<size_t>(-1);
constexpr std::string_view Blanks = " \t";

/// The UTF-8 byte-order mark some editors put before the first line.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::string_view> SectionName(std::string_view Line)
{
    const std::string_view Text = TrimBlanks(LineContent(Line));
    const size_t Close = Text.find(']');
    if (Text.empty() || Text.front() != '[' || Close == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(Text.substr(1, Close - 1));
}

bool EndsLine(const std::string& Line)
{
    return !Line.empty() && (Line.back() == '\n' || Line.back() == '\r');
}

/// The line's ending: "\r\n", "\n", "\r", or none.
std::string_view LineEnding(std::string_view Line)
{
    if (Line.ends_with("\r\n"))
        return "\r\n";
    if (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        return Line.substr(Line.size() - 1);
    return {};
}

/// Why a file cannot be used, for the message.
std::string Describe(int Error)
{
    switch (Error)
    {
    case EPERM:
        return "owned by another user";
    case EINVAL:
        return "not a regular file";
    default:
        return std::generic_category().message(Error);
    }
}

/// Replaces Target with a file holding Text: 0, or the system's error code when that fails, which
/// leaves Target alone.
int ReplaceFile(const std::string& Target, const std::string& Text)
{
    TReplacementFile File(Target);
    if (File.Create() && WriteAll(File.Handle(), Text.data(), Text.size()) && File.Commit())
        return 0;
    return errno; // before the clean-up can change it
}
} // namespace

void TIniFile::ThrowUnableToWrite(const std::string& Cause) const
{
    try
    {
        throw std::runtime_error(FFileName + ": " + Cause);
    }
    catch (const std::runtime_error&)
    {
        std::throw_with_nested(EIniError("Unable to write to " + FFileName));
    }
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName))
{
}

void TIniFile::Load() const
{
    if (FLoaded)
        return;
    FLoaded = true;
    // Only a regular file of this user, reached through no link of another user; a FIFO in the
    // file's place is refused unopened, so it never holds the program here.
    const int Handle = OpenOwnFileForReading(FFileName);
    if (Handle < 0)
    {
        if (errno != ENOENT)
            FUnreadable = Describe(errno);
        return;
    }
    std::string Text;
    char Buffer[4096];
    for (;;)
    {
        const ssize_t Count = ::read(Handle, Buffer, sizeof Buffer);
        if (Count == 0)
            break;
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count < 0)
        {
            FUnreadable = Describe(errno);
            ::close(Handle);
            return;
        }
        Text.append(Buffer, static_cast<size_t>(Count));
    }
    ::close(Handle);
    // The mark is no part of the first line, or "[Settings]" would not read as a section; it goes
    // back out in front of the text, as the file had it.
    FByteOrderMark = Text.starts_with(ByteOrderMark);
    if (FByteOrderMark)
        Text.erase(0, ByteOrderMark.size());
    for (std::string_view Rest = Text; !Rest.empty();)
        FLines.emplace_back(TakeLine(Rest, ELineEnds::AnyNewline));
}

size_t TIniFile::FindSection(std::string_view Section) const
{
    for (size_t I = 0; I < FLines.size(); ++I)
    {
        const auto Name = SectionName(FLines[I]);
        if (Name && SameName(*Name, Section))
            return I;
    }
    return NotFound;
}

size_t TIniFile::SectionEnd(size_t Header) const
{
    size_t I = Header + 1;
    while (I < FLines.size() && !SectionName(FLines[I]))
        ++I;
    return I;
}

size_t TIniFile::FindKey(size_t Header, std::string_view Key) const
{
    const size_t End = SectionEnd(Header);
    for (size_t I = Header + 1; I < End; ++I)
        if (const auto Line = SplitKeyValue(LineContent(FLines[I]));
            Line && SameName(Line->Key, Key))
            return I;
    return NotFound;
}

std::string TIniFile::NewLineEnding() const
{
    for (const std::string& Line : FLines)
        if (EndsLine(Line))
            return std::string(LineEnding(Line));
    return "\r\n";
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key,
                              int32_t Default) const
{
    Load();
    const size_t Header = FindSection(Section);
    const size_t Line = Header == NotFound ? NotFound : FindKey(Header, Key);
    if (Line == NotFound)
        return Default;
    return ParseInteger(SplitKeyValue(LineContent(FLines[Line]))->Value).value_or(Default);
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const
{
    Load();
    const size_t Header = FindSection(Section);
    const size_t Line = Header == NotFound ? NotFound : FindKey(Header, Key);
    return Line == NotFound ? Default
                            : std::string(SplitKeyValue(LineContent(FLines[Line]))->Value);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value)
{
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Text)
{
    assert(Text.find_first_of("\r\n") == std::string::npos && TrimBlanks(Text) == Text &&
           "a value must read back as itself");
    assert(!Key.empty() && TrimBlanks(Key) == Key &&
           Key.find_first_of("=\r\n") == std::string::npos && Key.front() != '[' &&
           "a key must read back as itself");
    assert(!Section.empty() && TrimBlanks(Section) == Section &&
           Section.find_first_of("]\r\n") == std::string::npos && "a section must read back");
    Load();
    const std::string Ending = NewLineEnding();
    const auto InsertAt = [&](size_t Index, std::string Line) {
        // Only the file's last line can lack an ending. Ended by a lone CR in a file whose lines
        // end otherwise, it gets the LF that makes a CR LF of it, as it was surely meant to be.
        if (Index > 0)
        {
            std::string& Before = FLines[Index - 1];
            if (!EndsLine(Before))
                Before += Ending;
            else if (Index == FLines.size() && Ending != "\r" && LineEnding(Before) == "\r")
                Before += "\n";
        }
        // A lone CR before a line that is just a line feed would make a CR LF of the two: in a
        // file of mixed line ends the new line then ends with CR LF, which keeps them apart.
        const bool BeforeLineFeed = Index < FLines.size() && FLines[Index].starts_with('\n');
        FLines.insert(FLines.begin() + static_cast<ptrdiff_t>(Index),
                      Line + (Ending == "\r" && BeforeLineFeed ? std::string("\r\n") : Ending));
        FModified = true;
    };

    const size_t Header = FindSection(Section);
    if (Header == NotFound)
    {
        InsertAt(FLines.size(), "[" + Section + "]");
        InsertAt(FLines.size(), Key + "=" + Text);
        return;
    }
    const size_t Line = FindKey(Header, Key);
    if (Line == NotFound)
    {
        // Blank lines that end the section separate it from the next one; keep them after the key.
        size_t Index = SectionEnd(Header);
        while (Index > Header + 1 && TrimBlanks(LineContent(FLines[Index - 1])).empty())
            --Index;
        InsertAt(Index, Key + "=" + Text);
        return;
    }
    // Only the value changes: the key as the file spells it, the blanks around '=' and the line
    // ending stay.
    std::string& Old = FLines[Line];
    const std::string_view Body = LineContent(Old);
    const size_t Start = std::min(Body.find_first_not_of(Blanks, Body.find('=') + 1), Body.size());
    std::string New = Old.substr(0, Start) + Text + Old.substr(Body.size());
    if (New != Old)
    {
        Old = std::move(New);
        FModified = true;
    }
}

void TIniFile::UpdateFile()
{
    if (!FModified)
        return;
    if (FUnreadable)
        ThrowUnableToWrite(*FUnreadable);
    std::string Text(FByteOrderMark ? ByteOrderMark : std::string_view());
    for (const std::string& Line : FLines)
        Text += Line;
    // The replacement follows only this user's own links to this user's own file, so a link kept
    // in a dotfiles repository still works and one planted by someone else never does.
    if (const int Error = ReplaceFile(FFileName, Text))
        ThrowUnableToWrite(Describe(Error));
    FModified = false;
}
