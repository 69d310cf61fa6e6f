// The recovery of an unfinished recording reads a file that a killed run left behind: outside
// input. Whatever its bytes, recovery must end without a crash, and a file it recovered must hold
// exactly the frames it reports.

#include "recording/Recovery.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

/// A folder of its own for the run, removed at exit.
class TFolder
{
public:
    TFolder()
    {
        std::string Template = (fs::temp_directory_path() / "recovery-fuzz-XXXXXX").string();
        if (mkdtemp(Template.data()) == nullptr)
            std::abort();
        FPath = Template + "/";
    }
    ~TFolder()
    {
        std::error_code Ignored;
        fs::remove_all(FPath, Ignored);
    }
    const std::string& Path() const { return FPath; }

    void Clear() const
    {
        for (const auto& Entry : fs::directory_iterator(FPath))
            fs::remove(Entry.path());
    }

private:
    std::string FPath;
};

void WriteWhole(const std::string& Path, const uint8_t* Data, size_t Size)
{
    const int Handle = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Handle < 0)
        std::abort();
    while (Size > 0)
    {
        const ssize_t Done = write(Handle, Data, Size);
        if (Done <= 0)
            std::abort();
        Data += Done;
        Size -= static_cast<size_t>(Done);
    }
    close(Handle);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const TFolder Folder;
    const std::string Temp = Folder.Path() + "tmp.avi.1-1.tmp";
    WriteWhole(Temp, Data, Size);

    const auto Result = RecoverRecording(Temp, Folder.Path(), "tmp.avi");
    if (Result && Result->Outcome == TRecovery::TOutcome::Recovered)
    {
        // Read back as recovery would read it: the same frames, all of them whole.
        const int Handle = open(Result->RecoveredFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (Handle < 0 || FindUnfinishedAvi(Handle).FrameCount != Result->Frames)
            std::abort();
        close(Handle);
    }
    Folder.Clear();
    return 0;
}
