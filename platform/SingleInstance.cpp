#include "platform/SingleInstance.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TInstanceLock::~TInstanceLock()
{
    Close();
}

void TInstanceLock::Close()
{
    if (FHandle >= 0)
    {
        ::close(FHandle);
        FHandle = -1;
    }
}

std::vector<std::string> LockFolders()
{
    std::vector<std::string> Folders;
    const char* const Candidates[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"),
                                      "/tmp"};
    for (const char* Folder : Candidates)
        if (Folder != nullptr && Folder[0] == '/' &&
            std::find(Folders.begin(), Folders.end(), Folder) == Folders.end())
            Folders.emplace_back(Folder);
    return Folders;
}

namespace
{
enum class TLockResult
{
    Taken,    // this copy now holds the lock
    Held,     // another copy holds it
    Unusable, // no lock file can be made or locked here
};

std::string LockPath(const std::string& Name, const std::string& Folder)
{
    // The user id in the name keeps users apart in a shared temporary folder.
    std::string Path = Folder;
    if (Path.empty() || Path.back() != '/')
        Path += '/';
    return Path + Name + "-" + std::to_string(::geteuid()) + ".lock";
}

/// Opens an existing lock file, or makes one with Create, in Folder; -1 when there is no file
/// this user may rely on, with a note of why when something stands there that is not one. Never
/// follows a link (one planted in a shared folder would have us create or lock a file of someone
/// else's choosing) and never waits (a FIFO in its place would hold every start).
int OpenLockFile(const std::string& Name, const std::string& Folder, bool Create,
                 const TLockNote& Note)
{
    const std::string Path = LockPath(Name, Folder);
    const int Handle =
        ::open(Path.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (Create ? O_CREAT : 0), 0600);
    if (Handle < 0)
    {
        // A missing folder, or a missing file when only looking, is nothing worth a note.
        if (errno != ENOENT && Note)
            Note("Lock file " + Path + " ignored: " +
                 (errno == ELOOP    ? std::string("it is a symbolic link")
                  : errno == EISDIR ? std::string("it is a folder")
                                    : std::generic_category().message(errno)));
        return -1;
    }
    struct stat Info;
    // A file another user made could be locked by them for ever; treat it like no file at all.
    const char* Why = nullptr;
    if (::fstat(Handle, &Info) != 0)
        Why = "it cannot be examined";
    else if (!S_ISREG(Info.st_mode))
        Why = "it is not a regular file";
    else if (Info.st_uid != ::geteuid())
        Why = "it belongs to another user";
    else if (Info.st_nlink != 1)
        Why = "it has other names too"; // a hard link to a file elsewhere, whose mode we would set
    if (Why != nullptr)
    {
        ::close(Handle);
        if (Note)
            Note("Lock file " + Path + " ignored: " + Why);
        return -1;
    }
    if ((Info.st_mode & 07777) != 0600)
        ::fchmod(Handle, 0600); // an older file; the guard works either way
    return Handle;
}

/// flock without waiting: 0, or errno's value.
int TryFlock(int Handle, int Operation)
{
    int Result;
    do
        Result = ::flock(Handle, Operation | LOCK_NB);
    while (Result != 0 && errno == EINTR);
    return Result == 0 ? 0 : errno;
}

/// Tries to take the lock in one folder; Handle receives the lock file's descriptor when Taken.
TLockResult TryLock(const std::string& Name, const std::string& Folder, int& Handle,
                    const TLockNote& Note)
{
    Handle = OpenLockFile(Name, Folder, true, Note);
    if (Handle < 0)
        return TLockResult::Unusable;
    const int Error = TryFlock(Handle, LOCK_EX);
    if (Error == 0)
        return TLockResult::Taken;
    ::close(Handle);
    Handle = -1;
    return Error == EWOULDBLOCK ? TLockResult::Held : TLockResult::Unusable;
}

/// Whether a copy holds the lock in Folder, which it took there when the folders before were of
/// no use to it. Only a copy that holds the lock elsewhere looks, so another copy that finds the
/// lock held for the moment of this look is right to end.
bool HeldIn(const std::string& Name, const std::string& Folder, const TLockNote& Note)
{
    const int Handle = OpenLockFile(Name, Folder, false, Note);
    if (Handle < 0)
        return false;
    const bool Held = TryFlock(Handle, LOCK_SH) == EWOULDBLOCK;
    ::close(Handle);
    return Held;
}
} // namespace

bool IsAlreadyRunning(const std::string& Name, TInstanceLock& Lock,
                      const std::vector<std::string>& Folders, const TLockNote& Note)
{
    assert(!Lock.IsHeld() && "the lock is taken once per process");
    size_t Index = 0;
    for (; Index < Folders.size(); ++Index)
    {
        int Handle = -1;
        const TLockResult Result = TryLock(Name, Folders[Index], Handle, Note);
        if (Result == TLockResult::Held)
            return true;
        if (Result == TLockResult::Taken)
        {
            Lock.FHandle = Handle;
            break;
        }
    }
    if (!Lock.IsHeld())
        return false; // no folder serves: the program runs without the guard
    for (++Index; Index < Folders.size(); ++Index)
        if (HeldIn(Name, Folders[Index], Note))
        {
            Lock.Close();
            return true;
        }
    return false;
}
