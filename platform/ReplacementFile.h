#pragma once

#include <cstddef>
#include <string>

/// A new version of a file, written under a temporary name beside it and put in its place only by
/// Commit: a crash, a full disk or any failure before then leaves the old file as it was, and the
/// temporary file goes when this object does. An existing file's permission bits carry over to its
/// new version. Calls report failure as the system calls do: false, with errno set, so that each
/// caller words its own error.
class TReplacementFile
{
public:
    explicit TReplacementFile(std::string Target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    /// Creates the temporary file, private until it has the old file's permission bits.
    bool Create();
    /// The temporary file's descriptor, open for writing (and for reading back what was written)
    /// once Create has succeeded.
    int Handle() const { return FHandle; }
    /// Makes the new version durable, then renames it over the target.
    bool Commit();

private:
    std::string FTarget;
    std::string FTemp;
    int FHandle = -1;
    bool FCommitted = false;
};

/// Writes all Size bytes, going on after short writes and interruptions; false, with errno set,
/// when the system refuses.
bool WriteAll(int Handle, const void* Data, size_t Size);
