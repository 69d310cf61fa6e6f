// The recovery of an unfinished recording reads a file that a killed run left behind: outside
// input. Whatever its bytes, recovery must end without a crash, within the memory limit of the
// target's registration, and a file it recovered must hold exactly the frames it reports, never
// more than the file's size can hold.
//
// Recovery accepts only the frames the window records, 300 KB each: too large for inputs of a
// few kilobytes. So an input stands for a larger file: the header of such a frame's chunk ("00db"
// and its size) is followed in the file by the frame's bytes, which the input leaves out.

#include "recording/AviLayout.h"
#include "recording/LittleEndian.h"
#include "recording/Recovery.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

/// Frames put in per input at most: enough for several parts of a small file, little disk.
constexpr int MaxFrames = 8;

/// The file an input stands for: the input with the bytes of each frame after its chunk header.
/// Into one buffer for all runs: fresh pages for every run would cost more than the recovery.
const std::vector<uint8_t>& Expand(const uint8_t* Data, size_t Size)
{
    static std::vector<uint8_t> File;
    File.clear();
    File.reserve(Size + size_t{MaxFrames} * RecordedFrameSize);
    int Frames = 0;
    for (size_t At = 0; At < Size; ++At)
    {
        File.push_back(Data[At]);
        if (Frames < MaxFrames && At >= 7 && LoadU32(Data + At - 7) == StreamChunkId &&
            LoadU32(Data + At - 3) == RecordedFrameSize)
        {
            File.insert(File.end(), RecordedFrameSize, static_cast<uint8_t>(Frames * 41));
            ++Frames;
        }
    }
    return File;
}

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
    const std::vector<uint8_t>& File = Expand(Data, Size);
    WriteWhole(Temp, File.data(), File.size());

    const auto Result = RecoverRecording(Temp, Folder.Path(), "tmp.avi");
    if (Result && Result->Outcome == TRecovery::TOutcome::Recovered)
    {
        // Never more frames than the file holds whole.
        if (uint64_t{Result->Frames} * (8 + RecordedFrameSize) > File.size())
            std::abort();
        // Read back as recovery would read it: the same frames, all of them whole.
        const int Handle = open(Result->RecoveredFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (Handle < 0 || FindUnfinishedAvi(Handle).FrameCount != Result->Frames)
            std::abort();
        close(Handle);
    }
    Folder.Clear();
    return 0;
}
