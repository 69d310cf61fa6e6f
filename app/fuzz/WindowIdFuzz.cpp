// Window ids and saver command lines as a screen saver (or anyone) may hand them over. The parser
// is checked against the standard library's number reader, and the start decision for what it may
// never answer.

#include "app/ProgramEntry.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
/// What ParseWindowId must answer, by other means.
std::optional<uint32_t> Reference(std::string_view Text)
{
    int Base = 10;
    if (Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
    {
        Base = 16;
        Text.remove_prefix(2);
    }
    // from_chars takes no sign for an unsigned type, but skip nothing else either.
    if (Text.empty() || Text[0] == '-' || Text[0] == '+')
        return std::nullopt;
    uint32_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    if (Error != std::errc() || End != Text.data() + Text.size() || Value == 0)
        return std::nullopt;
    return Value;
}

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const std::optional<uint32_t> Id = ParseWindowId(Text);
    Check(Id == Reference(Text));
    if (Id)
    {
        Check(ParseWindowId(std::to_string(*Id)) == Id);
        char Hex[16];
        const auto Written = std::to_chars(Hex, Hex + sizeof Hex, *Id, 16);
        Check(ParseWindowId("0x" + std::string(Hex, Written.ptr)) == Id);
    }

    // The same bytes as a command line, arguments split at NULs, the last one standing for
    // XSCREENSAVER_WINDOW.
    std::vector<std::string> Words(1, "marblecloud");
    for (size_t Start = 0; Start <= Size;)
    {
        const size_t End = std::min(Text.find('\0', Start), Size);
        Words.emplace_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    const std::string Variable = Words.back();
    Words.pop_back();
    std::vector<const char*> Argv;
    for (const std::string& Word : Words)
        Argv.push_back(Word.c_str());
    Argv.push_back(nullptr);
    for (const char* ScreenSaverWindow : {static_cast<const char*>(nullptr), Variable.c_str()})
    {
        const TStartRequest Request =
            DecideStart(static_cast<int>(Words.size()), Argv.data(), ScreenSaverWindow);
        // A saver fills the root window only when asked for it and given no other.
        if (Request.Kind == TStartKind::Saver && Request.WindowId == 0)
            Check(std::find_if(Words.begin() + 1, Words.end(),
                               [](const std::string& Word) {
                                   return Word == "--root" || Word == "-root";
                               }) != Words.end() &&
                  (ScreenSaverWindow == nullptr || ScreenSaverWindow[0] == '\0'));
        Check((Request.Kind == TStartKind::BadWindow) != Request.Problem.empty());
        if (Request.Kind != TStartKind::Saver)
            Check(Request.WindowId == 0);
        // Help and version answer their exact first argument only, whatever the window.
        const std::string First = Words.size() > 1 ? Words[1] : "";
        Check((Request.Kind == TStartKind::Help) == (First == "--help"));
        Check((Request.Kind == TStartKind::Version) == (First == "--version"));
    }
    return 0;
}
