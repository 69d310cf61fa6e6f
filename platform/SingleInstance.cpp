#include "platform/SingleInstance.h"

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

std::string DefaultLockFolder()
{
    const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
    if (Runtime != nullptr && Runtime[0] == '/')
        return Runtime;
    const char* Temp = std::getenv("TMPDIR");
    if (Temp != nullptr && Temp[0] == '/')
        return Temp;
    return "/tmp";
}

bool IsAlreadyRunning(const std::string& Name, TInstanceLock& Lock, const std::string& Folder)
{
    assert(!Lock.IsHeld() && "the lock is taken once per process");
    // The user id in the name keeps users apart in a shared temporary folder.
    std::string Path = Folder;
    if (Path.empty() || Path.back() != '/')
        Path += '/';
    Path += Name + "-" + std::to_string(::geteuid()) + ".lock";

    // Without O_NOFOLLOW, a link planted in a shared folder would make us create or lock a file of
    // someone else's choosing.
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Handle < 0)
        return false;
    struct stat Info;
    // A file another user made could be locked by them for ever; treat it like no file at all.
    if (::fstat(Handle, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_uid != ::geteuid())
    {
        ::close(Handle);
        return false;
    }
    if ((Info.st_mode & 07777) != 0600)
        ::fchmod(Handle, 0600); // an older file; the guard works either way

    int Result;
    do
        Result = ::flock(Handle, LOCK_EX | LOCK_NB);
    while (Result != 0 && errno == EINTR);
    if (Result != 0)
    {
        const bool Held = errno == EWOULDBLOCK;
        ::close(Handle);
        return Held;
    }
    Lock.FHandle = Handle;
    return false;
}
