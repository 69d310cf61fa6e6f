#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

/// How a run of a program ended and what it printed.
struct TRunResult
{
    int ExitCode = -1; ///< -1 when it was ended by a signal
    int Signal = 0;    ///< the signal that ended it, if one did
    std::string Out;
    std::string Err;
};

/// How to run it.
struct TRunOptions
{
    /// Only the first processor, so that whatever sizes its work by the processors has one.
    bool OneProcessor = false;
    /// Standard error on a pseudo-terminal instead of a pipe (Err then holds what it showed).
    bool Terminal = false;
    /// Called once the program runs, with its process id; the output is read after it returns.
    std::function<void(pid_t)> WhileRunning;
};

/// Runs Program with Arguments and waits for it to end.
TRunResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                      const TRunOptions& Options = {});
