// The streaming recorder on its own: how long a stop takes to put "tmp.avi" in place, and how many
// frames a second its writer sustains. Files go to MARBLECLOUD_BENCH_DIR, else the temporary
// folder; both should be on the disk a user records to.

#include "recording/FrameCapture.h"
#include "recording/StreamRecorder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr int32_t FramesPerSecond = 18;

std::string BenchFile(const char* Name)
{
    const char* Folder = std::getenv("MARBLECLOUD_BENCH_DIR");
    return (fs::path(Folder != nullptr ? Folder : fs::temp_directory_path()) / Name).string();
}

std::unique_ptr<TStreamRecorder> StartRecording(const std::string& File)
{
    return std::make_unique<TStreamRecorder>(File, FrameDescription(Width, Height),
                                             *FrameColorTable(), FramesPerSecond, 1);
}

/// Hands one frame over, waiting for the writer when half its buffers wait for it: a benchmark
/// feeds frames faster than a window would. False when the recording stopped.
bool PushFrame(TStreamRecorder& Recorder, int32_t Index)
{
    Recorder.WaitForBacklog(16);
    uint8_t* Frame = Recorder.NextFrame();
    if (Frame == nullptr)
        return false;
    // Rows that change from frame to frame, so that no layer below can shortcut equal pages.
    std::memset(Frame, Index & 0xFF, static_cast<size_t>(Recorder.ImageSize()));
    std::memcpy(Frame, &Index, sizeof Index);
    Recorder.PushFrame();
    return true;
}

/// Stop after Frames frames: the time from Stop until "tmp.avi" is complete and in place. The
/// frames before the last second come as fast as the writer takes them; the last second comes at
/// 18 frames a second, as a running window gives them, so the stop finds what it finds in use.
void BM_StopAfterFrames(benchmark::State& State)
{
    const auto Frames = static_cast<int32_t>(State.range(0));
    const bool Live = State.range(1) != 0;
    const std::string File = BenchFile("recorder_bench.avi");
    for (auto _ : State)
    {
        const auto Recorder = StartRecording(File);
        const int32_t Burst = Live ? std::max(0, Frames - FramesPerSecond) : Frames;
        for (int32_t Index = 0; Index < Frames; ++Index)
        {
            if (Index >= Burst)
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 / FramesPerSecond));
            if (!PushFrame(*Recorder, Index))
            {
                State.SkipWithError(Recorder->StopCause().c_str());
                return;
            }
        }
        const auto Start = Clock::now();
        Recorder->Commit();
        State.SetIterationTime(std::chrono::duration<double>(Clock::now() - Start).count());
        if (Recorder->FrameCount() != Frames)
            State.SkipWithError("frames went missing");
    }
    State.counters["file_MB"] = static_cast<double>(fs::file_size(File)) / (1 << 20);
    fs::remove(File);
}

/// Frames a second that the writer puts on disk, flushing as it goes, with the stop that
/// completes the file.
void BM_WriterThroughput(benchmark::State& State)
{
    const auto Frames = static_cast<int32_t>(State.range(0));
    const std::string File = BenchFile("recorder_bench.avi");
    for (auto _ : State)
    {
        const auto Recorder = StartRecording(File);
        for (int32_t Index = 0; Index < Frames; ++Index)
            if (!PushFrame(*Recorder, Index))
            {
                State.SkipWithError(Recorder->StopCause().c_str());
                return;
            }
        Recorder->Commit();
    }
    State.SetItemsProcessed(static_cast<int64_t>(Frames) * State.iterations());
    State.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(Frames) / FramesPerSecond * static_cast<double>(State.iterations()),
        benchmark::Counter::kIsRate);
    fs::remove(File);
}
} // namespace

BENCHMARK(BM_StopAfterFrames)
    ->ArgNames({"frames", "live"})
    ->Args({100, 1})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterThroughput)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
