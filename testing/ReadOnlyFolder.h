#pragma once

#include <string>

/// Makes a folder read-only for this process and the processes it starts, until this object goes.
/// Root ignores permission bits, so for root the folder becomes a read-only bind mount of itself in
/// a mount namespace of this process's own (gone with the process, whatever happens to it); for
/// anyone else its write bits go.
class TReadOnlyFolder
{
public:
    explicit TReadOnlyFolder(std::string Folder);
    ~TReadOnlyFolder();
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    /// False when the folder could not be made read-only; Problem() says why.
    bool IsReadOnly() const { return FProblem.empty(); }
    const std::string& Problem() const { return FProblem; }

private:
    std::string FFolder;
    std::string FProblem;
    bool FMounted = false;
};
