#include "platform/ReplacementFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TReplacementFile::TReplacementFile(std::string Target) : FTarget(std::move(Target))
{
}

TReplacementFile::~TReplacementFile()
{
    if (FHandle < 0)
        return; // never opened, committed, or kept
    // Unlinked before the descriptor (and with it the lock) goes, and only while the name is ours.
    if (TempIsOurs())
        ::unlink(FTemp.c_str());
    ::close(FHandle);
}

bool TReplacementFile::Create()
{
    struct stat Old;
    FKeepMode = ::stat(FTarget.c_str(), &Old) == 0;
    if (FKeepMode)
        FMode = Old.st_mode & 07777;
    return OpenNewTemp(FMode);
}

bool TReplacementFile::OpenNewTemp(unsigned Mode)
{
    // Each attempt names a file that no other writer, in this process or another, is using.
    static std::atomic<unsigned> Serial = 0;
    for (int Attempt = 0; Attempt < 100; ++Attempt)
    {
        const std::string Name =
            FTarget + "." + std::to_string(::getpid()) + "-" + std::to_string(++Serial) + ".tmp";
        // A new file gets the usual permissions through the umask; a replacement stays private
        // until it has the old file's own.
        const int Handle =
            ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, FKeepMode ? 0600 : Mode);
        if (Handle < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        FHandle = Handle;
        FTemp = Name;
        // The lock goes with the process, however it ends; a file nobody locks was left behind.
        // Nothing else takes it, so a refusal could only come from a file system without locks.
        ::flock(Handle, LOCK_EX | LOCK_NB);
        return !FKeepMode || ::fchmod(Handle, Mode) == 0;
    }
    return false;
}

bool TReplacementFile::Adopt(const std::string& TempFile)
{
    const int Handle = ::open(TempFile.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0)
        return false;
    struct stat Info;
    int Error = 0;
    if (::fstat(Handle, &Info) != 0)
        Error = errno;
    else if (!S_ISREG(Info.st_mode))
        Error = EINVAL;
    else if (Info.st_uid != ::geteuid())
        Error = EPERM;
    else if (::flock(Handle, LOCK_EX | LOCK_NB) != 0)
        Error = errno;
    if (Error != 0)
    {
        ::close(Handle);
        errno = Error;
        return false;
    }
    FHandle = Handle;
    FTemp = TempFile;
    return true;
}

bool TReplacementFile::TempIsOurs() const
{
    struct stat Named;
    struct stat Open;
    return ::stat(FTemp.c_str(), &Named) == 0 && ::fstat(FHandle, &Open) == 0 &&
           Named.st_dev == Open.st_dev && Named.st_ino == Open.st_ino;
}

bool TReplacementFile::RewriteTemp()
{
    const int OldHandle = FHandle;
    const std::string OldName = FTemp;
    struct stat Info;
    if (::fstat(OldHandle, &Info) != 0 || !OpenNewTemp(FMode))
    {
        const int Error = errno;
        if (FHandle != OldHandle)
            ::close(FHandle);
        FHandle = OldHandle;
        FTemp = OldName;
        errno = Error;
        return false;
    }
    constexpr size_t BufferSize = 1 << 20;
    const auto Buffer = std::make_unique<char[]>(BufferSize);
    bool Copied = true;
    for (off_t Offset = 0; Copied && Offset < Info.st_size;)
    {
        const ssize_t Read = ::pread(OldHandle, Buffer.get(), BufferSize, Offset);
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read == 0)
            errno = EIO; // the file shrank under us
        Copied = Read > 0 && WriteAll(FHandle, Buffer.get(), static_cast<size_t>(Read));
        Offset += Read > 0 ? Read : 0;
    }
    if (!Copied || ::fsync(FHandle) != 0)
    {
        const int Error = errno;
        ::unlink(FTemp.c_str());
        ::close(FHandle);
        FHandle = OldHandle;
        FTemp = OldName;
        errno = Error;
        return false;
    }
    // The old name is gone or belongs to someone else now: only the descriptor is ours to close.
    ::close(OldHandle);
    return true;
}

bool TReplacementFile::Commit(bool NoReplace)
{
    if (FHandle < 0)
    {
        errno = EBADF;
        return false;
    }
    if (::fsync(FHandle) != 0 || (!TempIsOurs() && !RewriteTemp()))
        return false;
    // A rename over a file frees that file's blocks before it returns: a third of a second for a
    // recording of a gigabyte. Held open meanwhile, the old file is freed only when its last
    // descriptor goes, which a thread of its own closes.
    const int Replaced =
        NoReplace ? -1 : ::open(FTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const auto DropReplaced = [Replaced](bool InBackground) {
        if (Replaced < 0)
            return;
        try
        {
            if (InBackground)
            {
                std::thread([Replaced] { ::close(Replaced); }).detach();
                return;
            }
        }
        catch (const std::system_error&)
        {
        }
        ::close(Replaced);
    };
    int Result;
    if (NoReplace)
    {
        Result = ::renameat2(AT_FDCWD, FTemp.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE);
        if (Result != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            // A file system that cannot refuse the replacement itself: look first.
            struct stat Existing;
            if (::lstat(FTarget.c_str(), &Existing) == 0)
            {
                errno = EEXIST;
                return false;
            }
            Result = ::rename(FTemp.c_str(), FTarget.c_str());
        }
    }
    else
        Result = ::rename(FTemp.c_str(), FTarget.c_str());
    if (Result != 0)
    {
        const int Error = errno;
        DropReplaced(false);
        errno = Error;
        return false;
    }
    DropReplaced(true);
    ::close(FHandle);
    FHandle = -1;
    // The rename is done; syncing the folder makes it durable too. Some file systems cannot, which
    // costs that guarantee and nothing a report could save.
    const size_t Slash = FTarget.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "." : FTarget.substr(0, Slash + 1);
    const int FolderHandle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FolderHandle >= 0)
    {
        ::fsync(FolderHandle);
        ::close(FolderHandle);
    }
    return true;
}

void TReplacementFile::Keep()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

bool WriteAll(int Handle, const void* Data, size_t Size)
{
    const char* Next = static_cast<const char*>(Data);
    while (Size > 0)
    {
        const ssize_t Written = ::write(Handle, Next, Size);
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written < 0)
            return false;
        Next += Written;
        Size -= static_cast<size_t>(Written);
    }
    return true;
}
