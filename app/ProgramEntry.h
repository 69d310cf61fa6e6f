#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The first command-line argument upper-cased (only 'a' to 'z' change); empty when there is none.
std::string FirstParamOf(int Argc, const char* const* Argv);

/// False for a preview request, a first argument beginning with "/P", "-P" or "P" after
/// upper-casing; every other start, "/C" and no argument included, opens the main window.
bool OpensMainWindow(std::string_view FirstParam);

/// What a start does.
enum class TStartKind
{
    MainWindow,
    End,       // at once, with exit code 0
    Saver,     // the animation alone, filling a window a screen saver gives
    BadWindow, // a saver start whose window id is missing or no number: exit code 1
    Help,      // print HelpText() on stdout, exit code 0
    Version,   // print VersionText() on stdout, exit code 0
};

struct TStartRequest
{
    TStartKind Kind = TStartKind::MainWindow;
    /// For Saver: the window to fill; 0 for the screen's root window.
    uint32_t WindowId = 0;
    /// For BadWindow: what is wrong, for stderr and the log.
    std::string Problem;

    friend bool operator==(const TStartRequest&, const TStartRequest&) = default;
};

/// Decides on the command line and on XSCREENSAVER_WINDOW (ScreenSaverWindow; null or empty when
/// unset), the way X11 screen savers start their display modes. A first argument "--root" or
/// "-root" fills the window XSCREENSAVER_WINDOW names, else the root window; "--window-id ID" or
/// "-window-id ID" fills window ID. With no argument at all, XSCREENSAVER_WINDOW alone fills that
/// window. A first argument "--help" or "--version" asks for that text alone, with or without a
/// display. Every other start goes by the first argument as OpensMainWindow says: a preview
/// request ends at once, anything else opens the main window.
TStartRequest DecideStart(int Argc, const char* const* Argv, const char* ScreenSaverWindow);

/// What --help prints: how to start the program, one option a line.
std::string HelpText();

/// What --version prints: the program's name and version, one line.
std::string VersionText();

/// A window id as screen savers write it: decimal digits, or "0x"/"0X" and hexadecimal digits;
/// non-zero and at most 32 bits; no sign, blank or anything else. None for anything else.
std::optional<uint32_t> ParseWindowId(std::string_view Text);
