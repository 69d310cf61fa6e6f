#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The first command-line argument upper-cased (only 'a' to 'z' change); empty when there is none.
std::string FirstParamOf(int Argc, const char* const* Argv);

/// False for a preview request, a first argument beginning with "/P", "-P" or "P" after
/// upper-casing; every other start, "/C" and no argument included, opens the main window.
bool OpensMainWindow(std::string_view FirstParam);

/// What a start does.
enum class TStartKind
{
    MainWindow,
    End,        // at once, with exit code 0
    Saver,      // the animation alone, filling a window a screen saver gives
    BadWindow,  // a saver start whose window id is missing or no number: exit code 1
    FullScreen, // the saver's animation in a full-screen window of its own, X11 or Wayland
    Help,       // print HelpText() on stdout, exit code 0
    Version,    // print VersionText() on stdout, exit code 0
};

struct TStartRequest
{
    TStartRequest(TStartKind Kind = TStartKind::MainWindow, uint32_t WindowId = 0,
                  std::string Problem = "", std::vector<std::string> Options = {},
                  std::string Setup = "")
        : Kind(Kind), WindowId(WindowId), Problem(std::move(Problem)), Options(std::move(Options)),
          Setup(std::move(Setup))
    {
    }

    TStartKind Kind = TStartKind::MainWindow;
    /// For Saver: the window to fill; 0 for the screen's root window.
    uint32_t WindowId = 0;
    /// For BadWindow: what is wrong, for stderr and the log.
    std::string Problem;
    /// For Saver and FullScreen: the other words, the animation's options, in their order.
    std::vector<std::string> Options;
    /// For MainWindow: the setup the start names, a file name or a share code as the user wrote
    /// it (see ParseWindowArguments); empty for none.
    std::string Setup;

    friend bool operator==(const TStartRequest&, const TStartRequest&) = default;
};

/// A word of the command line that DecideStart or ParseWindowArguments knows, besides the
/// saver's options (saver/SaverOptions.h). OneDash: "-root" is "--root" too.
struct TStartOption
{
    std::string_view Name;
    bool OneDash;
};
inline constexpr TStartOption RootOption{"--root", true};
inline constexpr TStartOption WindowIdOption{"--window-id", true};
inline constexpr TStartOption FullScreenOption{"--fullscreen", true};
inline constexpr TStartOption SetupOption{"--setup", true};
inline constexpr TStartOption HelpOption{"--help", false};
inline constexpr TStartOption VersionOption{"--version", false};
/// Every one of them, for --help and its test.
inline constexpr const TStartOption* StartOptions[] = {
    &RootOption, &WindowIdOption, &FullScreenOption, &SetupOption, &HelpOption, &VersionOption};

/// Decides on the command line and on XSCREENSAVER_WINDOW (ScreenSaverWindow; null or empty when
/// unset), the way X11 screen savers start their display modes.
///
/// A first argument "--help" or "--version" asks for that text alone, with or without a display.
/// A first argument that is a switch of another platform's screen-saver command line (see
/// IsScreenSaverSwitch) decides as OpensMainWindow says, the rest unread: a
/// preview request ("/p 1234", "Preview") ends at once, anything else opens the main window. A
/// first argument that begins with P is a preview request too, unless it names an existing setup
/// file (it ends in ".marble", in any case, and IsFile says it exists).
///
/// Otherwise the words are options in any order, as XScreenSaver's settings dialog writes them
/// ("--root -count 1001 --window-id 0x600007"). "--window-id ID" (or "-window-id ID") fills window
/// ID; else "--root" (or "-root") fills the window XSCREENSAVER_WINDOW names, else the root window;
/// else "--fullscreen" (or "-fullscreen") starts the full-screen animation; the other words are
/// the animation's options. Without any of them the main window opens with the setup the words
/// name. With no argument at all, XSCREENSAVER_WINDOW alone fills that window.
TStartRequest DecideStart(int Argc, const char* const* Argv, const char* ScreenSaverWindow,
                          const std::function<bool(const char* Name)>& IsFile = nullptr);

/// Whether Word, the first argument, is a switch of the screen-saver command line of another
/// platform: a word that begins with no dash and names no setup ("/c", "/s", "config"), or a dash
/// and at most one more character, maybe followed by ':' ("-", "-c", "-c:1234"). The window always
/// took these. "-count" or "--bogus" is none.
bool IsScreenSaverSwitch(std::string_view Word);

/// What the words of a start that opens the main window (the arguments after the program's name)
/// ask of it.
struct TWindowArguments
{
    /// The setup to open: a word that ends in ".marble" (in any case) or is a share code (see
    /// IsShareCode), or the word after "--setup" (or "-setup", "--setup="); empty for none.
    std::string Setup;
    /// The first word the window does not take, said for stderr; empty when it takes them all.
    std::string Problem;
};

/// Reads Words as the main window takes them: nothing, a first word that is a switch of another
/// platform's screen savers (what follows it is not read), or as ParseWindowOptions says.
TWindowArguments ParseWindowArguments(const std::vector<std::string>& Words);

/// Reads Words as options of the window: at most one setup, named in any of the ways above. Every
/// other word is a problem: an option of the animation alone, a second setup, or a word it does
/// not know. For the words Qt leaves once it has taken its own options away.
TWindowArguments ParseWindowOptions(const std::vector<std::string>& Words);

/// Whether Name exists in the file system, as DecideStart asks about a setup file.
bool FileExists(const char* Name);

/// What --help prints: how to start the program, one option a line.
std::string HelpText();

/// What --version prints: the program's name and version, one line.
std::string VersionText();

/// A window id as screen savers write it: decimal digits, or "0x"/"0X" and hexadecimal digits;
/// non-zero and at most 32 bits; no sign, blank or anything else. None for anything else.
std::optional<uint32_t> ParseWindowId(std::string_view Text);
