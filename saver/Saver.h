#pragma once

#include <cstdint>
#include <string>

/// The screen-saver mode: the animation alone, filling window WindowId (the root window for 0),
/// with no panel, no recording and no settings written, until the window is destroyed or a signal
/// ends the process. The box is the window's size and follows it; the parameters are those of the
/// settings file, read once. Nothing guards against other copies: a saver may start one per
/// monitor. Problems go to stderr and the debug log, never into a message box. Returns the exit
/// code: 0 when the window went, 1 on a problem.
int RunSaver(int Argc, char** Argv, uint32_t WindowId);

/// A saver start that cannot go on (its window id is missing or no number): Problem goes to stderr
/// and the debug log, as the saver's own problems do. Returns the exit code, 1.
int ReportSaverProblem(const std::string& Problem);
