#pragma once

#include <cstddef>
#include <string>

/// A new version of a file, written under a temporary name beside it and put in its place only by
/// Commit: a crash, a full disk or any failure before then leaves the old file as it was, and the
/// temporary file goes when this object does (unless kept). An existing file's permission bits
/// carry over to its new version. The temporary file is locked while this object holds it, so a
/// later run can tell a file left by a dead process from one still being written. Calls report
/// failure as the system calls do: false, with errno set, so that each caller words its own error.
class TReplacementFile
{
public:
    explicit TReplacementFile(std::string Target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    /// Creates the temporary file, private until it has the old file's permission bits.
    bool Create();
    /// Takes over TempFile, a temporary file that an earlier run left behind, to put it in place of
    /// the target. Refused without following a link: ELOOP for a link, EINVAL when it is not a
    /// regular file, EPERM when another user owns it, EWOULDBLOCK while a running process holds it.
    bool Adopt(const std::string& TempFile);
    /// The temporary file's descriptor, open for reading and writing once Create or Adopt has
    /// succeeded.
    int Handle() const { return FHandle; }
    const std::string& TempName() const { return FTemp; }
    /// Makes the new version durable, then renames it over the target; with NoReplace an existing
    /// target is left alone and the call fails with EEXIST. After a failure the call may be
    /// repeated: a temporary file that vanished meanwhile (its folder removed, say) is written anew
    /// from the open descriptor.
    bool Commit(bool NoReplace = false);
    /// Gives the temporary file up and leaves it on disk, for a later run to recover.
    void Keep();

private:
    /// True while the temporary name still refers to the file this object writes.
    bool TempIsOurs() const;
    /// Opens a fresh temporary file beside the target; FTemp and FHandle name it on success.
    bool OpenNewTemp(unsigned Mode);
    /// Copies the open file into a new temporary file, which takes its place here.
    bool RewriteTemp();

    std::string FTarget;
    std::string FTemp;
    int FHandle = -1;
    unsigned FMode = 0666; // of the new version, before the umask when there was no old file
    bool FKeepMode = false;
};

/// Writes all Size bytes, going on after short writes and interruptions; false, with errno set,
/// when the system refuses.
bool WriteAll(int Handle, const void* Data, size_t Size);
