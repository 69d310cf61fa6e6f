#include "globals/Globals.h"

#include "globals/FilePlaces.h"
#include "platform/Clock.h"
#include "platform/Quoted.h"
#include "platform/ReplacementFile.h"
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
void EnsureTrailingDelimiter(std::string& Path)
{
    if (Path.empty() || Path.back() != PathDelimiter)
        Path += PathDelimiter;
}
} // namespace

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
/// What start-up learns about the program's files. Made on first use: a std::string cannot be
/// constant-initialised by every compiler, and nothing may run before main().
struct TFileNames
{
    std::string ExePath;
    std::string IniFileName;
    std::string DebugFileName;
    std::string RecordingFolder;
    bool BesideExecutable = true;
    std::string PicturesFolder;
};

TFileNames& FileNames()
{
    static TFileNames Names;
    return Names;
}

uint32_t StartTick = 0;
// Closed by its destructor when the program ends; the system drops the lock then anyway.
constinit TInstanceLock InstanceSemaphore;

constexpr int NotARegularFile = -1; // error codes of our own, for Describe
constexpr int OwnedByAnotherUser = -2;
constexpr int NotAPrivateFolder = -3;

std::string Describe(const char* What, const std::string& File, int Error)
{
    return std::string(What) + " " + File + ": " +
           (Error == NotARegularFile      ? std::string("not a regular file")
            : Error == OwnedByAnotherUser ? std::string("owned by another user")
            : Error == NotAPrivateFolder
                ? std::string("another user owns it, may write in it or leads to it by a link")
                : std::generic_category().message(Error));
}

/// Opens the debug log with Flags, never through a link and never waiting: a FIFO in its place
/// would hold the program before it has a window, and a link would have it write to a file
/// elsewhere. Raises EInOutError("<What> <file>: <cause>") for anything but a regular file of ours.
int OpenDebugFile(int Flags, const char* What)
{
    const std::string& Name = FileNames().DebugFileName;
    // The folder as well: another user's link on the way would lead the log into their choice.
    const size_t Slash = Name.rfind('/');
    const int Folder =
        OpenFolderWithoutForeignLinks(Slash == std::string::npos ? "" : Name.substr(0, Slash + 1));
    if (Folder < 0)
        throw EInOutError(Describe(What, Name, errno == EPERM ? NotAPrivateFolder : errno));
    const int Handle = ::openat(Folder, Name.c_str() + (Slash == std::string::npos ? 0 : Slash + 1),
                                Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    const int OpenError = errno;
    ::close(Folder);
    errno = OpenError;
    // A FIFO that nobody reads, a socket or a device without its driver refuse a non-blocking open.
    if (Handle < 0)
        throw EInOutError(Describe(What, Name, errno == ENXIO ? NotARegularFile : errno));
    struct stat Info;
    const bool Stated = ::fstat(Handle, &Info) == 0;
    if (!Stated || !S_ISREG(Info.st_mode) || Info.st_uid != ::geteuid())
    {
        const int Error = !Stated                  ? errno
                          : !S_ISREG(Info.st_mode) ? NotARegularFile
                                                   : OwnedByAnotherUser;
        ::close(Handle);
        throw EInOutError(Describe(What, Name, Error));
    }
    return Handle;
}

/// Creates the debug log anew: a new empty file takes the old one's place, so a file the old one
/// is a hard link of keeps its text, and a link of ours in its place is replaced by a file of our
/// own, leaving the file it points to alone. A file or link of another user stays and fails the
/// start, like one that cannot be written.
void CreateDebugFile()
{
    const std::string& Name = FileNames().DebugFileName;
    struct stat Info;
    if (::lstat(Name.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode) && Info.st_uid == ::geteuid() &&
        ::unlink(Name.c_str()) != 0)
        throw EInOutError(Describe("Cannot replace the link", Name, errno));
    TReplacementFile File(Name);
    if (!File.Create() || !File.Commit())
        throw EInOutError(Describe("Cannot create", Name,
                                   errno == EPERM    ? OwnedByAnotherUser
                                   : errno == EINVAL ? NotARegularFile
                                                     : errno));
}

/// Opens the debug log to add to it, for a start that runs beside a window and must keep the
/// window's lines. False when there is none of ours to add to, or it has grown past
/// KeptLogBytes: then it is started anew, which keeps a log that only savers write from growing
/// without end.
bool OpenDebugFileToAppend()
{
    constexpr off_t KeptLogBytes = 1 << 20;
    try
    {
        const int Handle = OpenDebugFile(O_WRONLY | O_APPEND, "Cannot write to");
        struct stat Info;
        const bool Small = ::fstat(Handle, &Info) == 0 && Info.st_size < KeptLogBytes;
        ::close(Handle);
        return Small;
    }
    catch (const EInOutError&)
    {
        return false; // missing, or not ours: CreateDebugFile says why when it cannot do better
    }
}
} // namespace

void SplitExeName(const std::string& ExeFile, std::string& ExePath, std::string& IniFileName)
{
    const size_t Split = ExeFile.rfind(PathDelimiter) + 1; // 0 when there is no folder
    ExePath = ExeFile.substr(0, Split);
    const std::string FileName = ExeFile.substr(Split);
    IniFileName = ExePath + FileName.substr(0, FileName.find('.')) + ".INI";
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
        if (static_cast<size_t>(Length) < Buffer.size())
            return Buffer.substr(0, static_cast<size_t>(Length));
        Buffer.resize(Buffer.size() * 2); // possibly cut short; try again with more room
    }
}

void SetUpGlobals(TLogStart LogStart)
{
    SetUpGlobals(ReadExeFile(), LogStart);
}

void SetUpGlobals(const std::string& ExeFile, TLogStart LogStart)
{
    TFileNames& Names = FileNames();
    SplitExeName(ExeFile, Names.ExePath, Names.IniFileName);
    TFilePlaces Places = DecideFilePlaces(ExeFile, KeepsFilesBeside(Names.ExePath),
                                          [](const char* Name) { return std::getenv(Name); });
    Names.IniFileName = std::move(Places.IniFileName);
    Names.DebugFileName = std::move(Places.DebugFileName);
    Names.RecordingFolder = std::move(Places.RecordingFolder);
    Names.BesideExecutable = Places.BesideExecutable;
    Names.PicturesFolder = std::move(Places.PicturesFolder);
    try
    {
        // A folder another user could lead us to or write in is no place for the log: refused.
        if (!Names.BesideExecutable && !CreateFoldersFor(Names.DebugFileName) && errno == EPERM)
            throw EInOutError(
                Describe("Cannot use the folder of", Names.DebugFileName, NotAPrivateFolder));
        if (LogStart == TLogStart::Anew || !OpenDebugFileToAppend())
            CreateDebugFile();
        StartClock();
        DebugLog("Program start");
        if (!Places.Note.empty())
            DebugLog(Places.Note);
    }
    catch (const EInOutError& Error)
    {
        throw EStartupError(Error.what());
    }
}

std::string GetExePath()
{
    return FileNames().ExePath;
}

std::string GetIniFileName()
{
    return FileNames().IniFileName;
}

void CreateSettingsFolder()
{
    const TFileNames& Names = FileNames();
    if (!Names.BesideExecutable && !CreateFoldersFor(Names.IniFileName) && errno == EPERM)
        throw EInOutError(Describe("Cannot save the settings in the folder of", Names.IniFileName,
                                   NotAPrivateFolder));
}

std::string GetRecordingFolder()
{
    const TFileNames& Names = FileNames();
    if (!Names.BesideExecutable)
        CreateFoldersFor(Names.RecordingFolder);
    return Names.RecordingFolder;
}

void CreateRecordingFolder()
{
    const TFileNames& Names = FileNames();
    if (!Names.BesideExecutable && !CreateFoldersFor(Names.RecordingFolder) && errno == EPERM)
        throw EInOutError(Describe("Cannot record in", Names.RecordingFolder, NotAPrivateFolder));
}

std::string GetPicturesFolder()
{
    const TFileNames& Names = FileNames();
    if (!Names.BesideExecutable && !CreateFoldersFor(Names.PicturesFolder) && errno == EPERM)
        throw EInOutError(
            Describe("Cannot save pictures in", Names.PicturesFolder, NotAPrivateFolder));
    return Names.PicturesFolder;
}

void StartClock()
{
    StartTick = GetTickCount();
}

void DebugLog(const std::string& Message)
{
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
    const uint32_t Elapsed = GetTickCount() - StartTick;
    // Escaped: a message may quote a file's text, and a line must stay one line that cannot
    // drive the terminal of whoever reads the log.
    const std::string Line = FormatElapsed(Elapsed) + " - " + Escaped(Message) + "\r\n";
    // Without O_CREAT: the log was made at start-up, and a missing one is an error worth raising.
    const int Handle = OpenDebugFile(O_WRONLY | O_APPEND, "Cannot write to");
    const bool Written = WriteAll(Handle, Line.data(), Line.size());
    const int WriteError = errno;
    const bool Closed = ::close(Handle) == 0;
    if (!Written || !Closed)
        throw EInOutError(
            Describe("Cannot write to", FileNames().DebugFileName, Written ? errno : WriteError));
}

int OpenDebugLog(std::string& LineStart)
{
    LineStart = FormatElapsed(GetTickCount() - StartTick) + " - ";
    return OpenDebugFile(O_WRONLY | O_APPEND, "Cannot write to");
}

std::string FormatElapsed(uint32_t Milliseconds)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.2u:%.2u:%.2u:%.2u.%.3u", Milliseconds / 86400000,
                  Milliseconds / 3600000 % 24, Milliseconds / 60000 % 60, Milliseconds / 1000 % 60,
                  Milliseconds % 1000);
    return Text;
}

bool IsAlreadyRunning(const std::string& Name)
{
    return IsAlreadyRunning(Name, InstanceSemaphore, LockFolders(),
                            [](const std::string& Note) { DebugLog(Note); });
}
