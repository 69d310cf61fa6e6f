#include "platform/IniFile.h"

#include "platform/ReplacementFile.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t NotFound = static_cast<size_t>(-1);
constexpr std::string_view Blanks = " \t";

std::string_view Trim(std::string_view Text)
{
    const size_t First = Text.find_first_not_of(Blanks);
    if (First == std::string_view::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(Blanks) - First + 1);
}

/// The line without its LF or CR LF.
std::string_view Content(std::string_view Line)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
    return Line;
}

bool SameName(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
    {
        const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
        if (Lower(A[I]) != Lower(B[I]))
            return false;
    }
    return true;
}

std::optional<std::string_view> SectionName(std::string_view Line)
{
    const std::string_view Text = Trim(Content(Line));
    const size_t Close = Text.find(']');
    if (Text.empty() || Text.front() != '[' || Close == std::string_view::npos)
        return std::nullopt;
    return Trim(Text.substr(1, Close - 1));
}

/// The key of a "Key=Value" line; empty for any other line.
std::string_view KeyName(std::string_view Line)
{
    const std::string_view Text = Content(Line);
    const size_t Equals = Text.find('=');
    return Equals == std::string_view::npos ? std::string_view() : Trim(Text.substr(0, Equals));
}

std::string_view Value(std::string_view Line)
{
    const std::string_view Text = Content(Line);
    return Trim(Text.substr(Text.find('=') + 1));
}

std::optional<int32_t> ParseInteger(std::string_view Text)
{
    const bool Negative = !Text.empty() && Text.front() == '-';
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+'))
        Text.remove_prefix(1);
    if (Text.empty())
        return std::nullopt;
    const int64_t Limit = Negative ? -int64_t(INT32_MIN) : INT32_MAX;
    int64_t Magnitude = 0;
    for (char C : Text)
    {
        if (C < '0' || C > '9')
            return std::nullopt;
        Magnitude = Magnitude * 10 + (C - '0');
        if (Magnitude > Limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
}

bool EndsLine(const std::string& Line)
{
    return !Line.empty() && Line.back() == '\n';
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
    // Without O_NONBLOCK a FIFO in the file's place would hold the program here for good.
    const int Handle = ::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0)
    {
        if (errno != ENOENT)
            FUnreadable = std::generic_category().message(errno);
        return;
    }
    struct stat Info;
    const bool Stated = ::fstat(Handle, &Info) == 0;
    if (!Stated || !S_ISREG(Info.st_mode))
    {
        FUnreadable = !Stated                 ? std::generic_category().message(errno)
                      : S_ISDIR(Info.st_mode) ? std::generic_category().message(EISDIR)
                                              : "not a regular file";
        ::close(Handle);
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
            FUnreadable = std::generic_category().message(errno);
            ::close(Handle);
            return;
        }
        Text.append(Buffer, static_cast<size_t>(Count));
    }
    ::close(Handle);
    for (size_t Start = 0; Start < Text.size();)
    {
        const size_t End = Text.find('\n', Start);
        const size_t Next = End == std::string::npos ? Text.size() : End + 1;
        FLines.push_back(Text.substr(Start, Next - Start));
        Start = Next;
    }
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
        if (SameName(KeyName(FLines[I]), Key))
            return I;
    return NotFound;
}

std::string TIniFile::NewLineEnding() const
{
    for (const std::string& Line : FLines)
        if (EndsLine(Line))
            return Line.size() >= 2 && Line[Line.size() - 2] == '\r' ? "\r\n" : "\n";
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
    return ParseInteger(Value(FLines[Line])).value_or(Default);
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const
{
    Load();
    const size_t Header = FindSection(Section);
    const size_t Line = Header == NotFound ? NotFound : FindKey(Header, Key);
    return Line == NotFound ? Default : std::string(Value(FLines[Line]));
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value)
{
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Text)
{
    assert(Text.find_first_of("\r\n") == std::string::npos && Trim(Text) == Text &&
           "a value must read back as itself");
    assert(!Key.empty() && Trim(Key) == Key && Key.find_first_of("=\r\n") == std::string::npos &&
           Key.front() != '[' && "a key must read back as itself");
    assert(!Section.empty() && Trim(Section) == Section &&
           Section.find_first_of("]\r\n") == std::string::npos && "a section must read back");
    Load();
    const std::string Ending = NewLineEnding();
    const auto InsertAt = [&](size_t Index, std::string Line) {
        // Only the file's last line can lack a line feed. Ended by a lone CR, it gets just the LF
        // that makes a CR LF of it: one more CR would become part of its value.
        if (Index > 0 && !EndsLine(FLines[Index - 1]))
            FLines[Index - 1] += FLines[Index - 1].back() == '\r' ? "\n" : Ending;
        FLines.insert(FLines.begin() + static_cast<ptrdiff_t>(Index), Line + Ending);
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
        while (Index > Header + 1 && Trim(Content(FLines[Index - 1])).empty())
            --Index;
        InsertAt(Index, Key + "=" + Text);
        return;
    }
    // Only the value changes: the key as the file spells it, the blanks around '=' and the line
    // ending stay.
    std::string& Old = FLines[Line];
    const std::string_view Body = Content(Old);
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
    // Renaming onto a link would replace the link itself; the file it points to is the one to
    // change.
    std::string Target = FFileName;
    struct stat Info;
    if (::lstat(FFileName.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode))
        if (char* Resolved = ::realpath(FFileName.c_str(), nullptr))
        {
            Target = Resolved;
            std::free(Resolved);
        }
    std::string Text;
    for (const std::string& Line : FLines)
        Text += Line;
    if (const int Error = ReplaceFile(Target, Text))
        ThrowUnableToWrite(std::generic_category().message(Error));
    FModified = false;
}
