#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

/// Where the program keeps its files.
struct TFilePlaces
{
    std::string IniFileName;     // the settings file
    std::string DebugFileName;   // the debug log
    std::string RecordingFolder; // where recordings go; ends with the delimiter
    bool BesideExecutable = true;
    std::string PicturesFolder; // where pictures of the arena go; ends with the delimiter
    std::string Note;           // for the debug log: a user-dirs.dirs that was ignored, and why
};

/// Reads one variable of the environment: null when it is not set.
using TGetEnv = std::function<const char*(const char* Name)>;

/// The one decision of where the program's files go; everything else asks the globals it fills.
///
/// For a copy that keeps its files beside itself (KeepBeside; see KeepsFilesBeside: a build
/// folder, a portable copy) everything stays beside the executable: the settings file named after
/// it, "debug.txt" and the recordings. Otherwise (an installed program), the per-user places of
/// the XDG base directory convention:
/// the settings in $XDG_CONFIG_HOME/marblecloud/ (default ~/.config), the log in
/// $XDG_STATE_HOME/marblecloud/ (default ~/.local/state), and recordings in the user's videos
/// folder as `xdg-user-dir VIDEOS` names it, else ~/Videos, and pictures in the pictures folder
/// (`xdg-user-dir PICTURES`, else ~/Pictures). Variables that are unset, empty or
/// not absolute count as unset; the home folder is $HOME, else the user's entry in the password
/// database. Creates nothing.
TFilePlaces DecideFilePlaces(const std::string& ExeFile, bool KeepBeside, const TGetEnv& GetEnv);

/// The videos folder as `xdg-user-dir VIDEOS` gives it, without running that script (which sources
/// user-dirs.dirs as shell code): XDG_VIDEOS_DIR from user-dirs.dirs in the configuration folder
/// (read only when it is a regular file of the user's, never waiting on a FIFO),
/// then from the environment; only "$HOME/..." and absolute values count. Empty when neither names
/// one.
std::string ReadVideosFolder(const std::string& ConfigHome, const std::string& Home,
                             const TGetEnv& GetEnv);
/// The same for the pictures folder (XDG_PICTURES_DIR), as `xdg-user-dir PICTURES` gives it.
std::string ReadPicturesFolder(const std::string& ConfigHome, const std::string& Home,
                               const TGetEnv& GetEnv);

/// False when the system refuses to let this process create files in Folder (no permission, a
/// read-only file system); true otherwise, also when Folder is missing or full, so that writing
/// there reports the real error as it always has. It tries to create a file rather than asking
/// access(), which says yes to root where a read-only mount, an immutable folder or a refusing
/// network file system would say no.
bool MayCreateFilesIn(const std::string& Folder);

/// Whether a copy of the program in ExeFolder keeps its files beside itself: only a copy in a
/// folder of the user's own, outside every one of InstallPrefixes, where the system lets it create
/// files. A folder under a prefix ("/usr" holds "/usr/bin", not "/usrbin"; "/" counts as none),
/// a folder another user owns, even for root, or one that refuses new files means an installed
/// copy, whose files belong in the user's places, never beside it. A missing folder is no
/// installed one: writing there reports the error.
bool KeepsFilesBeside(const std::string& ExeFolder,
                      const std::vector<std::string>& InstallPrefixes);

/// The same for where this program is installed: the prefix of this build's installation, /usr and
/// /usr/local.
bool KeepsFilesBeside(const std::string& ExeFolder);

/// Makes every missing folder of Path up to its last delimiter (the folder of a file, or a folder
/// name ending with the delimiter), private to the user (0700) as the XDG convention asks, never
/// through a link of another user (see OpenFolderWithoutForeignLinks). True when the folder is
/// there and the user's own, writable by nobody else (IsPrivateFolder); otherwise false with errno
/// set, EPERM for a folder or link of another user or a folder others may write in: the program's
/// files do not go there. What it cannot make it leaves: writing a file there reports the error.
bool CreateFoldersFor(const std::string& Path);

/// Whether a folder, as fstat describes it, is the user's and nobody else may create or replace
/// files in it: no write bit for others, and for the group only when it is the user's own group
/// with no other members.
bool IsPrivateFolder(const struct stat& Info);
