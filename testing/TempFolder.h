#pragma once

#include <string>
#include <vector>

/// A fresh folder under the system's temporary folder for one test, removed with everything in it.
class TTempFolder
{
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    /// The folder itself, without a trailing '/'.
    const std::string& Root() const { return FPath; }
    std::string Path(const std::string& Name) const { return FPath + "/" + Name; }
    /// The names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string FPath;
};
