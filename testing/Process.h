#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

/// Long enough for a loaded machine to start a program; a healthy run never comes near it.
constexpr std::chrono::milliseconds StartTimeout{10000};

/// Polls Condition every 10 ms until it holds (true) or the time is up (false).
template <typename TCondition>
bool WaitUntil(TCondition&& Condition, std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;)
    {
        if (Condition())
            return true;
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// The display number a private X server of this test process tries at its Attempt-th start
/// (":<number>"). Numbers differ between test processes that run at the same time: when servers
/// that start together each pick a free number themselves (-displayfd alone), two can take the
/// same one.
std::string PrivateDisplay(int Attempt);

/// The whole of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& File);

/// Environment ("NAME=value" entries) with each of Variables set: replaced where it was there, else
/// added.
std::vector<std::string> WithVariables(std::vector<std::string> Environment,
                                       const std::vector<std::string>& Variables);

/// A started program. Whatever a test does, the process is killed and reaped when this goes, so
/// no test leaves one behind.
class TProcess
{
public:
    /// Starts Words[0] with the arguments Words[1...] and exactly the variables of Environment
    /// ("NAME=value"), with no input and stdout and stderr both going to OutputFile. Raises
    /// std::runtime_error when it cannot start.
    TProcess(const std::vector<std::string>& Words, const std::vector<std::string>& Environment,
             std::string OutputFile);
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool IsRunning();

    /// How the process ended: "exit <code>" or "signal <number>"; "running" when it has not
    /// ended within Timeout.
    std::string WaitForEnd(std::chrono::milliseconds Timeout = StartTimeout);

    /// Sends Signal and reaps the process.
    std::string Kill(int Signal);

    /// What the process wrote to stdout and stderr.
    std::string Output() const { return ReadWholeFile(FOutputFile); }

private:
    void Reaped(int Status);

    pid_t FPid = -1;
    std::string FOutputFile;
    bool FReaped = false;
    std::string FEnd;
};
