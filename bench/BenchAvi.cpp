#include "recording/mk_avi.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
constexpr int32_t FrameCount = 1000;

/// Where the files go: MARBLECLOUD_BENCH_DIR, else the temporary folder. Point it at a tmpfs to
/// see the writer's own cost without the disk.
std::string BenchFile(const char* Name)
{
    const char* Folder = std::getenv("MARBLECLOUD_BENCH_DIR");
    return (std::filesystem::path(Folder != nullptr ? Folder
                                                    : std::filesystem::temp_directory_path()) /
            Name)
        .string();
}

/// A recording as the window captures it: 640 × 480 8-bit frames sharing one palette.
const TBitmapList& Recording()
{
    static const TBitmapList Frames = [] {
        auto Colors = std::make_shared<TColorTable>(256);
        for (int Index = 0; Index < 256; ++Index)
            (*Colors)[Index] = {static_cast<uint8_t>(Index), static_cast<uint8_t>(Index / 2), 0, 0};
        TBitmapList List;
        for (int32_t Frame = 0; Frame < FrameCount; ++Frame)
        {
            auto Bitmap = std::make_unique<TBitmap>(640, 480, 8, Colors);
            for (int32_t Row = 0; Row < 480; ++Row)
                for (int32_t X = 0; X < 640; ++X)
                    Bitmap->ScanLine(Row)[X] = static_cast<uint8_t>(X + Row + Frame);
            List.Add(std::move(Bitmap));
        }
        return List;
    }();
    return Frames;
}

void BM_WriteAviFile(benchmark::State& State)
{
    const TBitmapList& Frames = Recording();
    const std::string Path = BenchFile("avi_bench.avi");
    for (auto _ : State)
        WriteAviFile(Path, Frames, 18, 1);
    State.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(Path)) *
                            State.iterations());
    std::filesystem::remove(Path);
}

/// The same number of bytes as the AVI file, from the same frame memory, through stdio, made
/// durable with fsync as the writer does before it replaces the target.
void BM_PlainBufferedWrites(benchmark::State& State)
{
    const TBitmapList& Frames = Recording();
    const std::string AviPath = BenchFile("avi_bench_size.avi");
    WriteAviFile(AviPath, Frames, 18, 1);
    const uint64_t FileSize = std::filesystem::file_size(AviPath);
    std::filesystem::remove(AviPath);

    const std::string Path = BenchFile("plain_bench.bin");
    for (auto _ : State)
    {
        FILE* File = std::fopen(Path.c_str(), "wb");
        if (File == nullptr)
        {
            State.SkipWithError("cannot create the file");
            break;
        }
        uint64_t Left = FileSize;
        for (int32_t Frame = 0; Left > 0; Frame = (Frame + 1) % FrameCount)
        {
            const auto Pixels = Frames.Items(Frame).GetPixels();
            const size_t Size = static_cast<size_t>(std::min<uint64_t>(Left, Pixels.size()));
            std::fwrite(Pixels.data(), 1, Size, File);
            Left -= Size;
        }
        std::fflush(File);
        fsync(fileno(File));
        std::fclose(File);
    }
    State.SetBytesProcessed(static_cast<int64_t>(FileSize) * State.iterations());
    std::filesystem::remove(Path);
}
} // namespace

BENCHMARK(BM_WriteAviFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PlainBufferedWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
