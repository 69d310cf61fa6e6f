// marblecloud-render's speed: whole renders of 2,000 balls, from the first tick to the closed file.

#include "render/RenderOptions.h"
#include "render/Renderer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
/// Where the files go: MARBLECLOUD_BENCH_DIR, else the temporary folder.
std::string BenchFile(const std::string& Name)
{
    const char* Folder = std::getenv("MARBLECLOUD_BENCH_DIR");
    return (std::filesystem::path(Folder != nullptr ? Folder
                                                    : std::filesystem::temp_directory_path()) /
            Name)
        .string();
}

/// Arguments: format (0 AVI, 1 MP4), width, height, frames.
void BM_Render(benchmark::State& State)
{
    const bool Mp4 = State.range(0) == 1;
    TRenderJob Job;
    Job.Parameters = DefaultParameters();
    Job.Parameters.BallCount = 2000;
    Job.Seed = 1;
    Job.FrameCount = static_cast<int32_t>(State.range(3));
    Job.Output = BenchFile(Mp4 ? "render_bench.mp4" : "render_bench.avi");
    Job.Video.Format = Mp4 ? TVideoFormat::Mp4 : TVideoFormat::Avi;
    Job.Video.Width = static_cast<int32_t>(State.range(1));
    Job.Video.Height = static_cast<int32_t>(State.range(2));
    Job.Video.FramesPerSecond = FramesPerSecond;
    const std::atomic<bool> Stop = false;
    for (auto _ : State)
        benchmark::DoNotOptimize(Render(Job, Stop, nullptr));
    std::filesystem::remove(Job.Output);
    const double Frames = double(Job.FrameCount) * double(State.iterations());
    State.SetItemsProcessed(static_cast<int64_t>(Frames));
    // Frames a second, and how many times faster than the window's 18 frames a second.
    State.counters["fps"] = benchmark::Counter(Frames, benchmark::Counter::kIsRate);
    State.counters["x_real_time"] =
        benchmark::Counter(Frames / FramesPerSecond, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"mp4", "w", "h", "frames"})
    ->Args({0, 640, 480, 360})
    ->Args({1, 640, 480, 360})
    ->Args({1, 1920, 1080, 90})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
