// The program entry: globals and debug log, the single-instance guard, the command line, then
// the window and the event loop.

#include "app/Globals.h"
#include "app/ProgramEntry.h"
#include "ui/FrmMain.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace
{
/// Qt aborts when it finds no display; say plainly what to do instead.
bool DisplayAvailable()
{
    const auto Set = [](const char* Name) {
        const char* Value = std::getenv(Name);
        return Value && *Value;
    };
    return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}
} // namespace

int main(int Argc, char** Argv)
{
    try
    {
        SetUpGlobals();
    }
    catch (const std::exception& Error)
    {
        std::fprintf(stderr, "marblecloud: %s\n", Error.what());
        return EXIT_FAILURE;
    }

    if (IsAlreadyRunning("Marblecloud"))
        return EXIT_SUCCESS;

    // Decided on the raw argument, before Qt reads (and may take away) options of its own.
    const std::string FirstParam = FirstParamOf(Argc, Argv);
    if (!OpensMainWindow(FirstParam))
        return EXIT_SUCCESS;

    if (!DisplayAvailable())
    {
        std::fprintf(stderr,
                     "marblecloud: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or under a virtual display:\n"
                     "    xvfb-run -a %s\n",
                     Argv[0]);
        return EXIT_FAILURE;
    }

    QApplication Application(Argc, Argv);
    TFormBalls FormBalls;
    FormBalls.show();
    Application.exec();
    return EXIT_SUCCESS;
}
