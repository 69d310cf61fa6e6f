#include "app/ProgramEntry.h"

#include "platform/Quoted.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <sys/stat.h>

std::string FirstParamOf(int Argc, const char* const* Argv)
{
    std::string Param = Argc > 1 && Argv[1] ? Argv[1] : "";
    for (char& C : Param)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return Param;
}

bool OpensMainWindow(std::string_view FirstParam)
{
    const std::string_view Two = FirstParam.substr(0, 2);
    if (Two == "/C" || Two == "-C" || FirstParam.starts_with('C') || FirstParam.empty())
        return true;
    if (Two == "/P" || Two == "-P" || FirstParam.starts_with('P'))
        return false;
    return true;
}

std::optional<uint32_t> ParseWindowId(std::string_view Text)
{
    int Base = 10;
    if (Text.starts_with("0x") || Text.starts_with("0X"))
    {
        Base = 16;
        Text.remove_prefix(2);
    }
    // from_chars takes no prefix and, for an unsigned number, no sign; it reports what overflows.
    uint32_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() || Value == 0)
        return std::nullopt; // 0 is None, never a window
    return Value;
}

namespace
{
TStartRequest SaverOn(const char* Text, const char* Source, std::vector<std::string> Options)
{
    if (const std::optional<uint32_t> Id = ParseWindowId(Text))
        return {TStartKind::Saver, *Id, "", std::move(Options)};
    return {TStartKind::BadWindow, 0, std::string(Source) + " is not a window id: " + Quoted(Text)};
}

bool IsSetupName(std::string_view Name)
{
    constexpr std::string_view Extension = ".MARBLE";
    return Name.size() > Extension.size() &&
           std::equal(Extension.begin(), Extension.end(), Name.end() - Extension.size(),
                      [](char Upper, char C) {
                          return Upper == (C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C);
                      });
}

std::vector<std::string> WordsFrom(int First, int Argc, const char* const* Argv)
{
    std::vector<std::string> Words;
    for (int Index = First; Index < Argc && Argv[Index] != nullptr; ++Index)
        Words.emplace_back(Argv[Index]);
    return Words;
}
} // namespace

std::string SetupFileArgument(int Argc, const char* const* Argv,
                              const std::function<bool(const char* Name)>& IsFile)
{
    if (Argc < 2 || Argv[1] == nullptr || !IsSetupName(Argv[1]) || !IsFile(Argv[1]))
        return "";
    return Argv[1];
}

bool FileExists(const char* Name)
{
    struct stat Status;
    return ::stat(Name, &Status) == 0;
}

TStartRequest DecideStart(int Argc, const char* const* Argv, const char* ScreenSaverWindow,
                          const std::function<bool(const char* Name)>& IsFile)
{
    const std::string_view First = Argc > 1 && Argv[1] ? Argv[1] : "";
    const bool GivenWindow = ScreenSaverWindow != nullptr && ScreenSaverWindow[0] != '\0';
    if (First == "--root" || First == "-root")
        return GivenWindow
                   ? SaverOn(ScreenSaverWindow, "XSCREENSAVER_WINDOW", WordsFrom(2, Argc, Argv))
                   : TStartRequest{TStartKind::Saver, 0, "", WordsFrom(2, Argc, Argv)};
    if (First == "--window-id" || First == "-window-id")
    {
        if (Argc < 3 || Argv[2] == nullptr)
            return {TStartKind::BadWindow, 0, std::string(First) + " needs a window id"};
        return SaverOn(Argv[2], Argv[1], WordsFrom(3, Argc, Argv));
    }
    if (First == "--fullscreen" || First == "-fullscreen")
        return {TStartKind::FullScreen, 0, "", WordsFrom(2, Argc, Argv)};
    if (First == "--help")
        return {TStartKind::Help, 0, ""};
    if (First == "--version")
        return {TStartKind::Version, 0, ""};
    if (Argc < 2 && GivenWindow)
        return SaverOn(ScreenSaverWindow, "XSCREENSAVER_WINDOW", {});
    // "party.marble" is a setup to open, not a preview request, when there is such a file.
    if (IsFile && !SetupFileArgument(Argc, Argv, IsFile).empty())
        return {TStartKind::MainWindow, 0, ""};
    return {OpensMainWindow(FirstParamOf(Argc, Argv)) ? TStartKind::MainWindow : TStartKind::End, 0,
            ""};
}

std::string HelpText()
{
    return R"(Usage: marblecloud [OPTION]

Coloured balls attract and repel each other inside an invisible box. With no option, or with any
other than these, the window opens (one at a time; a second start ends at once).

Options:
  --root             the screen-saver mode: fills the window XSCREENSAVER_WINDOW names, else the
                     root window
  --window-id ID     the screen-saver mode in window ID (decimal, or hexadecimal after 0x)
  /p, -p, p          a preview request (any first argument beginning so, in either case):
                     ends at once and shows nothing
  --help             show this text
  --version          show the version

The settings, the debug log and recordings go beside the program when it is a copy in a folder
of your own; an installed copy keeps them in ~/.config/marblecloud/, ~/.local/state/marblecloud/
and your videos folder (or where XDG_CONFIG_HOME, XDG_STATE_HOME and user-dirs.dirs say).
Exit status: 0, or 1 when the program cannot start (no display, a bad window id).
)";
}

std::string VersionText()
{
    return "marblecloud " MARBLE_VERSION "\n";
}
