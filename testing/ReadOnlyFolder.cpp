/*
 * Makes a folder unwritable for this process. As non-root it removes the folder's write bits. As
 * root it bind-mounts the folder onto itself read-only inside a private mount namespace, entered
 * once per process. Failures are stored as text in FProblem instead of thrown, and the destructor
 * undoes the change.
 */
#include "testing/ReadOnlyFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
std::string Failed(const char* What)
{
    // Reads errno, so call it right after the failing call and before anything else can change
    // errno.
    return std::string(What) + ": " + std::strerror(errno);
}

/// A mount namespace of this process's own, once: mounts made in it stay out of the system's and
/// end with the process.
std::string EnterPrivateMountNamespace()
{
    // A function-local static: only the first call unshares, and later calls return that first
    // outcome.
    static const std::string Problem = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return Failed("unshare(CLONE_NEWNS)");
        // Making every mount under / private keeps the bind mounts made later from propagating to
        // the system's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return Failed("making / private");
        return std::string();
    }();
    return Problem;
}
} // namespace

TReadOnlyFolder::TReadOnlyFolder(std::string Folder) : FFolder(std::move(Folder))
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0)
    {
        std::error_code Error;
        fs::permissions(FFolder,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, Error);
        if (Error)
            FProblem = "chmod: " + Error.message();
        return;
    }
    FProblem = EnterPrivateMountNamespace();
    if (!FProblem.empty())
        return;
    // A bind mount ignores the read-only flag when it is created, hence the separate remount
    // below.
    if (::mount(FFolder.c_str(), FFolder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    {
        FProblem = Failed("bind mount");
        return;
    }
    // Set before the remount so the destructor still detaches the bind mount when only the remount
    // fails.
    FMounted = true;
    if (::mount(nullptr, FFolder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        FProblem = Failed("read-only remount");
}

TReadOnlyFolder::~TReadOnlyFolder()
{
    if (FMounted)
        ::umount2(FFolder.c_str(), MNT_DETACH);
    else if (::geteuid() != 0)
    {
        std::error_code Ignored;
        std::filesystem::permissions(FFolder, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, Ignored);
    }
}
