/*
 * Runs a program to its end without a reader thread. It forks, points the child's standard output
 * at a pipe and its standard error at a pipe or pseudo-terminal, and execs the program by path.
 * The parent then calls WhileRunning with the pid if one is given, reads both outputs together
 * until each reaches end of file, and only then reaps the child into a TRunResult.
 */
#include "testing/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/// Reads both descriptors to their end, whichever has something.
void ReadBoth(int OutHandle, int ErrHandle, std::string& Out, std::string& Err)
{
    // Both descriptors are read in the same loop, so the child never blocks on one full pipe while
    // the parent waits on the other. On end of file or error a descriptor is closed and set to -1,
    // which poll ignores. The loop ends when every holder of the write ends has closed them.
    pollfd Handles[2] = {{OutHandle, POLLIN, 0}, {ErrHandle, POLLIN, 0}};
    std::string* Targets[2] = {&Out, &Err};
    int Open = 2;
    while (Open > 0)
    {
        if (::poll(Handles, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int Index = 0; Index < 2; ++Index)
        {
            if (Handles[Index].fd < 0 || Handles[Index].revents == 0)
                continue;
            char Buffer[4096];
            const ssize_t Count = ::read(Handles[Index].fd, Buffer, sizeof Buffer);
            if (Count > 0)
                Targets[Index]->append(Buffer, static_cast<size_t>(Count));
            else if (Count == 0 || errno != EINTR) // EIO: a terminal whose other side is gone
            {
                ::close(Handles[Index].fd);
                Handles[Index].fd = -1;
                --Open;
            }
        }
    }
}
} // namespace

TRunResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                      const TRunOptions& Options)
{
    int OutPipe[2];
    int ErrPipe[2];
    int Terminal = -1;
    int TerminalChild = -1;
    if (::pipe2(OutPipe, O_CLOEXEC) != 0 || ::pipe2(ErrPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes");
    if (Options.Terminal && ::openpty(&Terminal, &TerminalChild, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");

    // execv takes non-const pointers, so const_cast is used; the strings live until the exec.
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);

    const pid_t Child = ::fork();
    // The child closes standard input, so the program has no descriptor 0.
    if (Child == 0)
    {
        ::dup2(OutPipe[1], STDOUT_FILENO);
        ::dup2(Options.Terminal ? TerminalChild : ErrPipe[1], STDERR_FILENO);
        ::close(STDIN_FILENO);
        if (Options.OneProcessor)
        {
            cpu_set_t One;
            CPU_ZERO(&One);
            CPU_SET(0, &One);
            if (::sched_setaffinity(0, sizeof One, &One) != 0)
                ::_exit(126);
        }
        // The test runner may have signals ignored or blocked; the program starts as from a shell.
        sigset_t None;
        sigemptyset(&None);
        ::sigprocmask(SIG_SETMASK, &None, nullptr);
        // Only SIGINT and SIGTERM are reset to their defaults here.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        ::execv(Program.c_str(), Argv.data());
        ::_exit(127);
    }
    ::close(OutPipe[1]);
    ::close(ErrPipe[1]);
    // The parent must drop its copies of the child's write ends, or ReadBoth would never see end
    // of file.
    if (TerminalChild >= 0)
        ::close(TerminalChild);
    if (Child < 0)
        throw std::runtime_error("cannot fork");

    // Nothing is read while WhileRunning runs; a child that fills a pipe meanwhile waits until
    // reading begins.
    if (Options.WhileRunning)
        Options.WhileRunning(Child);
    TRunResult Result;
    if (Options.Terminal)
    {
        ::close(ErrPipe[0]);
        // With a terminal, the unused error pipe is closed and the master is read as Err. Its end
        // usually shows up as EIO.
        ReadBoth(OutPipe[0], Terminal, Result.Out, Result.Err);
    }
    else
        ReadBoth(OutPipe[0], ErrPipe[0], Result.Out, Result.Err);
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR)
    {
    }
    // After a signal, ExitCode keeps its default.
    if (WIFEXITED(Status))
        Result.ExitCode = WEXITSTATUS(Status);
    else if (WIFSIGNALED(Status))
        Result.Signal = WTERMSIG(Status);
    return Result;
}
