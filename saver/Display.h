#pragma once

#include <string>

/// Why Qt would find no display for a start with these arguments, as a sentence for stderr; empty
/// when it will find one. Qt's xcb platform aborts the process on a display it cannot open, so
/// that one is tried first with a connection of our own, on the display Qt would take (its
/// "-display NAME" option, else DISPLAY). Platforms that need no display (offscreen, vnc) always
/// have one; Wayland is taken on WAYLAND_DISPLAY's word.
std::string DisplayProblem(int Argc, const char* const* Argv);
