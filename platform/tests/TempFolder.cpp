/*
 * Gives each test a fresh folder made with mkdtemp that its destructor removes with everything in
 * it. It also makes a folder read-only for this process: through permission bits for ordinary
 * users, or through a read-only bind mount for root. Each destructor undoes what its constructor
 * managed to set up.
 */
#include "platform/tests/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

TTempFolder::TTempFolder()
{
    std::string Template =
        (std::filesystem::temp_directory_path() / "marblecloud-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so Template must be a writable buffer.
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder: " +
                                 std::string(std::strerror(errno)));
    FPath = Template;
}

TTempFolder::~TTempFolder()
{
    // A test may have taken its own rights away to provoke a failure.
    std::error_code Ignored;
    // Errors go to Ignored so the destructor never throws.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
}

std::vector<std::string> TTempFolder::Entries() const
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(FPath))
        Names.push_back(Entry.path().filename().string());
    // directory_iterator gives no set order, so sorting makes the result comparable in tests.
    std::sort(Names.begin(), Names.end());
    return Names;
}

namespace
{
/// Moves this process into a mount namespace of its own, once; false when the system refuses.
bool OwnMountNamespace()
{
    // As a function-local static, this runs only on the first call. Making / recursively private
    // keeps the later bind mounts from reaching other namespaces.
    static const bool Done = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return Done;
}
} // namespace

TReadOnlyFolder::TReadOnlyFolder(std::string Folder) : FFolder(std::move(Folder))
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0)
    {
        std::error_code Error;
        // Replacing all bits with owner read and execute also drops any group or other access.
        fs::permissions(FFolder, fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace, Error);
        FActive = !Error;
        return;
    }
    // The folder is bound onto itself first, and only then remounted read-only. FMounted records
    // the bind alone, so the destructor unmounts even when the remount fails.
    FMounted = OwnMountNamespace() &&
               ::mount(FFolder.c_str(), FFolder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    FActive = FMounted && ::mount(nullptr, FFolder.c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TReadOnlyFolder::~TReadOnlyFolder()
{
    // MNT_DETACH unmounts even while the folder is in use.
    if (FMounted)
        ::umount2(FFolder.c_str(), MNT_DETACH);
    else if (FActive)
        std::filesystem::permissions(FFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
}
