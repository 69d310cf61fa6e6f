// The recovery at start reads what a killed recording left: how fast it goes through a recording
// (only the chunk headers are read), and that a file of tiny hostile chunks costs nothing however
// large it is. Files go to MARBLECLOUD_BENCH_DIR, else the temporary folder.

#include "recording/FrameCapture.h"
#include "recording/Recovery.h"
#include "recording/VFW.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

std::string BenchFile(const char* Name)
{
    const char* Folder = std::getenv("MARBLECLOUD_BENCH_DIR");
    return (fs::path(Folder != nullptr ? Folder : fs::temp_directory_path()) / Name).string();
}

/// A recording of Frames frames of Width × Height, left as a killed writer leaves it.
std::string LeaveRecording(int32_t Width, int32_t Height, int64_t Frames)
{
    TAviFile File(BenchFile("recovery-bench.avi"));
    const auto Size = static_cast<uint32_t>((Width + 3) / 4 * 4 * Height);
    File.CreateStream(VideoStreamInfo(Width, Height, Size, 18, 1));
    File.SetFormat(DibInfoBlock(FrameDescription(Width, Height), *FrameColorTable()));
    const std::vector<uint8_t> Frame(Size, 7);
    for (int64_t Index = 0; Index < Frames; ++Index)
        File.Write(Frame, AviIfKeyFrame);
    File.Flush();
    const std::string Temp = File.TempName();
    File.Keep();
    return Temp;
}

void Scan(benchmark::State& State, const std::string& Temp, uint32_t ExpectedFrames)
{
    const int Handle = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle < 0)
    {
        State.SkipWithError("cannot open the recording");
        return;
    }
    for (auto _ : State)
    {
        const TUnfinishedAvi Found = FindUnfinishedAvi(Handle);
        if (Found.FrameCount != ExpectedFrames)
            State.SkipWithError("found another number of frames");
        benchmark::DoNotOptimize(Found.End);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(fs::file_size(Temp)));
    ::close(Handle);
    fs::remove(Temp);
}

/// A recording of the window's frames, Arg of them: bytes a second of recording gone through.
void BM_FindFramesOfARecording(benchmark::State& State)
{
    const auto Frames = static_cast<uint32_t>(State.range(0));
    Scan(State, LeaveRecording(640, 480, Frames), Frames);
}

/// A file that declares 1 × 1 frames and holds Arg million of their 12-byte chunks: refused by
/// its header, whatever follows.
void BM_RefuseTinyFrames(benchmark::State& State)
{
    const std::string Temp = LeaveRecording(1, 1, 1);
    {
        std::string Chunks;
        for (int Chunk = 0; Chunk < (1 << 16); ++Chunk)
            Chunks += std::string("00db\4\0\0\0\1\2\3\4", 12);
        std::ofstream Out(Temp, std::ios::binary | std::ios::app);
        for (int64_t Block = 0; Block < State.range(0) * 1000000 / (1 << 16); ++Block)
            Out << Chunks;
    }
    Scan(State, Temp, 0);
}
} // namespace

BENCHMARK(BM_FindFramesOfARecording)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseTinyFrames)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);
