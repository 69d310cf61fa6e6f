// The program entry: the command line, globals and debug log, then either the screen-saver mode
// or the single-instance guard, the window and the event loop.

#include "app/ProgramEntry.h"
#include "app/RunningCopy.h"
#include "globals/ClosingStep.h"
#include "globals/Globals.h"
#include "saver/Display.h"
#include "saver/Saver.h"
#include "ui/ErrorHandler.h"
#include "ui/FrmMain.h"
#include "world/Setup.h"

#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
int TerminationPipe[2] = {-1, -1};
/// Set once the window has closed: the settings and any recording are saved, and what is left is
/// taking the process down.
std::atomic<bool> Closed = false;
int DeadlinePipe[2] = {-1, -1};

/// How long closing may take after a termination signal before the program ends without it.
constexpr long CloseDeadlineNanoseconds = 450'000'000;
/// The debug log, opened when the event loop takes the signal, for the line the deadline writes;
/// -1 before, or when it cannot be opened. DeadlineLineStart is set before it is.
std::atomic<int> DeadlineLog = -1;
std::string DeadlineLineStart;

void OnTerminationSignal(int Signal)
{
    const char Byte = static_cast<char>(Signal);
    [[maybe_unused]] const ssize_t Written = ::write(TerminationPipe[1], &Byte, 1);
    if (DeadlinePipe[1] >= 0)
    {
        [[maybe_unused]] const ssize_t Told = ::write(DeadlinePipe[1], &Byte, 1);
    }
}

/// Whatever closing meets after a termination signal (a file that does not answer, a dialog the
/// event loop cannot reject), the program is gone within half a second: a logout waits for no one.
/// A thread that sleeps until the first signal, then until the deadline; a close that finishes
/// first ends the process, and the thread with it. A recording cut off so stays on disk for the
/// next start to recover, a settings file half written leaves the old one as it was; which of them
/// was cut is said on stderr and in the debug log. The close may be held in any call, a lock
/// taken: the thread writes what was prepared, with nothing that allocates or locks.
void EndAtTheDeadline()
{
    if (::pipe2(DeadlinePipe, O_CLOEXEC) != 0)
        return;
    std::thread([] {
        char Signal = 0;
        while (::read(DeadlinePipe[0], &Signal, 1) != 1)
        {
        }
        timespec Left = {0, CloseDeadlineNanoseconds};
        while (::nanosleep(&Left, &Left) != 0)
        {
        }
        // Closed in time: nothing is lost by ending now rather than after the rest of the
        // teardown (which a sanitizer's leak check at exit, say, makes long).
        if (Closed)
            ::_exit(EXIT_SUCCESS);
        const char* const Dropped = ClosingStep;
        char Line[256];
        size_t Length = 0;
        const auto Append = [&](const char* Text) {
            while (*Text != '\0' && Length < sizeof Line)
                Line[Length++] = *Text++;
        };
        const auto Say = [&](const char* Start, const char* End) {
            Length = 0;
            Append(Start);
            Append("closing took too long; ended without it");
            if (Dropped)
            {
                Append(": ");
                Append(Dropped);
            }
            Append(End);
        };
        Say("marblecloud: ", "\n");
        [[maybe_unused]] const ssize_t Written = ::write(STDERR_FILENO, Line, Length);
        if (const int Log = DeadlineLog; Log >= 0)
        {
            Say(DeadlineLineStart.c_str(), "\r\n");
            [[maybe_unused]] const ssize_t Logged = ::write(Log, Line, Length);
        }
        ::_exit(128 + Signal);
    }).detach();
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
    EndAtTheDeadline();
    return true;
}

/// The setup the start named, in the window; one that cannot be read is said in the window, as
/// Ctrl+O says it, and on stderr for whoever started the program from a terminal.
void OpenStartSetup(TFormBalls& Window, const std::string& Setup)
{
    const TSetupResult Read = ReadSetupArgument(Setup);
    if (Read.Setup)
    {
        Window.ApplySetup(*Read.Setup);
        return;
    }
    std::fprintf(stderr, "marblecloud: %s\n", Read.Error.c_str());
    ReportError(QString::fromStdString(Read.Error));
}

/// Qt's file dialogs keep the folders they visited in the user's "QtProject.conf" (QSettings of the
/// organisation "QtProject"), a file the program would otherwise write and the user never asked
/// for; the program remembers its own folders in its settings file. No QSettings of the user is
/// wanted, so they all go where no file can ever be made: below /dev/null, which is no folder,
/// so nobody can plant one there either. Reads find nothing and writes fail quietly.
void KeepQtSettingsUnwritten()
{
    for (const QSettings::Format Format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(Format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

void CloseOnTerminationSignals(TFormBalls& Window)
{
    auto* Notifier = new QSocketNotifier(TerminationPipe[0], QSocketNotifier::Read, &Window);
    QObject::connect(Notifier, &QSocketNotifier::activated, &Window, [&Window] {
        char Bytes[16];
        while (::read(TerminationPipe[0], Bytes, sizeof Bytes) > 0)
        {
        }
        if (DeadlineLog < 0)
            try
            {
                std::string LineStart;
                const int Log = OpenDebugLog(LineStart);
                DeadlineLineStart = std::move(LineStart);
                DeadlineLog = Log; // closed with the process
            }
            catch (const std::exception&)
            {
                // the deadline's line goes to stderr alone
            }
        Window.Terminate();
    });
}
} // namespace

int main(int Argc, char** Argv)
{
    // Decided on the raw arguments, before Qt reads (and may take away) options of its own.
    const TStartRequest Start =
        DecideStart(Argc, Argv, std::getenv("XSCREENSAVER_WINDOW"), FileExists);
    // Asking what the program is touches no file and needs no display.
    if (Start.Kind == TStartKind::Help || Start.Kind == TStartKind::Version)
    {
        const std::string Text = Start.Kind == TStartKind::Help ? HelpText() : VersionText();
        std::fputs(Text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    try
    {
        // The saver and the full-screen animation may run beside a window: its log stays.
        const bool BesideWindow = Start.Kind == TStartKind::Saver ||
                                  Start.Kind == TStartKind::FullScreen ||
                                  Start.Kind == TStartKind::BadWindow;
        SetUpGlobals(BesideWindow ? TLogStart::Append : TLogStart::Anew);
    }
    catch (const std::exception& Error)
    {
        std::fprintf(stderr, "marblecloud: %s\n", Error.what());
        return EXIT_FAILURE;
    }

    if (Start.Kind == TStartKind::BadWindow)
        return ReportSaverProblem(Start.Problem);
    // One per monitor, or one an idle daemon starts beside the window: no single-instance guard.
    if (Start.Kind == TStartKind::Saver)
        return RunSaver(Argc, Argv, Start.WindowId, Start.Options);
    if (Start.Kind == TStartKind::FullScreen)
        return RunFullScreen(Argc, Argv, Start.Options);

    // A second copy hands the setup it was given, if any, to the running one.
    if (IsAlreadyRunning("Marblecloud"))
        return HandToRunningCopy(Start.Setup);
    if (Start.Kind == TStartKind::End)
        return EXIT_SUCCESS;

    if (const std::string Problem = DisplayProblem(Argc, Argv); !Problem.empty())
    {
        std::fprintf(stderr, "marblecloud: %s\n", Problem.c_str());
        if (Problem.starts_with("no display"))
            std::fprintf(stderr,
                         "Start it from a desktop session, or under a virtual display:\n"
                         "    xvfb-run -a %s\n",
                         Argv[0]);
        return EXIT_FAILURE;
    }

    const bool CatchesSignals = CatchTerminationSignals();
    // A switch of another platform's savers takes the window with whatever follows it.
    const bool Switch = Argc > 1 && IsScreenSaverSwitch(Argv[1]);
    KeepQtSettingsUnwritten();
    QApplication Application(Argc, Argv);
    // Qt has taken its own options away: what is left is the window's, or a mistake.
    const TWindowArguments Left =
        Switch ? TWindowArguments{}
               : ParseWindowOptions(std::vector<std::string>(Argv + 1, Argv + Argc));
    if (!Left.Problem.empty())
    {
        std::fprintf(stderr, "marblecloud: %s\nTry \"marblecloud --help\".\n",
                     Left.Problem.c_str());
        return 2;
    }
    TFormBalls FormBalls;
    if (CatchesSignals)
        CloseOnTerminationSignals(FormBalls);
    // Listening before the window shows: a start that sees the window finds it listening.
    ListenForLaterStarts(FormBalls);
    FormBalls.show();
    // Before the first tick, so that the first population is the setup's.
    if (!Start.Setup.empty())
        OpenStartSetup(FormBalls, Start.Setup);
    Application.exec();
    Closed = true;
    return EXIT_SUCCESS;
}
