/*
 * Starts a program with fork and execve. Standard input comes from /dev/null, standard output goes
 * to a pipe, and standard error goes to a pipe or a pseudo-terminal. A report pipe carries a
 * failed start step and its errno back from the child, while a successful exec closes it unread.
 * The parent then holds a pidfd for the child and starts a reader thread. That thread polls both
 * outputs, the pidfd and a wake pipe, appends output to FOut, FErr and FBoth under FMutex, and
 * reaps the child into FStatus. The waiting methods sleep on FChanged until the text, line or end
 * they need appears. The destructor kills a running child, wakes the reader, joins it and closes
 * every descriptor.
 */
#include "testing/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Error is passed in rather than read here because the caller may have made other calls, such as
// close, that changed errno after the failing one.
std::runtime_error Failure(const std::string& What, int Error)
{
    return std::runtime_error(What + ": " + std::strerror(Error));
}

/// Null-terminated pointers to Strings, which must outlive them.
std::vector<char*> Pointers(std::vector<std::string>& Strings)
{
    std::vector<char*> Result;
    for (std::string& Text : Strings)
        Result.push_back(Text.data());
    // The trailing null ends argv and envp for execve. Each pointer stays valid only while its
    // string is neither changed nor destroyed, which is why the constructor keeps Arguments and
    // Environment alive until the exec.
    Result.push_back(nullptr);
    return Result;
}

/// The environment the command asks for: the test's own or none, with its variables applied.
std::vector<std::string> EnvironmentOf(const TCommand& Command)
{
    std::vector<std::string> Environment;
    if (!Command.CleanEnvironment)
        for (char** Entry = environ; *Entry != nullptr; ++Entry)
            Environment.emplace_back(*Entry);
    for (const std::string& Variable : Command.Variables)
    {
        // "NAME" alone has no '=', so substr takes the whole text and Prefix is still "NAME=". For
        // example, {"LANG=C", "HOME"} removes every LANG= and HOME= entry and then appends only
        // LANG=C.
        const size_t Equals = Variable.find('=');
        const std::string Prefix = Variable.substr(0, Equals) + "=";
        std::erase_if(Environment, [&](const std::string& Old) { return Old.starts_with(Prefix); });
        if (Equals != std::string::npos)
            Environment.push_back(Variable);
    }
    return Environment;
}

void CloseHandle(int& Handle)
{
    // Resetting to -1 makes a second close a no-op, and poll ignores negative descriptors, so a
    // closed output simply drops out of the reader's poll.
    if (Handle >= 0)
        ::close(Handle);
    Handle = -1;
}

/// The steps of starting that can fail in the child, reported to the parent with errno.
enum TChildStep : int
{
    // These values travel through the report pipe as plain ints; StepName turns them back into
    // text, and its default covers StepExec.
    StepInput,
    StepFolder,
    StepLimit,
    StepProcessor,
    StepExec,
};

const char* StepName(int Step)
{
    switch (Step)
    {
    case StepInput:
        return "cannot open /dev/null";
    case StepFolder:
        return "cannot enter the working folder";
    case StepLimit:
        return "cannot set a resource limit";
    case StepProcessor:
        return "cannot keep to one processor";
    default:
        return "cannot execute";
    }
}

/// In the forked child: only calls that are safe between fork and exec.
[[noreturn]] void Fail(int Report, TChildStep Step)
{
    // Step and errno go out in one write of two ints, so the parent's single read gets both. _exit
    // skips the atexit handlers and stdio buffers copied from the parent.
    const int Message[2] = {Step, errno};
    (void)!::write(Report, Message, sizeof Message);
    ::_exit(127);
}
} // namespace

std::string ReadWholeFile(const std::filesystem::path& File)
{
    // A file that cannot be opened yields no characters; the insertion then fails on Text and the
    // result is empty.
    std::ifstream Stream(File, std::ios::binary);
    std::ostringstream Text;
    Text << Stream.rdbuf();
    return Text.str();
}

std::optional<std::string> FindTool(const std::string& Name)
{
    const char* Path = std::getenv("PATH");
    std::istringstream Folders(Path != nullptr ? Path : "/usr/bin:/bin");
    std::string Folder;
    while (std::getline(Folders, Folder, ':'))
    {
        // An empty PATH entry means the current folder: "/usr/bin::/bin" tries /usr/bin/Name, then
        // ./Name, then /bin/Name. The first executable match wins.
        const std::string Candidate = (Folder.empty() ? "." : Folder) + "/" + Name;
        if (::access(Candidate.c_str(), X_OK) == 0)
            return Candidate;
    }
    return std::nullopt;
}

TProcess::TProcess(const TCommand& Command)
{
    if (Command.Words.empty())
        throw std::runtime_error("no program to start");
    std::string Program = Command.Words[0];
    // A name containing '/' is passed to execve unchanged, after the child's chdir, so a relative
    // path such as "./tool" resolves inside Command.Folder. argv[0] stays the word as given.
    if (Program.find('/') == std::string::npos)
    {
        const auto Found = FindTool(Program);
        if (!Found)
            throw std::runtime_error(Program + " is not on the PATH");
        Program = *Found;
    }
    // Everything the child needs is made before the fork: between fork and exec it may only make
    // the calls that are safe in a copy of a process with threads.
    std::vector<std::string> Arguments = Command.Words;
    std::vector<std::string> Environment = EnvironmentOf(Command);
    const std::vector<char*> Argv = Pointers(Arguments);
    const std::vector<char*> Envp = Pointers(Environment);
    cpu_set_t FirstProcessor;
    CPU_ZERO(&FirstProcessor);
    CPU_SET(0, &FirstProcessor);

    int Output[2], Error[2] = {-1, -1}, Report[2];
    // Every end is close-on-exec, so none leaks into the program. Only the copies that dup2 places
    // on descriptors 0 to 2 survive the exec, because dup2 does not copy the flag.
    if (::pipe2(Output, O_CLOEXEC) != 0)
        throw Failure("pipe", errno);
    if (Command.Terminal)
    {
        // The parent reads the master end, Error[0], and the child gets the slave end, Error[1],
        // as its standard error. openpty takes no flags, so close-on-exec is set afterwards.
        if (::openpty(&Error[0], &Error[1], nullptr, nullptr, nullptr) != 0)
            throw Failure("cannot open a pseudo-terminal", errno);
        ::fcntl(Error[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(Error[1], F_SETFD, FD_CLOEXEC);
    }
    else if (::pipe2(Error, O_CLOEXEC) != 0)
        throw Failure("pipe", errno);
    if (::pipe2(Report, O_CLOEXEC) != 0 || ::pipe2(FWake, O_CLOEXEC) != 0)
        throw Failure("pipe", errno);

    FPid = ::fork();
    if (FPid == 0)
    {
        // If the test has descriptor 0 closed, open may return 0 itself. The later close therefore
        // skips any descriptor from 0 to 2.
        const int Input = ::open("/dev/null", O_RDONLY);
        if (Input < 0)
            Fail(Report[1], StepInput);
        ::dup2(Input, STDIN_FILENO);
        ::dup2(Output[1], STDOUT_FILENO);
        ::dup2(Error[1], STDERR_FILENO);
        if (Input > STDERR_FILENO)
            ::close(Input);
        if (!Command.Folder.empty() && ::chdir(Command.Folder.c_str()) != 0)
            Fail(Report[1], StepFolder);
        for (const auto& [Resource, Value] : Command.Limits)
        {
            // Soft and hard limits are set to the same value, so the program cannot raise the
            // limit again without privilege.
            const rlimit Limit = {Value, Value};
            if (::setrlimit(Resource, &Limit) != 0)
                Fail(Report[1], StepLimit);
        }
        if (Command.OneProcessor && ::sched_setaffinity(0, sizeof FirstProcessor, &FirstProcessor))
            Fail(Report[1], StepProcessor);
        // The test runner may have signals ignored or blocked; the program starts as from a shell.
        struct sigaction Default = {};
        Default.sa_handler = SIG_DFL;
        // sigaction fails for SIGKILL, SIGSTOP and unused numbers; those failures are ignored, and
        // every other signal, real-time ones included, goes back to its default.
        for (int Number = 1; Number < NSIG; ++Number)
            ::sigaction(Number, &Default, nullptr);
        sigset_t None;
        sigemptyset(&None);
        ::sigprocmask(SIG_SETMASK, &None, nullptr);
        ::execve(Program.c_str(), Argv.data(), Envp.data());
        // Reached only when execve has returned, which means it failed.
        Fail(Report[1], StepExec);
    }
    // errno is saved at once because the close calls below may change it.
    const int ForkError = errno;
    ::close(Output[1]);
    ::close(Error[1]);
    ::close(Report[1]);
    // The read ends are stored before the fork check so that CloseHandles also closes them when
    // fork fails.
    FHandles[0] = Output[0];
    FHandles[1] = Error[0];
    if (FPid < 0)
    {
        ::close(Report[0]);
        CloseHandles();
        throw Failure("fork", ForkError);
    }
    // The report's write end closes at the exec: nothing to read then.
    int Message[2] = {};
    ssize_t Count;
    // The read returns 0 once the child's copy of Report[1] closes at its exec, or 8 when Fail
    // wrote a message. The parent must close its own Report[1] first, or end of file would never
    // come.
    while ((Count = ::read(Report[0], Message, sizeof Message)) < 0 && errno == EINTR)
    {
    }
    ::close(Report[0]);
    // A pidfd is opened only after a successful exec; on failure the syscall returns -1 and sets
    // errno.
    FPidHandle = Count > 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (FPidHandle < 0)
    {
        // The child is killed and reaped so that none is left behind, and the reader has not
        // started yet, so the handles can be closed here. Message {StepFolder, ENOENT} gives
        // "cannot enter the working folder /path/prog: No such file or directory".
        const int OpenError = errno;
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        CloseHandles();
        if (Count > 0)
            throw Failure(std::string(StepName(Message[0])) + " " + Program, Message[1]);
        throw Failure("pidfd_open", OpenError);
    }
    // The thread starts last, once every field it uses is set; if the constructor throws earlier,
    // FReader is not joinable.
    FReader = std::thread([this] { Read(); });
}

TProcess::~TProcess()
{
    // Kill waits for the reader to reap the child. The wake byte then ends Read, and the join
    // comes before CloseHandles so the thread never polls closed descriptors.
    if (IsRunning())
        Kill(SIGKILL);
    (void)!::write(FWake[1], "", 1);
    FReader.join();
    CloseHandles();
}

void TProcess::CloseHandles()
{
    for (int* Handle : {&FHandles[0], &FHandles[1], &FPidHandle, &FWake[0], &FWake[1]})
        CloseHandle(*Handle);
}

void TProcess::Read()
{
    for (;;)
    {
        bool Reaped;
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            // Once the child is reaped, its pidfd goes into poll as -1; otherwise the
            // still-readable pidfd would make poll return at once on every turn.
            Reaped = Ended();
        }
        pollfd Handles[4] = {{FHandles[0], POLLIN, 0},
                             {FHandles[1], POLLIN, 0},
                             {Reaped ? -1 : FPidHandle, POLLIN, 0},
                             {FWake[0], POLLIN, 0}};
        if (::poll(Handles, 4, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked first, so the destructor's byte ends the loop even while output
        // is still pending.
        if (Handles[3].revents != 0)
            return;
        for (int Index = 0; Index < 2; ++Index)
            if (Handles[Index].revents != 0)
                ReadFrom(Index);
        // When the pidfd becomes readable the child has exited. Output is drained before Reap sets
        // FStatus, so a waiter that sees the end also sees all the output the reader could still
        // drain at that moment.
        if (Handles[2].revents != 0)
        {
            // It has ended: all it wrote is in the pipes (or the terminal) now.
            while (ReadAvailable())
            {
            }
            Reap();
        }
    }
}

bool TProcess::ReadAvailable()
{
    pollfd Handles[2] = {{FHandles[0], POLLIN, 0}, {FHandles[1], POLLIN, 0}};
    // This returns true whenever either descriptor has an event, including end of file. Once both
    // are closed or idle, poll returns 0 and the drain stops.
    if (::poll(Handles, 2, 0) <= 0)
        return false;
    for (int Index = 0; Index < 2; ++Index)
        if (Handles[Index].revents != 0)
            ReadFrom(Index);
    return true;
}

void TProcess::ReadFrom(int Index)
{
    char Buffer[65536];
    const ssize_t Count = ::read(FHandles[Index], Buffer, sizeof Buffer);
    if (Count > 0)
    {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            (Index == 0 ? FOut : FErr).append(Buffer, static_cast<size_t>(Count));
            FBoth.append(Buffer, static_cast<size_t>(Count));
        }
        FChanged.notify_all();
    }
    else if (Count == 0 || errno != EINTR) // EIO: a terminal whose other side is gone
        CloseHandle(FHandles[Index]);
}

void TProcess::Reap()
{
    int Status = 0;
    // A process traced by another one is handed back only once its tracer lets go of it.
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR)
    {
    }
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        // FStatus is set only here, and Ended() depends on it alone, so this is the single point
        // where every waiter learns of the end.
        FStatus = Status;
    }
    FChanged.notify_all();
}

bool TProcess::IsRunning() const
{
    std::lock_guard<std::mutex> Lock(FMutex);
    return !Ended();
}

std::string TProcess::EndText() const
{
    // The caller must hold FMutex. An exit with code 3 gives "exit 3"; death by SIGKILL gives
    // "signal 9".
    if (!FStatus)
        return "running";
    return WIFEXITED(*FStatus) ? "exit " + std::to_string(WEXITSTATUS(*FStatus))
                               : "signal " + std::to_string(WTERMSIG(*FStatus));
}

std::string TProcess::WaitForEnd(std::chrono::milliseconds Timeout)
{
    std::unique_lock<std::mutex> Lock(FMutex);
    // With the predicate, an already reaped process returns at once; a timeout leaves FStatus
    // empty and yields "running".
    FChanged.wait_for(Lock, Timeout, [this] { return Ended(); });
    return EndText();
}

// After the reap the pidfd still names the same process, so a late signal fails instead of
// reaching a reused pid; the result is ignored.
void TProcess::Signal(int Number)
{
    // Through the process's own handle: its number may belong to another process once reaped.
    ::syscall(SYS_pidfd_send_signal, FPidHandle, Number, nullptr, 0);
}

std::string TProcess::Kill(int Number)
{
    Signal(Number);
    std::string End = WaitForEnd();
    // Escalation happens only after a full EventTimeout. A SIGKILL request waits just once.
    if (End == "running" && Number != SIGKILL)
    {
        Signal(SIGKILL);
        End = WaitForEnd();
    }
    return End;
}

bool TProcess::WaitForText(TStream Stream, const std::string& Text,
                           std::chrono::milliseconds Timeout)
{
    const std::string& Written = Stream == TStream::Out ? FOut : FErr;
    std::unique_lock<std::mutex> Lock(FMutex);
    // The search covers all output so far, so text written before the call counts. The final find
    // separates a match from an end or a timeout.
    return FChanged.wait_for(Lock, Timeout, [&] {
        return Written.find(Text) != std::string::npos || Ended();
    }) && Written.find(Text) != std::string::npos;
}

std::optional<std::string> TProcess::WaitForLine(TStream Stream, std::chrono::milliseconds Timeout)
{
    const std::string& Written = Stream == TStream::Out ? FOut : FErr;
    std::unique_lock<std::mutex> Lock(FMutex);
    FChanged.wait_for(Lock, Timeout,
                      [&] { return Written.find('\n') != std::string::npos || Ended(); });
    // This is always the first line of all the output, not the next unread one, so repeated calls
    // return the same line: "ab\ncd\n" gives "ab".
    const size_t End = Written.find('\n');
    if (End == std::string::npos)
        return std::nullopt;
    return Written.substr(0, End);
}

std::string TProcess::Out() const
{
    std::lock_guard<std::mutex> Lock(FMutex);
    return FOut;
}

std::string TProcess::Err() const
{
    std::lock_guard<std::mutex> Lock(FMutex);
    return FErr;
}

std::string TProcess::Output() const
{
    std::lock_guard<std::mutex> Lock(FMutex);
    return FBoth;
}

TRunResult TProcess::Result() const
{
    std::lock_guard<std::mutex> Lock(FMutex);
    TRunResult Result;
    // While the process runs, or after a signal, ExitCode stays -1; Signal stays 0 unless a signal
    // ended it.
    if (FStatus && WIFEXITED(*FStatus))
        Result.ExitCode = WEXITSTATUS(*FStatus);
    if (FStatus && WIFSIGNALED(*FStatus))
        Result.Signal = WTERMSIG(*FStatus);
    Result.Out = FOut;
    Result.Err = FErr;
    return Result;
}

TRunResult RunProgram(const TCommand& Command)
{
    TProcess Process(Command);
    if (Process.WaitForEnd() == "running")
    {
        ADD_FAILURE() << Command.Words[0] << " did not end within "
                      << std::chrono::duration_cast<std::chrono::seconds>(EventTimeout).count()
                      << " s; killed";
        // Kill waits for the reap, so Result then reports the signal.
        Process.Kill(SIGKILL);
    }
    return Process.Result();
}
