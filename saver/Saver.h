#pragma once

#include "app/ProgramEntry.h"

/// The screen-saver mode: the animation alone, filling the window Request names (the root window
/// for 0), with no panel, no recording and no settings written, until the window is destroyed or
/// a signal ends the process. The box is the window's size and follows it; the parameters are
/// those of the settings file, read once. Nothing guards against other copies: a saver may start
/// one per monitor. Problems, a BadWindow request among them, go to stderr and the debug log,
/// never into a message box. Returns the exit code: 0 when the window went, 1 on a problem.
int RunSaver(int Argc, char** Argv, const TStartRequest& Request);
