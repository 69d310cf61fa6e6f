#include "platform/SingleInstance.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>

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
/// this user may rely on. Without O_NOFOLLOW, a link planted in a shared folder would make us
/// create or lock a file of someone else's choosing.
int OpenLockFile(const std::string& Name, const std::string& Folder, bool Create)
{
    const int Handle = ::open(LockPath(Name, Folder).c_str(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (Create ? O_CREAT : 0), 0600);
    if (Handle < 0)
        return -1;
    struct stat Info;
    // A file another user made could be locked by them for ever; treat it like no file at all.
    if (::fstat(Handle, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_uid != ::geteuid())
    {
        ::close(Handle);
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
TLockResult TryLock(const std::string& Name, const std::string& Folder, int& Handle)
{
    Handle = OpenLockFile(Name, Folder, true);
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
bool HeldIn(const std::string& Name, const std::string& Folder)
{
    const int Handle = OpenLockFile(Name, Folder, false);
    if (Handle < 0)
        return false;
    const bool Held = TryFlock(Handle, LOCK_SH) == EWOULDBLOCK;
    ::close(Handle);
    return Held;
}
} // namespace

bool IsAlreadyRunning(const std::string& Name, TInstanceLock& Lock,
                      const std::vector<std::string>& Folders)
{
    assert(!Lock.IsHeld() && "the lock is taken once per process");
    size_t Index = 0;
    for (; Index < Folders.size(); ++Index)
    {
        int Handle = -1;
        const TLockResult Result = TryLock(Name, Folders[Index], Handle);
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
        if (HeldIn(Name, Folders[Index]))
        {
            Lock.Close();
            return true;
        }
    return false;
}
