#include "testing/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

namespace
{
std::vector<char*> Pointers(std::vector<std::string>& Strings)
{
    std::vector<char*> Result;
    for (std::string& Text : Strings)
        Result.push_back(Text.data());
    Result.push_back(nullptr);
    return Result;
}
} // namespace

std::string PrivateDisplay(int Attempt)
{
    // Far above the numbers desktops and xvfb-run take; one process's attempts stay apart.
    std::string Name(1, ':');
    Name += std::to_string(1000 + (::getpid() * 7 + Attempt * 1009) % 20000);
    return Name;
}

std::string ReadWholeFile(const std::string& File)
{
    std::ifstream Stream(File, std::ios::binary);
    std::ostringstream Text;
    Text << Stream.rdbuf();
    return Text.str();
}

std::vector<std::string> WithVariables(std::vector<std::string> Environment,
                                       const std::vector<std::string>& Variables)
{
    for (const std::string& Variable : Variables)
    {
        const std::string Name = Variable.substr(0, Variable.find('=') + 1);
        std::erase_if(Environment, [&](const std::string& Old) { return Old.starts_with(Name); });
        Environment.push_back(Variable);
    }
    return Environment;
}

TProcess::TProcess(const std::vector<std::string>& Words,
                   const std::vector<std::string>& Environment, std::string OutputFile)
    : FOutputFile(std::move(OutputFile))
{
    std::vector<std::string> Arguments = Words, Variables = Environment;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, FOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    const int Error = ::posix_spawn(&FPid, Arguments.at(0).c_str(), &Actions, nullptr,
                                    Pointers(Arguments).data(), Pointers(Variables).data());
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0)
        throw std::runtime_error("posix_spawn " + Arguments[0] + ": " + std::strerror(Error));
}

TProcess::~TProcess()
{
    if (!FReaped)
        Kill(SIGKILL);
}

bool TProcess::IsRunning()
{
    if (FReaped)
        return false;
    int Status = 0;
    if (::waitpid(FPid, &Status, WNOHANG) == FPid)
        Reaped(Status);
    return !FReaped;
}

std::string TProcess::WaitForEnd(std::chrono::milliseconds Timeout)
{
    if (WaitUntil([this] { return !IsRunning(); }, Timeout))
        return FEnd;
    return "running";
}

std::string TProcess::Kill(int Signal)
{
    if (FReaped)
        return FEnd;
    ::kill(FPid, Signal);
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR)
    {
    }
    Reaped(Status);
    return FEnd;
}

void TProcess::Reaped(int Status)
{
    FReaped = true;
    FEnd = WIFEXITED(Status) ? "exit " + std::to_string(WEXITSTATUS(Status))
                             : "signal " + std::to_string(WTERMSIG(Status));
}
