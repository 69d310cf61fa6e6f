#include "platform/ReplacementFile.h"
#include "platform/tests/ReplacementFileHooks.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/// Splits Path into its folder, "" or ending with '/', and the name in it.
void SplitPath(const std::string& Path, std::string& Folder, std::string& Name)
{
    const size_t Slash = Path.rfind('/');
    Folder = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
    Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

/// Closes Handle without letting the close change errno.
void CloseQuietly(int Handle)
{
    if (Handle < 0)
        return;
    const int Error = errno;
    ::close(Handle);
    errno = Error;
}

constexpr int MaxLinks = 40; // as many as the system itself follows

/// Finds the folder Path (an O_PATH descriptor), from the folder Start (which stays open), one name
/// at a time, each opened without following a link; a link met on the way is looked at first and
/// followed only when this user or root owns it (root owns the system's own, such as /var/run).
/// Links counts those followed so far.
int WalkFolder(int Start, const std::string& Path, bool Create, int& Links)
{
    int Current =
        ::openat(Start, Path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t Begin = 0; Current >= 0 && Begin < Path.size();)
    {
        size_t End = Path.find('/', Begin);
        if (End == std::string::npos)
            End = Path.size();
        const std::string Name = Path.substr(Begin, End - Begin);
        Begin = End + 1;
        if (Name.empty() || Name == ".")
            continue;
        int Next = ::openat(Current, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Next < 0 && errno == ENOENT && Create &&
            (::mkdirat(Current, Name.c_str(), 0700) == 0 || errno == EEXIST))
            Next = ::openat(Current, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Next < 0 && (errno == ELOOP || errno == ENOTDIR))
        {
            // Perhaps a link: looked at through its own descriptor, so what is checked is what
            // is followed.
            const int Error = errno;
            const int Entry = ::openat(Current, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat Info;
            char Text[4096];
            ssize_t Length = -1;
            errno = Error;
            if (Entry >= 0 && ::fstat(Entry, &Info) == 0 && S_ISLNK(Info.st_mode))
            {
                if (Info.st_uid != ::geteuid() && Info.st_uid != 0)
                    errno = EPERM; // another user's link leads where that user wants
                else if (++Links > MaxLinks)
                    errno = ELOOP;
                else if ((Length = ::readlinkat(Entry, "", Text, sizeof Text)) >= 0 &&
                         static_cast<size_t>(Length) >= sizeof Text)
                {
                    Length = -1;
                    errno = ENAMETOOLONG;
                }
            }
            CloseQuietly(Entry);
            if (Length > 0)
                Next = WalkFolder(Current, std::string(Text, static_cast<size_t>(Length)), Create,
                                  Links);
        }
        CloseQuietly(Current);
        Current = Next;
    }
    return Current;
}

int OpenFolder(const std::string& Folder)
{
    return OpenFolderWithoutForeignLinks(Folder);
}

/// Where a name ends up once the links of this user on the way are followed.
struct TResolved
{
    int Folder = -1; // open; the caller closes it
    std::string FolderPath;
    std::string Name;
    bool Exists = false;
    struct stat Info = {};
};

/// Follows Path through links of this user to the regular file of this user it names, or to the
/// place where such a file would be made. Each step opens the folder, then looks at the name in it
/// without following it (O_PATH, O_NOFOLLOW), so what is checked is what is used next. False, with
/// errno set, as OpenOwnFileForReading describes.
bool Resolve(const std::string& Path, TResolved& Out)
{
    std::string Current = Path;
    for (int Link = 0; Link <= MaxLinks; ++Link)
    {
        std::string FolderPath;
        std::string Name;
        SplitPath(Current, FolderPath, Name);
        if (Name.empty() || Name == "." || Name == "..")
        {
            errno = EISDIR;
            return false;
        }
        const int Folder = OpenFolder(FolderPath);
        if (Folder < 0)
            return false;
        const int Entry = ::openat(Folder, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (Entry < 0)
        {
            if (errno != ENOENT)
            {
                CloseQuietly(Folder);
                return false;
            }
            Out = {Folder, FolderPath, Name, false, {}};
            return true;
        }
        struct stat Info;
        int Error = 0;
        std::string Destination;
        if (::fstat(Entry, &Info) != 0)
            Error = errno;
        else if (Info.st_uid != ::geteuid())
            Error = EPERM; // never trust, follow or replace what another user put here
        else if (S_ISLNK(Info.st_mode))
        {
            // The link just checked, read through its own descriptor, not looked up again.
            char Text[4096];
            const ssize_t Length = ::readlinkat(Entry, "", Text, sizeof Text);
            if (Length < 0 || static_cast<size_t>(Length) >= sizeof Text)
                Error = Length < 0 ? errno : ENAMETOOLONG;
            else
                Destination.assign(Text, static_cast<size_t>(Length));
        }
        else if (S_ISDIR(Info.st_mode))
            Error = EISDIR;
        else if (!S_ISREG(Info.st_mode))
            Error = EINVAL;
        ::close(Entry);
        if (Error == 0 && Destination.empty())
        {
            Out = {Folder, FolderPath, Name, true, Info};
            return true;
        }
        ::close(Folder);
        if (Error != 0)
        {
            errno = Error;
            return false;
        }
        Current = Destination.front() == '/' ? Destination : FolderPath + Destination;
    }
    errno = ELOOP;
    return false;
}

/// 64 bits from the system's random source, as 16 hex digits; false with errno set when there is
/// none. Not the simulation's generator: a name must not follow from anything another user can see.
bool RandomHex(std::string& Hex)
{
    uint64_t Value = 0;
    ssize_t Got;
    do
        Got = ::getrandom(&Value, sizeof Value, 0);
    while (Got < 0 && errno == EINTR);
    if (Got != static_cast<ssize_t>(sizeof Value))
    {
        const int Source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (Source < 0)
            return false;
        Got = ::read(Source, &Value, sizeof Value);
        CloseQuietly(Source);
        if (Got != static_cast<ssize_t>(sizeof Value))
        {
            errno = Got < 0 ? errno : EIO;
            return false;
        }
    }
    char Text[17];
    std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(Value));
    Hex = Text;
    return true;
}
} // namespace

std::function<void()> ReplacementFileHooks::BeforeRename;

TReplacementFile::TReplacementFile(std::string Target) : FTarget(std::move(Target))
{
}

TReplacementFile::~TReplacementFile()
{
    if (FHandle >= 0)
    {
        // Unlinked before the descriptor (and with it the lock) goes, and only while the name is
        // ours.
        if (TempIsOurs())
            ::unlinkat(FFolder, FTempName.c_str(), 0);
        ::close(FHandle);
    }
    CloseFolders();
}

void TReplacementFile::CloseFolders()
{
    if (FTargetFolder >= 0 && FTargetFolder != FFolder)
        ::close(FTargetFolder);
    if (FFolder >= 0)
        ::close(FFolder);
    FFolder = FTargetFolder = -1;
}

bool TReplacementFile::Create(bool NoReplace)
{
    TResolved Target;
    if (NoReplace)
    {
        // Any entry takes the name, whoever put it there and whatever it is; a link of ours is not
        // followed either, so nothing is made where it points.
        SplitPath(FTarget, Target.FolderPath, Target.Name);
        Target.Folder = OpenFolder(Target.FolderPath);
        if (Target.Folder < 0)
            return false;
        struct stat Existing;
        const int Error =
            ::fstatat(Target.Folder, Target.Name.c_str(), &Existing, AT_SYMLINK_NOFOLLOW) == 0
                ? EEXIST
                : errno;
        if (Error != ENOENT)
        {
            ::close(Target.Folder);
            errno = Error;
            return false;
        }
    }
    else if (!Resolve(FTarget, Target))
        return false;
    CloseFolders();
    FFolder = FTargetFolder = Target.Folder;
    FFolderPath = FTargetFolderPath = Target.FolderPath;
    FTargetName = Target.Name;
    FKeepMode = Target.Exists;
    if (FKeepMode)
        FMode = Target.Info.st_mode & 0666; // read and write only: no set-id, sticky or execute bit
    return OpenNewTemp(FMode);
}

bool TReplacementFile::OpenNewTemp(unsigned Mode)
{
    // A random part that nobody can foresee, and O_EXCL, so no one can take or plant the name
    // first; a clash with a name that exists is tried again with new digits.
    for (int Attempt = 0; Attempt < 8; ++Attempt)
    {
        const std::string Name = TemporaryName(FTargetName);
        if (Name.empty())
            return false;
        // A new file gets the usual permissions through the umask; a replacement stays private
        // until it has the old file's own.
        const int Handle =
            ::openat(FFolder, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     FKeepMode ? 0600 : Mode);
        if (Handle < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        FHandle = Handle;
        FTempName = Name;
        FTemp = FFolderPath + Name;
        // The lock goes with the process, however it ends; a file nobody locks was left behind.
        // Nothing else takes it, so a refusal could only come from a file system without locks.
        ::flock(Handle, LOCK_EX | LOCK_NB);
        return !FKeepMode || ::fchmod(Handle, Mode) == 0;
    }
    errno = EEXIST;
    return false;
}

bool TReplacementFile::Adopt(const std::string& TempFile)
{
    std::string Folder;
    std::string Name;
    SplitPath(TempFile, Folder, Name);
    const int FolderHandle = OpenFolder(Folder);
    if (FolderHandle < 0)
        return false;
    const int Handle =
        ::openat(FolderHandle, Name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0)
    {
        CloseQuietly(FolderHandle);
        return false;
    }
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
    std::string TargetFolder;
    std::string TargetName;
    SplitPath(FTarget, TargetFolder, TargetName);
    const int TargetFolderHandle =
        Error != 0 ? -1 : (TargetFolder == Folder ? FolderHandle : OpenFolder(TargetFolder));
    if (Error == 0 && TargetFolderHandle < 0)
        Error = errno;
    if (Error != 0)
    {
        ::close(Handle);
        ::close(FolderHandle);
        errno = Error;
        return false;
    }
    CloseFolders();
    FFolder = FolderHandle;
    FFolderPath = Folder;
    FTargetFolder = TargetFolderHandle;
    FTargetFolderPath = TargetFolder;
    FTargetName = TargetName;
    FHandle = Handle;
    FTemp = TempFile;
    FTempName = Name;
    FMode = Info.st_mode & 0666;
    FKeepMode = true;
    return true;
}

bool TReplacementFile::TempIsOurs() const
{
    struct stat Named;
    struct stat Open;
    return ::fstatat(FFolder, FTempName.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(FHandle, &Open) == 0 && Named.st_dev == Open.st_dev &&
           Named.st_ino == Open.st_ino;
}

bool TReplacementFile::ReopenFolders()
{
    const int Folder = OpenFolder(FFolderPath);
    if (Folder < 0)
        return false;
    const int TargetFolder =
        FTargetFolderPath == FFolderPath ? Folder : OpenFolder(FTargetFolderPath);
    if (TargetFolder < 0)
    {
        CloseQuietly(Folder);
        return false;
    }
    CloseFolders();
    FFolder = Folder;
    FTargetFolder = TargetFolder;
    return true;
}

bool TReplacementFile::RewriteTemp()
{
    const int OldHandle = FHandle;
    const std::string OldName = FTemp;
    const std::string OldTempName = FTempName;
    struct stat Info;
    if (::fstat(OldHandle, &Info) != 0 || !ReopenFolders() || !OpenNewTemp(FMode))
    {
        const int Error = errno;
        if (FHandle != OldHandle)
            ::close(FHandle);
        FHandle = OldHandle;
        FTemp = OldName;
        FTempName = OldTempName;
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
        ::unlinkat(FFolder, FTempName.c_str(), 0);
        ::close(FHandle);
        FHandle = OldHandle;
        FTemp = OldName;
        FTempName = OldTempName;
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
    // Whatever stands at the target now is looked at once more: another user may have put a file
    // there since Create, and theirs is not ours to replace.
    struct stat Existing;
    const bool Exists =
        ::fstatat(FTargetFolder, FTargetName.c_str(), &Existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (Exists && NoReplace)
    {
        errno = EEXIST; // whoever's it is: the caller may take another name
        return false;
    }
    if (Exists && Existing.st_uid != ::geteuid())
    {
        errno = EPERM;
        return false;
    }
    // A rename over a file frees that file's blocks before it returns: a third of a second for a
    // recording of a gigabyte. Held open meanwhile, the old file is freed only when its last
    // descriptor goes, which a thread of its own closes.
    const int Replaced = !Exists || !S_ISREG(Existing.st_mode)
                             ? -1
                             : ::openat(FTargetFolder, FTargetName.c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    if (ReplacementFileHooks::BeforeRename)
        ReplacementFileHooks::BeforeRename();
    int Result;
    if (NoReplace)
    {
        Result = ::renameat2(FFolder, FTempName.c_str(), FTargetFolder, FTargetName.c_str(),
                             RENAME_NOREPLACE);
        if (Result != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            // A file system that cannot refuse the replacement itself: the look above has to do.
            Result = ::renameat(FFolder, FTempName.c_str(), FTargetFolder, FTargetName.c_str());
        }
    }
    else
        Result = ::renameat(FFolder, FTempName.c_str(), FTargetFolder, FTargetName.c_str());
    if (Result != 0)
    {
        const int Error = errno;
        DropReplaced(false);
        errno = Error;
        return false;
    }
    DropReplaced(true);
    // The rename moves whatever the temporary name held at that moment; in a folder another user
    // may change, that can be a file swapped in after the look above. Only our own file at the
    // name is a success. The descriptor stays, so a repeated call writes the version anew.
    struct stat Named;
    struct stat Written;
    if (::fstatat(FTargetFolder, FTargetName.c_str(), &Named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(FHandle, &Written) != 0 || Named.st_dev != Written.st_dev ||
        Named.st_ino != Written.st_ino)
    {
        errno = EPERM;
        return false;
    }
    ::close(FHandle);
    FHandle = -1;
    // The rename is done; syncing the folder makes it durable too. Some file systems cannot, which
    // costs that guarantee and nothing a report could save.
    ::fsync(FTargetFolder);
    return true;
}

void TReplacementFile::Keep()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

int OpenFolderWithoutForeignLinks(const std::string& Folder, bool Create)
{
    int Links = 0;
    const int Found = WalkFolder(AT_FDCWD, Folder, Create, Links);
    if (Found < 0)
        return -1;
    // The folders on the way need only let us pass (one of mode 0711 lets no one list it); the
    // folder itself is opened as the one found, not looked up again.
    const int Opened = ::openat(Found, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int Error = errno;
    ::close(Found);
    errno = Error;
    return Opened;
}

std::string TemporaryName(const std::string& Target)
{
    std::string Random;
    if (!RandomHex(Random))
        return {};
    return Target + "." + std::to_string(::getpid()) + "-" + Random + ".tmp";
}

std::optional<std::string_view> TemporaryTarget(std::string_view Name)
{
    constexpr std::string_view Suffix = ".tmp";
    if (!Name.ends_with(Suffix))
        return std::nullopt;
    Name.remove_suffix(Suffix.size());
    const size_t Dot = Name.rfind('.');
    if (Dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view Middle = Name.substr(Dot + 1);
    const size_t Dash = Middle.find('-');
    // Earlier versions counted in decimal after the dash, which reads as hex digits too.
    const auto AllOf = [](std::string_view Text, size_t Most, std::string_view Digits) {
        return !Text.empty() && Text.size() <= Most &&
               Text.find_first_not_of(Digits) == std::string_view::npos;
    };
    if (Dash == std::string_view::npos || !AllOf(Middle.substr(0, Dash), 10, "0123456789") ||
        !AllOf(Middle.substr(Dash + 1), 16, "0123456789abcdef"))
        return std::nullopt;
    return Name.substr(0, Dot);
}

int OpenOwnFileForReading(const std::string& Path)
{
    TResolved Found;
    if (!Resolve(Path, Found))
        return -1;
    if (!Found.Exists)
    {
        ::close(Found.Folder);
        errno = ENOENT;
        return -1;
    }
    const int Handle =
        ::openat(Found.Folder, Found.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    CloseQuietly(Found.Folder);
    if (Handle < 0)
        return -1;
    // Only the file that was checked: one swapped in since then is refused like any stranger.
    struct stat Info;
    if (::fstat(Handle, &Info) != 0 || Info.st_dev != Found.Info.st_dev ||
        Info.st_ino != Found.Info.st_ino)
    {
        ::close(Handle);
        errno = EPERM;
        return -1;
    }
    return Handle;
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
