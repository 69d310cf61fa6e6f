#include "globals/FilePlaces.h"

#include "globals/Globals.h"
#include "platform/ReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const FolderName = "marblecloud";

/// A variable that names an absolute folder; empty otherwise, as the XDG convention treats
/// relative values as invalid.
std::string AbsoluteVariable(const TGetEnv& GetEnv, const char* Name)
{
    const char* Value = GetEnv(Name);
    return Value != nullptr && Value[0] == '/' ? Value : "";
}

std::string HomeFolder(const TGetEnv& GetEnv)
{
    std::string Home = AbsoluteVariable(GetEnv, "HOME");
    if (!Home.empty())
        return Home;
    std::vector<char> Buffer(16384);
    struct passwd Entry;
    struct passwd* Found = nullptr;
    if (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 &&
        Found != nullptr && Found->pw_dir != nullptr && Found->pw_dir[0] == '/')
        return Found->pw_dir;
    return "/"; // nothing better is known; writing there fails and says where
}

std::string XdgFolder(const TGetEnv& GetEnv, const char* Name, const std::string& Home,
                      const char* Default)
{
    const std::string Value = AbsoluteVariable(GetEnv, Name);
    return Value.empty() ? JoinPath({Home, Default}) : Value;
}

/// One "XDG_VIDEOS_DIR=..." line (or of the variable Name) of user-dirs.dirs read as its reference
/// reader does: a quoted "$HOME/..." or "/..." value with backslash escapes; anything else names no
/// folder.
std::string UserDirLineValue(std::string_view Line, const std::string& Home, const char* Name)
{
    const auto SkipBlanks = [&Line] {
        while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t'))
            Line.remove_prefix(1);
    };
    const auto Take = [&Line](std::string_view Text) {
        if (!Line.starts_with(Text))
            return false;
        Line.remove_prefix(Text.size());
        return true;
    };
    SkipBlanks();
    if (!Take(Name))
        return "";
    SkipBlanks();
    if (!Take("="))
        return "";
    SkipBlanks();
    if (!Take("\""))
        return "";
    std::string Folder;
    if (Take("$HOME"))
    {
        if (!Line.starts_with('/') && !Line.starts_with('"'))
            return ""; // "$HOMEWORK/..." is another variable
        Folder = Home;
    }
    else if (!Line.starts_with('/'))
        return "";
    for (size_t I = 0; I < Line.size() && Line[I] != '"'; ++I)
    {
        if (Line[I] == '\\' && I + 1 < Line.size())
            ++I;
        Folder += Line[I];
    }
    return Folder;
}

/// The text of user-dirs.dirs in ConfigHome when it is a regular file of the user's: another
/// user's would choose where this user's files go, and a FIFO would hold the start. Note says why
/// a file that is there was ignored.
std::string ReadUserDirsFile(const std::string& ConfigHome, std::string* Note)
{
    const std::string Name = JoinPath({ConfigHome, "user-dirs.dirs"});
    const int Handle = OpenOwnFileForReading(Name);
    if (Handle < 0)
    {
        if (errno != ENOENT && Note != nullptr)
            *Note = "Ignored " + Name + ": " +
                    (errno == EPERM                       ? std::string("owned by another user")
                     : errno == EINVAL || errno == EISDIR ? std::string("not a regular file")
                                                          : std::generic_category().message(errno));
        return {};
    }
    std::string Text;
    char Buffer[4096];
    for (ssize_t Got; (Got = ::read(Handle, Buffer, sizeof Buffer)) != 0;)
    {
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            break;
        Text.append(Buffer, static_cast<size_t>(Got));
    }
    ::close(Handle);
    return Text;
}

std::string ReadUserDir(const std::string& ConfigHome, const std::string& Home,
                        const TGetEnv& GetEnv, const char* Name, std::string* Note = nullptr)
{
    std::string Folder;
    std::istringstream File(ReadUserDirsFile(ConfigHome, Note));
    // As when the file is sourced, the last assignment counts.
    for (std::string Line; std::getline(File, Line);)
        if (std::string Value = UserDirLineValue(Line, Home, Name); !Value.empty())
            Folder = std::move(Value);
    if (Folder.empty())
        Folder = AbsoluteVariable(GetEnv, Name);
    return Folder;
}
} // namespace

std::string ReadVideosFolder(const std::string& ConfigHome, const std::string& Home,
                             const TGetEnv& GetEnv)
{
    return ReadUserDir(ConfigHome, Home, GetEnv, "XDG_VIDEOS_DIR");
}

std::string ReadPicturesFolder(const std::string& ConfigHome, const std::string& Home,
                               const TGetEnv& GetEnv)
{
    return ReadUserDir(ConfigHome, Home, GetEnv, "XDG_PICTURES_DIR");
}

TFilePlaces DecideFilePlaces(const std::string& ExeFile, bool KeepBeside, const TGetEnv& GetEnv)
{
    std::string ExePath, IniFileName;
    SplitExeName(ExeFile, ExePath, IniFileName);
    if (KeepBeside)
        return {IniFileName, ExePath + "debug.txt", ExePath, true, ExePath, ""};

    const std::string Home = HomeFolder(GetEnv);
    const std::string ConfigHome = XdgFolder(GetEnv, "XDG_CONFIG_HOME", Home, ".config");
    const std::string StateHome = XdgFolder(GetEnv, "XDG_STATE_HOME", Home, ".local/state");
    std::string Note;
    std::string Videos = ReadUserDir(ConfigHome, Home, GetEnv, "XDG_VIDEOS_DIR", &Note);
    if (Videos.empty())
        Videos = JoinPath({Home, "Videos"});
    std::string Pictures = ReadPicturesFolder(ConfigHome, Home, GetEnv);
    if (Pictures.empty())
        Pictures = JoinPath({Home, "Pictures"});
    // The settings file keeps the name the executable gives it.
    const std::string IniName = std::filesystem::path(IniFileName).filename().string();
    return {JoinPath({ConfigHome, FolderName, IniName}),
            JoinPath({StateHome, FolderName, "debug.txt"}),
            JoinPath({Videos, ""}),
            false,
            JoinPath({Pictures, ""}),
            Note};
}

bool MayCreateFilesIn(const std::string& Folder)
{
    std::string Probe = JoinPath({Folder, ".marblecloud-probe-XXXXXX"});
    // mkostemp: a new, unpredictable name opened with O_EXCL, never a file someone put there.
    const int Handle = ::mkostemp(Probe.data(), O_CLOEXEC);
    if (Handle < 0)
        return errno != EACCES && errno != EPERM && errno != EROFS;
    ::unlink(Probe.c_str());
    ::close(Handle);
    return true;
}

namespace
{
/// Whether Folder is Prefix or lies below it, comparing whole names.
bool IsUnder(const std::filesystem::path& Folder, std::filesystem::path Prefix)
{
    Prefix = Prefix.lexically_normal();
    if (Prefix.relative_path().empty())
        return false; // "/" or "": not a prefix an installation has
    // "a/b/" would compare as "a/b" and an empty last name.
    if (!Prefix.has_filename())
        Prefix = Prefix.parent_path();
    const auto [End, Unused] =
        std::mismatch(Prefix.begin(), Prefix.end(), Folder.begin(), Folder.end());
    return End == Prefix.end();
}
} // namespace

bool KeepsFilesBeside(const std::string& ExeFolder, const std::vector<std::string>& InstallPrefixes)
{
    namespace fs = std::filesystem;
    const fs::path Folder = fs::path(ExeFolder).lexically_normal();
    std::error_code Error;
    for (const std::string& Prefix : InstallPrefixes)
    {
        // As written, and as the system resolves it (a prefix reached through a link).
        const fs::path Resolved = fs::weakly_canonical(Prefix, Error);
        if (IsUnder(Folder, Prefix) || (!Error && IsUnder(Folder, Resolved)))
            return false;
    }
    // A folder that cannot be looked at stays the copy's, as for MayCreateFilesIn: writing the
    // first file there then says what is wrong with it.
    struct stat Info;
    if (::stat(ExeFolder.c_str(), &Info) == 0 && Info.st_uid != ::geteuid())
        return false;
    return MayCreateFilesIn(ExeFolder);
}

bool KeepsFilesBeside(const std::string& ExeFolder)
{
    return KeepsFilesBeside(ExeFolder, {MARBLE_INSTALL_PREFIX, "/usr", "/usr/local"});
}

bool CreateFoldersFor(const std::string& Path)
{
    const std::string Folder = std::filesystem::path(Path).parent_path().string();
    // One level at a time, never through another user's link, each new level private from the
    // moment it exists.
    const int Handle = OpenFolderWithoutForeignLinks(Folder, true);
    if (Handle < 0)
        return false;
    struct stat Info;
    const bool Stated = ::fstat(Handle, &Info) == 0;
    const int Error = errno;
    ::close(Handle);
    if (!Stated)
    {
        errno = Error;
        return false;
    }
    if (!IsPrivateFolder(Info))
    {
        errno = EPERM;
        return false;
    }
    return true;
}

bool IsPrivateFolder(const struct stat& Info)
{
    if (Info.st_uid != ::geteuid() || (Info.st_mode & S_IWOTH) != 0)
        return false;
    if ((Info.st_mode & S_IWGRP) == 0)
        return true;
    // A group of the user's alone (the user private groups of many systems, whose umask 002
    // leaves folders group-writable) lets nobody else in.
    std::vector<char> Buffer(16384);
    struct group Entry;
    struct group* Found = nullptr;
    return Info.st_gid == ::getegid() &&
           ::getgrgid_r(Info.st_gid, &Entry, Buffer.data(), Buffer.size(), &Found) == 0 &&
           Found != nullptr && (Found->gr_mem == nullptr || Found->gr_mem[0] == nullptr);
}
