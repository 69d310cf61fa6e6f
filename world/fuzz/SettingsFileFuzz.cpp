// The settings file as the program uses it, on any bytes: read the seven keys as the window and
// the other front ends do, write each back with a new position, read again. It must not crash or
// hang, must read back what it wrote, and must keep every byte of the file outside the lines of
// those seven keys.

#include "platform/IniFile.h"
#include "world/Parameters.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
/// Where a parameter's slider stands when the window reads its key: where the default put it.
int32_t DefaultPosition(const TParameterSlider& Slider)
{
    return std::clamp(SliderPosition(Slider.Default, Slider.Scale), Slider.Min, Slider.Max);
}

/// The parameter's value then: the default, unless its slider could not hold it.
double DefaultValue(const TParameterSlider& Slider)
{
    return SliderPosition(Slider.Default, Slider.Scale) == DefaultPosition(Slider)
               ? Slider.Default
               : SliderValue(DefaultPosition(Slider), Slider.Scale);
}

const auto& Keys = ParameterTable;

[[noreturn]] void Fail(const char* What, const std::string& Detail = "")
{
    std::fprintf(stderr, "SettingsFileFuzz: %s %s\n", What, Detail.c_str());
    std::abort();
}

std::string Folder;

void RemoveFolder()
{
    std::filesystem::remove_all(Folder);
}

/// The file, in a folder of this process's own that goes when it ends; in memory where the system
/// offers one, since every save syncs the file to its disk.
const std::string& FileName()
{
    static const std::string Name = [] {
        const char* Base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        Folder = std::string(Base) + "/marblecloud-fuzz-XXXXXX";
        if (::mkdtemp(Folder.data()) == nullptr)
            Fail("cannot create a folder in", Base);
        std::atexit(RemoveFolder);
        return Folder + "/fuzz.INI";
    }();
    return Name;
}

void WriteWholeFile(const std::string& Name, const uint8_t* Data, size_t Size)
{
    const int Handle = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Handle < 0 || ::write(Handle, Data, Size) != static_cast<ssize_t>(Size) ||
        ::close(Handle) != 0)
        Fail("cannot write", Name);
}

std::string ReadWholeFile(const std::string& Name)
{
    std::string Text;
    if (FILE* File = std::fopen(Name.c_str(), "rb"))
    {
        char Buffer[4096];
        for (size_t Count; (Count = std::fread(Buffer, 1, sizeof Buffer, File)) > 0;)
            Text.append(Buffer, Count);
        std::fclose(File);
    }
    return Text;
}

/// The lines of Text, each with its own ending (LF, CR LF or a lone CR); the last one may have
/// none. A UTF-8 byte-order mark in front belongs to no line.
std::vector<std::string> Lines(std::string Text)
{
    if (Text.starts_with("\xEF\xBB\xBF"))
        Text.erase(0, 3);
    std::vector<std::string> Result;
    for (size_t Start = 0; Start < Text.size();)
    {
        size_t End = Text.find_first_of("\r\n", Start);
        if (End != std::string::npos && Text[End] == '\r' && End + 1 < Text.size() &&
            Text[End + 1] == '\n')
            ++End;
        const size_t Next = End == std::string::npos ? Text.size() : End + 1;
        Result.push_back(Text.substr(Start, Next - Start));
        Start = Next;
    }
    return Result;
}

char AsciiLower(char C)
{
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

/// The index of the key a "Key=Value" line sets, wherever it stands, or -1 for any other line.
int KeyOf(std::string_view Line)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
    const size_t Equals = Line.find('=');
    if (Equals == std::string_view::npos)
        return -1;
    std::string_view Name = Line.substr(0, Equals);
    while (!Name.empty() && (Name.front() == ' ' || Name.front() == '\t'))
        Name.remove_prefix(1);
    while (!Name.empty() && (Name.back() == ' ' || Name.back() == '\t'))
        Name.remove_suffix(1);
    for (int Index = 0; Index < static_cast<int>(std::size(Keys)); ++Index)
    {
        const std::string_view Key = Keys[Index].Key;
        if (std::equal(Name.begin(), Name.end(), Key.begin(), Key.end(),
                       [](char A, char B) { return AsciiLower(A) == AsciiLower(B); }))
            return Index;
    }
    return -1;
}

/// A "[Settings]" line as the file writes it, or as the last line of a file may hold it.
bool IsHeader(const std::string& Line)
{
    return Line.starts_with("[Settings]") && (Line.size() == 10 || Line.substr(10) == "\n" ||
                                              Line.substr(10) == "\r" || Line.substr(10) == "\r\n");
}

/// Whether New is Old, or Old (a last line without a line feed) with a line ending added.
bool SameLine(const std::string& Old, const std::string& New, bool OldIsLast)
{
    if (Old == New)
        return true;
    // A lone CR is an ending too, which a file of other endings completes to a CR LF.
    return OldIsLast && Old.back() != '\n' &&
           (New == Old + "\n" ||
            (Old.back() != '\r' && (New == Old + "\r\n" || New == Old + "\r")));
}

/// Every line of Old that sets none of the seven keys is in New, in the same order, and New has
/// no other lines but those of the seven keys and a "[Settings]" header where Old had none. Of
/// the lines that set one of the keys, each key lost at most one (the line written in place) and
/// gained at most one.
void CheckKept(const std::string& OldText, const std::string& NewText)
{
    if (OldText.starts_with("\xEF\xBB\xBF") != NewText.starts_with("\xEF\xBB\xBF"))
        Fail("the byte-order mark came or went");
    const std::vector<std::string> Old = Lines(OldText), New = Lines(NewText);
    std::vector<std::string> OldOthers, NewOthers;
    std::vector<std::pair<std::string, bool>> OldKeyLines; // with whether it is Old's last line
    std::multiset<std::string> NewKeyLines;
    for (size_t I = 0; I < Old.size(); ++I)
        if (KeyOf(Old[I]) >= 0)
            OldKeyLines.emplace_back(Old[I], I + 1 == Old.size());
        else
            OldOthers.push_back(Old[I]);
    for (const std::string& Line : New)
        if (KeyOf(Line) >= 0)
            NewKeyLines.insert(Line);
        else
            NewOthers.push_back(Line);

    const auto Headers = [](const std::vector<std::string>& Lines) {
        return std::count_if(Lines.begin(), Lines.end(), IsHeader);
    };
    if (Headers(NewOthers) == Headers(OldOthers) + 1)
    {
        const auto Last = std::find_if(NewOthers.rbegin(), NewOthers.rend(), IsHeader);
        NewOthers.erase(std::next(Last).base());
    }
    if (NewOthers.size() != OldOthers.size())
        Fail("lines other than the seven keys came or went");
    for (size_t I = 0; I < OldOthers.size(); ++I)
        if (!SameLine(OldOthers[I], NewOthers[I],
                      I + 1 == OldOthers.size() && !Old.empty() && OldOthers[I] == Old.back()))
            Fail("a line changed:", OldOthers[I]);

    std::map<int, int> Lost;
    for (const auto& [Line, IsLast] : OldKeyLines)
    {
        auto Match = NewKeyLines.find(Line);
        if (Match == NewKeyLines.end() && IsLast && Line.back() != '\n')
            for (const char* Ending : {"\n", "\r\n", "\r"})
                if (Match == NewKeyLines.end())
                    Match = NewKeyLines.find(Line + Ending);
        if (Match != NewKeyLines.end())
            NewKeyLines.erase(Match);
        else if (++Lost[KeyOf(Line)] > 1)
            Fail("two lines of one key changed:", Line);
    }
    std::map<int, int> Gained;
    for (const std::string& Line : NewKeyLines)
        if (++Gained[KeyOf(Line)] > 1)
            Fail("two lines of one key written:", Line);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string& Name = FileName();
    WriteWholeFile(Name, Data, Size);

    // What the window does: each slider takes the value read, within its range; the next close
    // writes the positions back. Each is moved by one first, so that every key's line is written.
    int32_t Read[std::size(Keys)];
    int32_t Written[std::size(Keys)];
    TIniFile Ini(Name);
    for (size_t I = 0; I < std::size(Keys); ++I)
    {
        const TParameterSlider& Slider = Keys[I];
        Read[I] = std::clamp(Ini.ReadInteger(SettingsSection, Slider.Key, DefaultPosition(Slider)),
                             Slider.Min, Slider.Max);
        Written[I] = Read[I] == Slider.Max ? Slider.Min : Read[I] + 1;
    }
    // What the other front ends read: the same positions, scaled.
    const TWorldParameters Loaded = LoadParameters(Name);
    for (size_t I = 0; I < std::size(Keys); ++I)
    {
        // A slider that does not move keeps the value the defaults left, which it may not show
        // exactly.
        const double Expected = Read[I] == DefaultPosition(Keys[I])
                                    ? DefaultValue(Keys[I])
                                    : SliderValue(Read[I], Keys[I].Scale);
        if (Keys[I].Value(Loaded) != Expected)
            Fail("the parameters loaded differ from the positions read:", Keys[I].Key);
    }

    for (size_t I = 0; I < std::size(Keys); ++I)
        Ini.WriteInteger(SettingsSection, Keys[I].Key, Written[I]);
    try
    {
        Ini.UpdateFile();
    }
    catch (const EIniError& Error)
    {
        Fail("a regular file in a folder of our own was not written:", Error.what());
    }

    const TIniFile Again(Name);
    for (size_t I = 0; I < std::size(Keys); ++I)
    {
        const char* Key = Keys[I].Key;
        if (Ini.ReadInteger(SettingsSection, Key, -1) != Written[I])
            Fail("the value written does not read back before the save:", Key);
        if (Again.ReadInteger(SettingsSection, Key, -1) != Written[I])
            Fail("the value written does not read back from the file:", Key);
    }
    CheckKept(std::string(reinterpret_cast<const char*>(Data), Size), ReadWholeFile(Name));
    return 0;
}
