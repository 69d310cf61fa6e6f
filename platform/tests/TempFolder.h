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

/// Makes a folder read-only for this process and the programs it starts until this goes, whoever
/// runs the test: by its permission bits, or for root, whom they do not stop, by a read-only bind
/// mount in a mount namespace of this process's own (so nothing outside it sees the mount, and it
/// goes with the process however the test ends). Active() tells whether that worked.
class TReadOnlyFolder
{
public:
    explicit TReadOnlyFolder(std::string Folder);
    ~TReadOnlyFolder();
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    bool Active() const { return FActive; }

private:
    std::string FFolder;
    bool FMounted = false;
    bool FActive = false;
};
