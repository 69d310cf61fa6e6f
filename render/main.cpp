// marblecloud-render: the animation without a window, into a video file.

#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/Quoted.h"
#include "platform/Random.h"
#include "render/RenderOptions.h"
#include "render/Renderer.h"
#include "world/Parameters.h"
#include "world/Setup.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* ProgramName = "marblecloud-render";

/// Raised for anything that keeps a render from being written; the message says what.
class EFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Set by the first SIGINT, SIGTERM or SIGHUP; the render loop stops at the next frame.
std::atomic<bool> Stop = false;
// The signal that stopped the render, which ends the program in the end.
int StopSignal = 0;

/// The signals that stop a render. The render runs in a thread of its own while the main thread
/// waits for them, so that it can act on a second one even while the file is being closed.
sigset_t StopSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&Set, Signal);
    return Set;
}

/// Removes the temporary files the render's video holds now: exactly the names it created, so
/// that a file another program wrote meanwhile beside the output stays, whatever its name.
void RemoveTemporaryFiles()
{
    for (const std::string& Name : HeldVideoTemporaryFiles())
        ::unlink(Name.c_str());
}

/// Renders Job in a thread of its own while this one waits for the stop signals, the first of
/// which stops the render (the file so far is closed, which says so), a second one abandons the
/// close: the unfinished file is removed and the program ends by that signal at once.
int32_t RenderUntilStopped(const TRenderJob& Job, bool Quiet,
                           const std::function<void(int32_t)>& Progress)
{
    // Blocked before the render's thread starts, so in every thread the render and the encoders
    // start: only this one takes them (and the render thread's end, SIGUSR1).
    sigset_t Waited = StopSignals();
    sigaddset(&Waited, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &Waited, nullptr);
    int32_t Done = 0;
    std::exception_ptr Failure;
    std::atomic<bool> Finished = false;
    const pthread_t Waiting = ::pthread_self();
    std::thread Worker([&] {
        try
        {
            Done = Render(Job, Stop, Progress);
        }
        catch (...)
        {
            Failure = std::current_exception();
        }
        Finished = true;
        ::pthread_kill(Waiting, SIGUSR1); // wakes the wait below
    });
    while (!Finished)
    {
        const int Signal = ::sigwaitinfo(&Waited, nullptr);
        if (Signal <= 0 || Signal == SIGUSR1)
            continue;
        if (StopSignal == 0)
        {
            StopSignal = Signal;
            Stop = true;
            if (!Quiet)
            {
                std::fprintf(stderr, "%s%s: finishing %s… (a second signal abandons it)\n",
                             ::isatty(STDERR_FILENO) ? "\r\033[K" : "", ProgramName,
                             Job.Output.c_str());
                std::fflush(stderr);
            }
            continue;
        }
        // The close is abandoned: nothing unfinished stays, and nothing waits for the thread.
        RemoveTemporaryFiles();
        std::signal(Signal, SIG_DFL);
        sigset_t Only;
        sigemptyset(&Only);
        sigaddset(&Only, Signal);
        ::pthread_sigmask(SIG_UNBLOCK, &Only, nullptr);
        std::raise(Signal);
        std::_Exit(128 + Signal);
    }
    Worker.join();
    if (Failure)
        std::rethrow_exception(Failure);
    return Done;
}

/// Makes sure the settings file can be read before LoadParameters reads it, which would take a
/// missing or unreadable file for the defaults, and would wait for ever on a FIFO.
void CheckSettingsFile(const std::string& Name)
{
    const int Handle = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string Cause;
    struct stat Status;
    if (Handle < 0)
        Cause = std::strerror(errno);
    else if (::fstat(Handle, &Status) != 0)
        Cause = std::strerror(errno);
    else if (S_ISDIR(Status.st_mode))
        Cause = "it is a folder";
    else if (!S_ISREG(Status.st_mode))
        Cause = "it is not a regular file";
    else
    {
        char Byte;
        if (::read(Handle, &Byte, 1) < 0)
            Cause = std::strerror(errno);
    }
    if (Handle >= 0)
        ::close(Handle);
    if (!Cause.empty())
        throw EFailure("cannot read the settings file " + Quoted(Name) + ": " + Cause);
}

/// The parameters the window would have: from the settings file asked for, else from the window's
/// own settings file if there is one (where the window keeps it), else the window's defaults.
TWorldParameters ReadParameters(const TRenderOptions& Options)
{
    std::string Name;
    if (Options.SettingsFile)
        Name = *Options.SettingsFile;
    else
    {
        // Named and placed as the window's own: "marblecloud.INI" in this folder for a portable
        // copy, else in the user's configuration folder (an installed program).
        std::string Folder;
        SplitExeName(ReadExeFile(), Folder, Name);
        Name = DecideFilePlaces(Folder + "marblecloud", KeepsFilesBeside(Folder),
                                [](const char* Variable) { return std::getenv(Variable); })
                   .IniFileName;
        struct stat Status;
        if (::lstat(Name.c_str(), &Status) != 0 && errno == ENOENT)
            return LoadParameters(Name); // the defaults
    }
    CheckSettingsFile(Name);
    return LoadParameters(Name);
}

std::string Clock(double Seconds)
{
    const long Whole = std::lround(Seconds);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%ld:%02ld:%02ld", Whole / 3600, Whole / 60 % 60, Whole % 60);
    return Text;
}

/// Frames done of the total, the rate and the time left, rewritten in place on a terminal.
class TProgress
{
public:
    TProgress(int32_t Total, bool Terminal) : FTotal(Total), FTerminal(Terminal) {}
    ~TProgress() { Finish(); }

    void Update(int32_t Done)
    {
        const double Elapsed = Seconds();
        if (!FTerminal || (Elapsed - FShown < 0.2 && Done < FTotal))
            return;
        FShown = Elapsed;
        const double Rate = Elapsed > 0 ? Done / Elapsed : 0;
        const double Left = Rate > 0 ? (FTotal - Done) / Rate : 0;
        std::fprintf(stderr, "\r%d of %d frames, %.1f frames a second, %s left  ", Done, FTotal,
                     Rate, Clock(Left).c_str());
        std::fflush(stderr);
    }

    /// Clears the progress line, so that what follows (the summary, an error) has it to itself.
    void Finish()
    {
        if (FTerminal && FShown >= 0)
            std::fputs("\r\033[K", stderr);
        FShown = -1;
    }

    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    }

private:
    int32_t FTotal;
    bool FTerminal;
    double FShown = -1;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

int Run(const std::vector<std::string>& Arguments)
{
    TRenderOptions Options;
    try
    {
        Options = ParseRenderOptions(Arguments);
    }
    catch (const EUsageError& Error)
    {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName,
                     Error.what(), ProgramName);
        return 2;
    }
    if (Options.Help || Options.Version)
    {
        std::fputs((Options.Help ? RenderHelp() : RenderVersion()).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    TRenderJob Job;
    if (Options.Setup)
    {
        const TSetupResult Read = ReadSetupArgument(*Options.Setup);
        if (!Read.Setup)
            throw EFailure(Read.Error);
        Job.Parameters = Read.Setup->Parameters;
        Job.Seed = Read.Setup->Seed;
    }
    else
    {
        Job.Parameters = ReadParameters(Options);
        Job.Seed = Options.Seed ? *Options.Seed : ClockSeed();
    }
    Job.FrameCount = Options.FrameCount;
    Job.Output = Options.Output;
    Job.Video.Format = Options.Format;
    Job.Video.Width = Options.Width;
    Job.Video.Height = Options.Height;
    Job.Scaled = Options.Scaled;
    Job.Video.FramesPerSecond = FramesPerSecond;
    Job.Video.Quality = Options.Quality;

    TProgress Progress(Job.FrameCount, !Options.Quiet && ::isatty(STDERR_FILENO));
    const int32_t Done =
        RenderUntilStopped(Job, Options.Quiet, [&](int32_t Frames) { Progress.Update(Frames); });
    Progress.Finish();

    if (!Options.Quiet)
    {
        const std::string Seed = "seed " + std::to_string(Job.Seed);
        const double Elapsed = Progress.Seconds();
        if (Done == 0)
            std::fprintf(stderr, "Stopped before the first frame; nothing written (%s)\n",
                         Seed.c_str());
        else
            std::fprintf(
                stderr,
                "%s%d%s frames (%.1f s) of %dx%d to %s in %.1f s, %.1f frames a "
                "second (%s)\n",
                Done < Job.FrameCount ? "Stopped: wrote " : "Wrote ", Done,
                Done < Job.FrameCount ? (" of " + std::to_string(Job.FrameCount)).c_str() : "",
                double(Done) / FramesPerSecond, Job.Video.Width, Job.Video.Height,
                Job.Output.c_str(), Elapsed, Elapsed > 0 ? Done / Elapsed : 0.0, Seed.c_str());
    }
    return 0;
}
} // namespace

int main(int Argc, char** Argv)
{
    int Status;
    try
    {
        Status = Run(std::vector<std::string>(Argv + 1, Argv + Argc));
    }
    catch (const std::exception& Error)
    {
        std::fprintf(stderr, "%s: %s\n", ProgramName, Error.what());
        Status = 1;
    }
    if (StopSignal != 0)
    {
        // Ended by the signal, as the shell that sent it expects (a script stops too).
        std::signal(StopSignal, SIG_DFL);
        const sigset_t Blocked = StopSignals();
        ::pthread_sigmask(SIG_UNBLOCK, &Blocked, nullptr);
        std::raise(StopSignal);
    }
    return Status;
}
