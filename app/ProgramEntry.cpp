/*
 * Turns the command-line words and XSCREENSAVER_WINDOW into one start request. DecideStart first
 * answers help and version, then a preview request or another platform's screen-saver switch.
 * Otherwise it scans every word for --root, --window-id and --fullscreen and passes the remaining
 * words on as the animation's options. Without any of those three it opens the main window with
 * the setup ParseWindowArguments finds. ParseWindowOptions accepts at most one setup and keeps
 * only the first problem.
 */
#include "app/ProgramEntry.h"

#include "platform/Quoted.h"
#include "saver/SaverOptions.h"
#include "world/Setup.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <sys/stat.h>

std::string FirstParamOf(int Argc, const char* const* Argv)
{
    // A null Argv[1] counts as no argument.
    std::string Param = Argc > 1 && Argv[1] ? Argv[1] : "";
    // Only ASCII letters change, whatever the locale, so the length and every other byte stay.
    for (char& C : Param)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return Param;
}

bool OpensMainWindow(std::string_view FirstParam)
{
    const std::string_view Two = FirstParam.substr(0, 2);
    // Window switches are tested before preview ones, so "/CP" opens the window. "PARTY.MARBLE"
    // starts with P and so returns false; DecideStart catches existing setup files before asking.
    if (Two == "/C" || Two == "-C" || FirstParam.starts_with('C') || FirstParam.empty())
        return true;
    if (Two == "/P" || Two == "-P" || FirstParam.starts_with('P'))
        return false;
    return true;
}

// For example, "0x600007" is read in base 16 as 6291463. "0x" alone leaves nothing to read and
// gives none. "12a" fails because End must reach the end. "4294967296" fails with
// result_out_of_range.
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
// Source names where Text came from, so the problem reads like "XSCREENSAVER_WINDOW is not a
// window id: ...". Options are dropped when the id is bad.
TStartRequest SaverOn(const std::string& Text, const std::string& Source,
                      std::vector<std::string> Options)
{
    if (const std::optional<uint32_t> Id = ParseWindowId(Text))
        return {TStartKind::Saver, *Id, "", std::move(Options)};
    return {TStartKind::BadWindow, 0, Source + " is not a window id: " + Quoted(Text)};
}

bool IsSetupName(std::string_view Name)
{
    constexpr std::string_view Extension = ".MARBLE";
    // The word must be strictly longer than the extension, so ".marble" alone is no setup name.
    // Only the word's characters are upper-cased, so "a.Marble" matches.
    return Name.size() > Extension.size() &&
           std::equal(Extension.begin(), Extension.end(), Name.end() - Extension.size(),
                      [](char Upper, char C) {
                          return Upper == (C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C);
                      });
}

bool NamesSetup(std::string_view Word)
{
    return IsSetupName(Word) || IsShareCode(Word);
}

bool Is(std::string_view Word, const TStartOption& Option)
{
    // With OneDash, substr(1) drops the first dash of the name, so "-root" also matches "--root".
    return Word == Option.Name || (Option.OneDash && Word == Option.Name.substr(1));
}

std::vector<std::string> WordsFrom(int First, int Argc, const char* const* Argv)
{
    std::vector<std::string> Words;
    // Stops at the first null entry even when Argc counts further.
    for (int Index = First; Index < Argc && Argv[Index] != nullptr; ++Index)
        Words.emplace_back(Argv[Index]);
    return Words;
}

/// Why the window does not take Word, which is none of its own.
std::string Refusal(const std::string& Word)
{
    if (IsSaverOption(Word))
        return Quoted(Word) + " sets the animation alone: give it with --root, --window-id ID or "
                              "--fullscreen";
    if (Is(Word, HelpOption) || Is(Word, VersionOption))
        return Quoted(Word) + " must be the first argument";
    return (Word.starts_with('-') ? "unknown option " : "unknown argument ") + Quoted(Word);
}
} // namespace

bool FileExists(const char* Name)
{
    struct stat Status;
    return ::stat(Name, &Status) == 0;
}

bool IsScreenSaverSwitch(std::string_view Word)
{
    if (NamesSetup(Word))
        return false;
    // "/c", "-", "-c" and "-c:1234" are switches; "-count" and "--bogus" are not. A name like
    // "x.MARBLE" is excluded earlier.
    return !Word.starts_with('-') || Word.size() <= 2 || Word[2] == ':';
}

TWindowArguments ParseWindowArguments(const std::vector<std::string>& Words)
{
    // What follows a switch (a window handle) was never read.
    if (!Words.empty() && IsScreenSaverSwitch(Words[0]))
        return {};
    return ParseWindowOptions(Words);
}

TWindowArguments ParseWindowOptions(const std::vector<std::string>& Words)
{
    TWindowArguments Result;
    // Keeps only the first problem; later words are still read so the setup can be found.
    const auto Refuse = [&Result](const std::string& Problem) {
        if (Result.Problem.empty())
            Result.Problem = Problem;
    };
    for (size_t Index = 0; Index < Words.size(); ++Index)
    {
        std::optional<std::string> Named;
        try
        {
            // A usage error from SetupOptionAt becomes the problem, and reading moves on to the
            // next word.
            Named = SetupOptionAt(Words, Index);
        }
        catch (const ESaverUsageError& Error)
        {
            Refuse(Error.what());
            continue;
        }
        // A bare word naming a setup counts the same as one given through the option.
        if (!Named && NamesSetup(Words[Index]))
            Named = Words[Index];
        if (!Named)
            Refuse(Refusal(Words[Index]));
        else if (!Result.Setup.empty())
            Refuse("one setup at a time: " + Quoted(*Named) + " after " + Quoted(Result.Setup));
        else
            Result.Setup = *Named;
    }
    return Result;
}

TStartRequest DecideStart(int Argc, const char* const* Argv, const char* ScreenSaverWindow,
                          const std::function<bool(const char* Name)>& IsFile)
{
    const std::vector<std::string> Words = WordsFrom(1, Argc, Argv);
    // An empty variable counts as unset.
    const bool GivenWindow = ScreenSaverWindow != nullptr && ScreenSaverWindow[0] != '\0';
    if (Words.empty())
        return GivenWindow ? SaverOn(ScreenSaverWindow, "XSCREENSAVER_WINDOW", {})
                           : TStartRequest{TStartKind::MainWindow};
    const std::string& First = Words[0];
    if (Is(First, HelpOption))
        return {TStartKind::Help};
    if (Is(First, VersionOption))
        return {TStartKind::Version};
    // "party.marble" is a setup to open, not a preview request, when there is such a file.
    const bool ExistingSetup = IsSetupName(First) && IsFile && IsFile(First.c_str());
    if (!ExistingSetup && !OpensMainWindow(FirstParamOf(Argc, Argv)))
        return {TStartKind::End};
    // Past the preview test, a switch opens the window and the words after it go unread.
    if (IsScreenSaverSwitch(First))
        return {TStartKind::MainWindow};

    // XScreenSaver's dialog writes the options first and "--window-id ID" last.
    bool Root = false;
    bool FullScreen = false;
    std::optional<std::string> Id;
    std::string IdSource;
    std::vector<std::string> Options;
    for (size_t Index = 0; Index < Words.size(); ++Index)
    {
        const std::string& Word = Words[Index];
        if (Is(Word, RootOption))
            Root = true;
        else if (Is(Word, FullScreenOption))
            FullScreen = true;
        else if (Is(Word, WindowIdOption))
        {
            // A trailing "--window-id" is a BadWindow. When the option appears twice, the later id
            // replaces the earlier one.
            if (Index + 1 == Words.size())
                return {TStartKind::BadWindow, 0, Word + " needs a window id"};
            IdSource = Word;
            Id = Words[++Index];
        }
        else
            Options.push_back(Word);
    }
    // An id wins over --root, and --root wins over --fullscreen. "--root -count 1001 --window-id
    // 0x600007" fills window 6291463 with options {"-count", "1001"}.
    if (Id)
        return SaverOn(*Id, IdSource, std::move(Options));
    if (Root)
        return GivenWindow ? SaverOn(ScreenSaverWindow, "XSCREENSAVER_WINDOW", std::move(Options))
                           : TStartRequest{TStartKind::Saver, 0, "", std::move(Options)};
    if (FullScreen)
        return {TStartKind::FullScreen, 0, "", std::move(Options)};
    // The words go unused as options here; only the setup is taken, and any problem
    // ParseWindowArguments finds is not reported by this function.
    return {TStartKind::MainWindow, 0, "", {}, ParseWindowArguments(Words).Setup};
}

std::string HelpText()
{
    // The saver's own option list is spliced between the two raw strings.
    return R"(Usage: marblecloud [FILE.marble | CODE | --setup FILE|CODE]
       marblecloud --root | --window-id ID | --fullscreen [OPTION]...
       marblecloud --help | --version

Coloured balls attract and repel each other inside an invisible box.

The window (one at a time; a second start ends at once):
  FILE.marble        open this setup file (Ctrl+S saves one)
  CODE               apply this share code, "marblecloud1-" and 32 characters (Ctrl+C
                     copies one)
  --setup FILE|CODE  either of them
  /c, /s, -c, /c:N   another platform's screen-saver switches: the window, as with no argument
  /p, -p, p          a preview request (any first argument beginning so, in either case):
                     ends at once and shows nothing

The animation alone, with no window (several may run at once):
  --root             the screen-saver mode: fills the window XSCREENSAVER_WINDOW names, else the
                     root window
  --window-id ID     the screen-saver mode in window ID (decimal, or hexadecimal after 0x)
  --fullscreen       full screen until a key or a motion of the pointer (X11 or Wayland)
Its )" + SaverUsage() +
           R"(These come in any order, before or after --root, --window-id ID or --fullscreen; each
name takes one dash or two, and "--balls=9" is "--balls 9".

  --help             show this text
  --version          show the version
Qt's own options (such as -display NAME or -style NAME) go to Qt; -platform NAME, which begins
like a preview request, goes after another argument.

The settings, the debug log and recordings go beside the program when it is a copy in a folder
of your own; an installed copy keeps them in ~/.config/marblecloud/, ~/.local/state/marblecloud/
and your videos folder (or where XDG_CONFIG_HOME, XDG_STATE_HOME and user-dirs.dirs say).
Exit status: 0; 1 when the program cannot start (no display, a display it cannot open, a bad
window id, a setup the animation alone cannot read); 2 for an argument it does not take.
)";
}

std::string VersionText()
{
    // MARBLE_VERSION is joined to the literals at compile time, so it must expand to a string
    // literal.
    return "marblecloud " MARBLE_VERSION "\n";
}
