/*
 * Works out, before Qt starts, whether it will find a display. The platform and display come from
 * Qt's own options, falling back to QT_QPA_PLATFORM and DISPLAY, and only the xcb case, named or
 * implied, is tested by opening and closing a connection.
 */
#include "saver/Display.h"

#include "platform/Quoted.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace
{
std::string Variable(const char* Name)
{
    const char* Text = std::getenv(Name);
    return Text ? Text : "";
}

/// The value of Qt's option Name ("-display"), written with one dash or two; none when absent.
const char* QtOption(int Argc, const char* const* Argv, std::string_view Name)
{
    const char* Value = nullptr;
    // Index + 1 < Argc ignores an option in last place, which has no value. A later occurrence
    // overrides an earlier one, and ++Index keeps a value from being read as an option.
    for (int Index = 1; Index + 1 < Argc && Argv[Index] != nullptr; ++Index)
    {
        std::string_view Word = Argv[Index];
        if (Word.starts_with("--"))
            Word.remove_prefix(1);
        if (Word == Name)
            Value = Argv[++Index];
    }
    return Value;
}
} // namespace

std::string DisplayProblem(int Argc, const char* const* Argv)
{
    const char* PlatformOption = QtOption(Argc, Argv, "-platform");
    const std::string Platform = PlatformOption ? PlatformOption : Variable("QT_QPA_PLATFORM");
    const bool Xcb = Platform.starts_with("xcb");
    const char* DisplayOption = QtOption(Argc, Argv, "-display");
    const std::string Display = DisplayOption ? DisplayOption : Variable("DISPLAY");
    const bool Wayland = !Variable("WAYLAND_DISPLAY").empty();
    const std::string None = "no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    if (!Platform.empty() && !Xcb)
    {
        if (!Platform.starts_with("wayland"))
            return ""; // offscreen, vnc and the like
        return Wayland || !Display.empty() ? "" : None;
    }
    // Without a platform named, a Wayland session may give Qt its own display.
    if (!Xcb && Wayland)
        return "";
    if (Display.empty())
        return Xcb ? "no display found (DISPLAY is not set)" : None;
    // xcb_connect returns a connection object even on failure, so the error is read from it and it
    // is disconnected either way.
    xcb_connection_t* Connection = xcb_connect(Display.c_str(), nullptr);
    const bool Failed = xcb_connection_has_error(Connection) != 0;
    xcb_disconnect(Connection);
    return Failed ? "cannot open display " + Quoted(Display) : "";
}
