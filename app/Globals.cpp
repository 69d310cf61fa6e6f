/*
 * Holds the program's process-wide file places and start time. SetUpGlobals takes the executable's
 * path, from /proc/self/exe unless one is given, and derives an INI name beside it. It then lets
 * DecideFilePlaces choose where the INI, the debug log and recordings go, from whether the
 * executable's folder can take new files and from environment variables. It empties the debug log,
 * starts the clock and writes a first line. DebugLog relies on that log existing, so SetUpGlobals
 * must run first. Start-up failures leave as EStartupError.
 */
#include "app/Globals.h"

#include "app/FilePlaces.h"
#include "platform/Clock.h"
#include "platform/ReplacementFile.h"
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace
{
void EnsureTrailingDelimiter(std::string& Path)
{
    if (Path.empty() || Path.back() != PathDelimiter)
        Path += PathDelimiter;
}
} // namespace

// Puts one delimiter between parts unless the text so far already ends with one: {"a/", "b", "c"}
// gives "a/b/c". An empty first part still gets a delimiter before the second part.
std::string JoinPath(std::initializer_list<std::string_view> Parts)
{
    std::string Result;
    size_t Index = 0;
    for (std::string_view Part : Parts)
    {
        if (Index > 0)
            EnsureTrailingDelimiter(Result);
        Result += Part;
        ++Index;
    }
    return Result;
}

namespace
{
constinit std::string ExePath;
constinit std::string IniFileName;
constinit std::string DebugFileName;
constinit std::string RecordingFolder;
bool FilesBesideExecutable = true;
uint32_t StartTick = 0;
// Closed by its destructor when the program ends; the system drops the lock then anyway.
constinit TInstanceLock InstanceSemaphore;

std::string Describe(const char* What, const std::string& File, int Error)
{
    return std::string(What) + " " + File + ": " + std::generic_category().message(Error);
}

std::string ReadExeFile()
{
    std::string Buffer(256, '\0');
    for (;;)
    {
        const ssize_t Length = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size());
        if (Length < 0)
        {
            const int Error = errno;
            throw EStartupError(Describe("Cannot read", "/proc/self/exe", Error));
        }
        // A length below the buffer size proves nothing was cut. readlink writes no terminating
        // NUL, so substr takes exactly Length characters.
        if (static_cast<size_t>(Length) < Buffer.size())
            return Buffer.substr(0, static_cast<size_t>(Length));
        Buffer.resize(Buffer.size() * 2); // possibly cut short; try again with more room
    }
}

} // namespace

void SplitExeName(const std::string& ExeFile, std::string& ExePath, std::string& IniFileName)
{
    const size_t Split = ExeFile.rfind(PathDelimiter) + 1; // 0 when there is no folder
    ExePath = ExeFile.substr(0, Split);
    const std::string FileName = ExeFile.substr(Split);
    // Only the first dot ends the base name: "/opt/mc/marble.bin.x" gives "/opt/mc/" and
    // "/opt/mc/marble.INI". With no dot, find gives npos and the whole name is kept.
    IniFileName = ExePath + FileName.substr(0, FileName.find('.')) + ".INI";
}

void SetUpGlobals()
{
    SetUpGlobals(ReadExeFile());
}

void SetUpGlobals(const std::string& ExeFile)
{
    // The INI name set here is replaced by DecideFilePlaces's choice. ExePath stays and is the
    // folder MayCreateFilesIn checks.
    SplitExeName(ExeFile, ExePath, IniFileName);
    TFilePlaces Places =
        DecideFilePlaces(ExeFile, MayCreateFilesIn(ExePath), [](const char* Name) {
            return std::getenv(Name);
        });
    IniFileName = std::move(Places.IniFileName);
    DebugFileName = std::move(Places.DebugFileName);
    RecordingFolder = std::move(Places.RecordingFolder);
    FilesBesideExecutable = Places.BesideExecutable;
    // Places away from the executable may not exist yet, so their folders are made before the log
    // is opened.
    if (!FilesBesideExecutable)
        CreateFoldersFor(DebugFileName);
    // O_TRUNC empties a log left by an earlier run. The handle is closed at once because DebugLog
    // reopens the file for each line.
    const int Handle =
        ::open(DebugFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (Handle < 0 || ::close(Handle) != 0)
        throw EStartupError(Describe("Cannot create", DebugFileName, errno));
    // The clock starts before the first line, so "Program start" is stamped close to
    // 00:00:00:00.000.
    StartClock();
    try
    {
        DebugLog("Program start");
    }
    catch (const EInOutError& Error)
    {
        throw EStartupError(Error.what());
    }
}

std::string GetExePath()
{
    return ExePath;
}

std::string GetIniFileName()
{
    return IniFileName;
}

std::string GetRecordingFolder()
{
    // The folder is made on each request, and only when files are kept away from the executable.
    if (!FilesBesideExecutable)
        CreateFoldersFor(RecordingFolder);
    return RecordingFolder;
}

void StartClock()
{
    StartTick = GetTickCount();
}

void DebugLog(const std::string& Message)
{
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
    const uint32_t Elapsed = GetTickCount() - StartTick;
    const std::string Line = FormatElapsed(Elapsed) + " - " + Message + "\r\n";
    // Without O_CREAT: the log was made at start-up, and a missing one is an error worth raising.
    const int Handle = ::open(DebugFileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (Handle < 0)
        throw EInOutError(Describe("Cannot write to", DebugFileName, errno));
    const bool Written = WriteAll(Handle, Line.data(), Line.size());
    // errno is saved before close can overwrite it. The write's error is reported when the write
    // failed, and close's error otherwise.
    const int WriteError = errno;
    const bool Closed = ::close(Handle) == 0;
    if (!Written || !Closed)
        throw EInOutError(Describe("Cannot write to", DebugFileName, Written ? errno : WriteError));
}

std::string FormatElapsed(uint32_t Milliseconds)
{
    char Text[32];
    // Fields are days, hours, minutes, seconds and milliseconds, each padded to at least two or
    // three digits. For example, 90061001 gives "01:01:01:01.001".
    std::snprintf(Text, sizeof Text, "%.2u:%.2u:%.2u:%.2u.%.3u", Milliseconds / 86400000,
                  Milliseconds / 3600000 % 24, Milliseconds / 60000 % 60, Milliseconds / 1000 % 60,
                  Milliseconds % 1000);
    return Text;
}

bool IsAlreadyRunning(const std::string& Name)
{
    // The lock is the file-scope object, so it stays held for the rest of the program.
    return IsAlreadyRunning(Name, InstanceSemaphore);
}
