#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The screen-saver mode: the animation alone, filling window WindowId (the root window for 0),
/// with no panel, no recording and no settings written, until the window is destroyed or a signal
/// ends the process. The scene is the scaled view (see ScaledBoxFor): the same at every window
/// size, and it follows the window's size. The parameters are those of the settings file, read
/// once, under the saver's Options (see ApplySaverOptions). Nothing guards against other copies: a
/// saver may start one per monitor. Problems go to stderr and the debug log, never into a message
/// box. Needs an X display: on Wayland alone it says to use the full-screen animation. Returns the
/// exit code: 0 when the window went, 1 on a problem, 2 for options it does not know.
int RunSaver(int Argc, char** Argv, uint32_t WindowId, const std::vector<std::string>& Options);

/// The same animation in a full-screen window of its own, on any platform Qt has (X11 and
/// Wayland), until the first key press or motion of the pointer, or a signal. Like the saver: no
/// instance guard, nothing written but the log. Returns the exit code as RunSaver does.
int RunFullScreen(int Argc, char** Argv, const std::vector<std::string>& Options);

/// A saver start that cannot go on (its window id is missing or no number): Problem goes to stderr
/// and the debug log, as the saver's own problems do. Returns the exit code, 1.
int ReportSaverProblem(const std::string& Problem);
