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
                  std::string Problem = "", std::vector<std::string> Options = {})
        : Kind(Kind), WindowId(WindowId), Problem(std::move(Problem)), Options(std::move(Options))
    {
    }

    TStartKind Kind = TStartKind::MainWindow;
    /// For Saver: the window to fill; 0 for the screen's root window.
    uint32_t WindowId = 0;
    /// For BadWindow: what is wrong, for stderr and the log.
    std::string Problem;
    /// For Saver and FullScreen: the words that follow, the animation's options.
    std::vector<std::string> Options;

    friend bool operator==(const TStartRequest&, const TStartRequest&) = default;
};

/// Decides on the command line and on XSCREENSAVER_WINDOW (ScreenSaverWindow; null or empty when
/// unset), the way X11 screen savers start their display modes. A first argument "--root" or
/// "-root" fills the window XSCREENSAVER_WINDOW names, else the root window; "--window-id ID" or
/// "-window-id ID" fills window ID. With no argument at all, XSCREENSAVER_WINDOW alone fills that
/// window. A first argument "--fullscreen" or "-fullscreen" starts the full-screen animation. The
/// words after these are the animation's options. A first argument that names a setup file (it
/// ends in ".marble", in any case, and IsFile says it exists) opens the main window with that
/// setup, whatever letter it begins with. A first argument "--help" or "--version" asks for that
/// text alone, with or without a display. Every other start goes by the first argument as
/// OpensMainWindow says: a preview request ends at once, anything else opens the main window.
TStartRequest DecideStart(int Argc, const char* const* Argv, const char* ScreenSaverWindow,
                          const std::function<bool(const char* Name)>& IsFile = nullptr);

/// The setup file the command line names for the window to open: its first argument when that
/// ends in ".marble" (in any case) and IsFile says it exists; empty otherwise.
std::string SetupFileArgument(int Argc, const char* const* Argv,
                              const std::function<bool(const char* Name)>& IsFile);

/// Whether Name exists in the file system, as DecideStart asks about a setup file.
bool FileExists(const char* Name);

/// What --help prints: how to start the program, one option a line.
std::string HelpText();

/// What --version prints: the program's name and version, one line.
std::string VersionText();

/// A window id as screen savers write it: decimal digits, or "0x"/"0X" and hexadecimal digits;
/// non-zero and at most 32 bits; no sign, blank or anything else. None for anything else.
std::optional<uint32_t> ParseWindowId(std::string_view Text);
