#include "platform/ReplacementFile.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TReplacementFile::TReplacementFile(std::string Target) : FTarget(std::move(Target))
{
}

TReplacementFile::~TReplacementFile()
{
    if (FHandle >= 0)
        ::close(FHandle);
    if (!FTemp.empty() && !FCommitted)
        ::unlink(FTemp.c_str());
}

bool TReplacementFile::Create()
{
    struct stat Old;
    const bool Exists = ::stat(FTarget.c_str(), &Old) == 0;
    // Each attempt names a file that no other writer, in this process or another, is using.
    static std::atomic<unsigned> Serial = 0;
    for (int Attempt = 0; Attempt < 100; ++Attempt)
    {
        const std::string Name = FTarget + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(++Serial) + ".tmp";
        // A new file gets the usual permissions through the umask; a replacement stays private
        // until it has the old file's own.
        FHandle = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, Exists ? 0600 : 0666);
        if (FHandle >= 0)
        {
            FTemp = Name;
            return !Exists || ::fchmod(FHandle, Old.st_mode & 07777) == 0;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TReplacementFile::Commit()
{
    if (::fsync(FHandle) != 0)
        return false;
    const int Handle = FHandle;
    FHandle = -1;
    if (::close(Handle) != 0 || ::rename(FTemp.c_str(), FTarget.c_str()) != 0)
        return false;
    FCommitted = true;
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
