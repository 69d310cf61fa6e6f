// The program entry: the command line, globals and debug log, then either the screen-saver mode
// or the single-instance guard, the window and the event loop.

#include "app/ProgramEntry.h"
#include "globals/Globals.h"
#include "saver/Saver.h"
#include "ui/FrmMain.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
/// Qt aborts when it finds no display; say plainly what to do instead.
bool DisplayAvailable()
{
    const auto Value = [](const char* Name) {
        const char* Text = std::getenv(Name);
        return std::string(Text ? Text : "");
    };
    const std::string Platform = Value("QT_QPA_PLATFORM");
    // Platforms such as offscreen or vnc need no display; xcb and wayland do.
    if (!Platform.empty() && !Platform.starts_with("xcb") && !Platform.starts_with("wayland"))
        return true;
    return !Value("DISPLAY").empty() || !Value("WAYLAND_DISPLAY").empty();
}

int TerminationPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = ::write(TerminationPipe[1], &Byte, 1);
}

/// A logout or `kill` ends the program without asking anything, saving the settings and a running
/// recording rather than losing them. The handler only writes to a pipe, which the event loop
/// reads; a signal that comes before the loop runs waits in the pipe.
bool CatchTerminationSignals()
{
    if (::pipe2(TerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false; // then a signal ends the program as it always would
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = OnTerminationSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(Signal, &Action, nullptr);
    return true;
}

void CloseOnTerminationSignals(TFormBalls& Window)
{
    auto* Notifier = new QSocketNotifier(TerminationPipe[0], QSocketNotifier::Read, &Window);
    QObject::connect(Notifier, &QSocketNotifier::activated, &Window, [&Window] {
        char Bytes[16];
        while (::read(TerminationPipe[0], Bytes, sizeof Bytes) > 0)
        {
        }
        Window.Terminate();
    });
}
} // namespace

int main(int Argc, char** Argv)
{
    // Decided on the raw arguments, before Qt reads (and may take away) options of its own.
    const TStartRequest Start = DecideStart(Argc, Argv, std::getenv("XSCREENSAVER_WINDOW"));
    // Asking what the program is touches no file and needs no display.
    if (Start.Kind == TStartKind::Help || Start.Kind == TStartKind::Version)
    {
        const std::string Text = Start.Kind == TStartKind::Help ? HelpText() : VersionText();
        std::fputs(Text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    try
    {
        SetUpGlobals();
    }
    catch (const std::exception& Error)
    {
        std::fprintf(stderr, "marblecloud: %s\n", Error.what());
        return EXIT_FAILURE;
    }

    if (Start.Kind == TStartKind::BadWindow)
        return ReportSaverProblem(Start.Problem);
    if (Start.Kind == TStartKind::Saver)
        return RunSaver(Argc, Argv, Start.WindowId); // one per monitor: no single-instance guard

    if (IsAlreadyRunning("Marblecloud") || Start.Kind == TStartKind::End)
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

    const bool CatchesSignals = CatchTerminationSignals();
    QApplication Application(Argc, Argv);
    TFormBalls FormBalls;
    if (CatchesSignals)
        CloseOnTerminationSignals(FormBalls);
    FormBalls.show();
    Application.exec();
    return EXIT_SUCCESS;
}
