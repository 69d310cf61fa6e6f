#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

/// The path delimiter of this platform.
constexpr char PathDelimiter = '/';

/// Joins path parts with the delimiter: every part but the last is made to end with one; nothing
/// else is normalised. No parts give an empty string.
std::string JoinPath(std::initializer_list<std::string_view> Parts);

/// Raised when the program cannot set itself up; the message names the file and the cause.
class EStartupError : public std::runtime_error
{
public:
    explicit EStartupError(const std::string& Message) : std::runtime_error(Message) {}
};

/// Raised when the debug log cannot be written; the message names the file and the cause.
class EInOutError : public std::runtime_error
{
public:
    explicit EInOutError(const std::string& Message) : std::runtime_error(Message) {}
};

/// How a start treats the debug log it finds: Anew empties it (the window, which runs once);
/// Append adds to it (the saver and the full-screen animation, which run beside a window whose
/// lines must stay), unless it is missing or past 1 MiB: then it too starts anew.
enum class TLogStart
{
    Anew,
    Append
};

/// Learns where the program lives, where its files go (DecideFilePlaces in globals/FilePlaces.h:
/// beside a portable copy as KeepsFilesBeside says, else the user's XDG places) and starts the
/// debug log "debug.txt" as LogStart says, with the line "Program start", and the clock the log's
/// times count from. The first thing the program does; raises EStartupError when the log cannot be
/// written. The second form takes the executable's full name instead of asking the system.
void SetUpGlobals(TLogStart LogStart = TLogStart::Anew);
void SetUpGlobals(const std::string& ExeFile, TLogStart LogStart = TLogStart::Anew);

/// The executable's full name, as the system gives it; raises EStartupError when it cannot be read.
/// Needs no set-up, so a program that must leave the debug log alone can ask too.
std::string ReadExeFile();

/// The executable's folder, ending with the delimiter.
std::string GetExePath();

/// The settings file: the executable's name up to the first '.', then ".INI", in the folder the
/// start-up decided. That folder may not exist yet: a writer makes it with CreateSettingsFolder.
std::string GetIniFileName();

/// Makes the settings file's folder of an installed copy if missing (CreateFoldersFor), before a
/// save. Raises EInOutError, naming it, when the folder is another user's or others may write in
/// it.
void CreateSettingsFolder();

/// The folder recordings ("tmp.avi") and their unfinished temporary files are kept in, ending with
/// the delimiter; made if missing, since whoever asks is about to write there.
std::string GetRecordingFolder();

/// Makes the recording folder of an installed copy if missing, before a recording is written
/// there; raises EInOutError, naming the folder, when that folder is not the user's alone (another
/// user owns it, may write in it or leads to it by a link).
void CreateRecordingFolder();

/// The folder pictures of the arena go to, ending with the delimiter: beside the executable while
/// recordings are, else the user's pictures folder; made if missing.
std::string GetPicturesFolder();

/// Splits an executable's full name into its folder (up to and including the last delimiter) and
/// the settings file's name. Dots in the folder do not count; a name without one is used whole.
void SplitExeName(const std::string& ExeFile, std::string& ExePath, std::string& IniFileName);

/// Starts the clock that DebugLog's times count from.
void StartClock();

/// Appends "<elapsed> - <Message>" and CR LF to the debug log, with Message's control characters
/// escaped (Escaped in platform/Quoted.h), opening and closing the file each
/// time, so every line is in the file when the call returns, whatever the program does next.
/// Raises EInOutError when that fails.
void DebugLog(const std::string& Message);

/// The debug log, open for appending, and in LineStart the "<elapsed> - " a line of DebugLog would
/// start with now: for a line written later where nothing may be called that allocates or locks
/// (the deadline of a close). The caller closes it. Raises EInOutError when it cannot be opened.
int OpenDebugLog(std::string& LineStart);

/// Milliseconds as "DD:HH:MM:SS.mmm": days, hours, minutes, seconds and milliseconds with leading
/// zeros. A 32-bit count reaches 49 days.
std::string FormatElapsed(uint32_t Milliseconds);

/// True when another copy of the program called Name is running. Otherwise this copy now holds the
/// guard until it ends. When no guard can be set up, the program runs without one: false.
bool IsAlreadyRunning(const std::string& Name);
