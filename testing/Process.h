#pragma once

#include "testing/Wait.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

/// The whole of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& File);

/// The path of an external program on the test's PATH, or nothing when it is not installed.
std::optional<std::string> FindTool(const std::string& Name);

/// How to start a program.
struct TCommand
{
    /// The program, then its arguments. A program named without a '/' is looked up on the test's
    /// own PATH.
    std::vector<std::string> Words = {};
    /// "NAME=value" sets a variable, replacing one of that name; "NAME" alone removes it. They
    /// change the test's own environment, or an empty one with CleanEnvironment.
    std::vector<std::string> Variables = {};
    bool CleanEnvironment = false;
    /// The working folder; empty for the test's own.
    std::string Folder = {};
    /// Standard error on a pseudo-terminal, as when run from a shell, instead of a pipe.
    bool Terminal = false;
    /// Resource limits set (soft and hard) before the program starts: {RLIMIT_AS, Bytes} caps its
    /// address space, say.
    std::vector<std::pair<int, rlim_t>> Limits = {};
    /// Only the first processor, so that whatever sizes its work by the processors has one.
    bool OneProcessor = false;
};

/// How a run of a program ended and what it printed.
struct TRunResult
{
    int ExitCode = -1; ///< -1 when it was ended by a signal
    int Signal = 0;    ///< the signal that ended it, if one did
    std::string Out;
    std::string Err;
};

/// Which output of a program.
enum class TStream
{
    Out,
    Err
};

/// A started program, with no input, its standard output and error read as they come and kept
/// apart. The program gets the descriptors the test holds open without close-on-exec, as any
/// program started with exec does. Whatever a test does, the process is killed and reaped when this
/// goes, so no test leaves one behind.
class TProcess
{
public:
    /// Starts the program; returns once it runs (its exec is done). Raises std::runtime_error
    /// when it cannot start.
    explicit TProcess(const TCommand& Command);
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool IsRunning() const;

    /// How the process ended: "exit <code>" or "signal <number>"; "running" when it has not
    /// ended within Timeout.
    std::string WaitForEnd(std::chrono::milliseconds Timeout = EventTimeout);

    /// Sends Signal, without waiting; nothing happens once the process has ended.
    void Signal(int Number);
    /// Sends Signal and waits for the end, as WaitForEnd tells it; a process that outlives
    /// EventTimeout is then killed.
    std::string Kill(int Number);

    /// Waits until Stream holds Text: true; false when the process ends without writing it or the
    /// time is up.
    bool WaitForText(TStream Stream, const std::string& Text,
                     std::chrono::milliseconds Timeout = EventTimeout);
    /// Waits for the first whole line of Stream and gives it without its end; nothing when the
    /// process ends first or the time is up.
    std::optional<std::string> WaitForLine(TStream Stream,
                                           std::chrono::milliseconds Timeout = EventTimeout);

    /// What the process has written so far to standard output, to standard error (or its
    /// terminal), and to both in the order it came.
    std::string Out() const;
    std::string Err() const;
    std::string Output() const;

    /// How it ended, as far as it has, and what it wrote.
    TRunResult Result() const;

private:
    void Read();
    bool ReadAvailable();
    void ReadFrom(int Index);
    void Reap();
    void CloseHandles();
    bool Ended() const { return FStatus.has_value(); }
    std::string EndText() const;

    pid_t FPid = -1;
    int FPidHandle = -1;
    int FHandles[2] = {-1, -1}; // output, error
    int FWake[2] = {-1, -1};    // written when this goes, to end the reader

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::string FOut;
    std::string FErr;
    std::string FBoth;
    std::optional<int> FStatus; // as waitpid gives it, once reaped

    std::thread FReader;
};

/// Runs a program and waits for its end. One that outlives EventTimeout fails the test and is
/// killed.
TRunResult RunProgram(const TCommand& Command);
