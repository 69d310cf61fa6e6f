/*
 * Creates a uniquely named folder under the system temporary folder with mkdtemp. The destructor
 * deletes the whole tree, first restoring the owner's rights so the removal can enter and empty
 * it.
 */
#include "testing/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

TTempFolder::TTempFolder()
{
    std::string Template =
        (std::filesystem::temp_directory_path() / "marblecloud-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer in place, so afterwards Template holds the
    // created path.
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder: " +
                                 std::string(std::strerror(errno)));
    FPath = Template;
}

TTempFolder::~TTempFolder()
{
    // A test may have taken its own rights away to provoke a failure.
    std::error_code Ignored;
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
}

std::vector<std::string> TTempFolder::Entries() const
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(FPath))
        Names.push_back(Entry.path().filename().string());
    // directory_iterator order is unspecified, so sorting makes the list comparable across runs.
    std::sort(Names.begin(), Names.end());
    return Names;
}
