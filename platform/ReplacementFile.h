#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// A new version of a file, written under a temporary name beside it and put in its place only by
/// Commit: a crash, a full disk or any failure before then leaves the old file as it was, and the
/// temporary file goes when this object does (unless kept). The new version belongs to the user
/// running the program and takes no more than the read and write bits of the old file's mode:
/// never a set-id, sticky or execute bit. A file or link of another user is never replaced,
/// adopted or written through (EPERM); a link of this user to a file of this user is followed, so
/// the file it points to gets the new version. Every step works relative to the opened folder and
/// never follows a link at the last step, so a name swapped meanwhile cannot redirect it.
///
/// The temporary file is "<target>.<pid>-<16 hex digits>.tmp", the digits random, so another user
/// can neither guess nor take the name first. It is locked while this object holds it, so a later
/// run can tell a file left by a dead process from one still being written. Calls report failure
/// as the system calls do: false, with errno set, so that each caller words its own error.
class TReplacementFile
{
public:
    explicit TReplacementFile(std::string Target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    /// Creates the temporary file, private until it has the old file's permission bits. Fails
    /// with EPERM when the target or a link on the way to it belongs to another user, EISDIR for a
    /// folder and EINVAL for anything else that is not a regular file. With NoReplace, for a new
    /// file only, any entry at the target's name (a link included, whoever's it is) fails it with
    /// EEXIST, so that the caller can try another name.
    bool Create(bool NoReplace = false);
    /// Takes over TempFile, a temporary file that an earlier run left behind, to put it in place of
    /// the target. Refused without following a link: ELOOP for a link, EINVAL when it is not a
    /// regular file, EPERM when another user owns it, EWOULDBLOCK while a running process holds it.
    bool Adopt(const std::string& TempFile);
    /// The temporary file's descriptor, open for reading and writing once Create or Adopt has
    /// succeeded.
    int Handle() const { return FHandle; }
    /// The temporary file's full name.
    const std::string& TempName() const { return FTemp; }
    /// Makes the new version durable, then renames it over the target; with NoReplace an existing
    /// target is left alone and the call fails with EEXIST, whoever's it is. A target that another
    /// user put in place meanwhile fails it with EPERM, and so does a target that does not hold
    /// the file written here once the rename is done (another file swapped in at the temporary
    /// name). After a failure the call may be repeated: a temporary file that vanished meanwhile
    /// (its folder removed, say) is written anew from the open descriptor.
    bool Commit(bool NoReplace = false);
    /// Gives the temporary file up and leaves it on disk, for a later run to recover.
    void Keep();

private:
    /// True while the temporary name still refers to the file this object writes.
    bool TempIsOurs() const;
    /// Opens a fresh temporary file in FFolder; FTemp, FTempName and FHandle name it on success.
    bool OpenNewTemp(unsigned Mode);
    /// Copies the open file into a new temporary file, which takes its place here.
    bool RewriteTemp();
    /// Opens FFolderPath and FTargetFolderPath again, for a folder that was removed and made anew.
    bool ReopenFolders();
    void CloseFolders();

    std::string FTarget;
    std::string FTemp;
    std::string FTempName;         // FTemp within FFolder
    std::string FFolderPath;       // the temporary file's folder, ending with '/'
    std::string FTargetFolderPath; // the folder of the file that is replaced, ending with '/'
    std::string FTargetName;       // within FTargetFolder; a link's destination once followed
    int FFolder = -1;
    int FTargetFolder = -1;
    int FHandle = -1;
    unsigned FMode = 0666; // of the new version, before the umask when there was no old file
    bool FKeepMode = false;
};

/// Opens Path for reading when it is a regular file of this user, reached through links of this
/// user only; every other file is refused without being opened for reading (so a FIFO never holds
/// the caller): -1 with errno ENOENT when there is none, EPERM for one of another user, EISDIR for
/// a folder, EINVAL for anything else and ELOOP for too long a chain of links.
int OpenOwnFileForReading(const std::string& Path);

/// Opens Folder (O_RDONLY | O_DIRECTORY) one name at a time from "/" or the working folder,
/// following a link on the way only when it belongs to this user or to root, so no other user can
/// lead a writer elsewhere: -1 with errno EPERM at a link of another user. With Create, missing
/// folders are made on the way, private to the user (0700).
int OpenFolderWithoutForeignLinks(const std::string& Folder, bool Create = false);

/// A name for a temporary file beside Target that nobody can foresee:
/// "<Target>.<pid>-<16 random hex digits>.tmp"; empty, with errno set, when the system has no
/// random source. Create the file with O_EXCL | O_NOFOLLOW.
std::string TemporaryName(const std::string& Target);

/// The target whose temporary file Name (a name within a folder, or a path) is by its form, as
/// TemporaryName makes them (earlier versions put decimal digits after the dash, which still
/// count); none for any other name.
std::optional<std::string_view> TemporaryTarget(std::string_view Name);

/// Writes all Size bytes, going on after short writes and interruptions; false, with errno set,
/// when the system refuses.
bool WriteAll(int Handle, const void* Data, size_t Size);
