#include "arena/ArenaImage.h"
#include "arena/PainterCanvas.h"
#include "platform/Random.h"
#include "simulation/Balls.h"
#include "simulation/Paint.h"
#include "world/World.h"

#include <benchmark/benchmark.h>

#include <QImage>

namespace
{
/// A population of Count balls with the default size spread and speed spread, in the window's
/// outer size, sorted by depth as a tick leaves it.
TBallArray MakeSortedPopulation(int32_t Count, TRandom& Generator)
{
    TBallArray Balls;
    CreateBalls(Balls, Count, 0.1, 8, 812, 517, Generator);
    SortBallsByDepth(Balls, Count);
    return Balls;
}

/// The end of a tick: the balls have moved, so the depth sort meets an array that is nearly, not
/// quite, in order.
void BM_DepthSortOfATick(benchmark::State& State)
{
    TRandom Generator(12345);
    const auto Count = static_cast<int32_t>(State.range(0));
    TBallArray Balls = MakeSortedPopulation(Count, Generator);
    const TBox3D Box = MakeBox(TVector3D{0, 0, 0}, TVector3D{640, 480, ArenaDepth});
    for (auto _ : State)
    {
        State.PauseTiming();
        for (auto& Ball : Balls)
            MoveBall(*Ball, Box, 0.05, 0.001, 0, Generator);
        State.ResumeTiming();
        SortBallsByDepth(Balls, Count);
        benchmark::DoNotOptimize(Balls.data());
    }
}

/// One arena paint: draw the population, in the order its tick sorted it, into the 640 × 480
/// image. Painting reorders nothing, so the balls need not move between paints.
void BM_PaintBalls(benchmark::State& State)
{
    TRandom Generator(12345);
    const TBallArray Balls = MakeSortedPopulation(static_cast<int32_t>(State.range(0)), Generator);
    QImage Image(640, 480, QImage::Format_RGB32);
    Image.fill(Qt::black);
    QPainter Painter(&Image);
    for (auto _ : State)
    {
        TPainterCanvas Canvas(Painter, TRect{0, 0, 640, 480});
        PaintBalls(Balls, Canvas);
        benchmark::DoNotOptimize(Image.constBits());
    }
}

/// The scaled view of the screen saver and full screen at 3840 × 2160: a tick of the world's box,
/// then the whole output composed (black, then every ball at the output's pixels), as each tick
/// shows it.
void BM_ScaledView4K(benchmark::State& State)
{
    TWorldParameters Parameters = DefaultParameters();
    Parameters.BallCount = static_cast<int32_t>(State.range(0));
    const TSize Box = ScaledBoxFor(3840, 2160);
    TWorld World(TWorldSetup{12345, Parameters}, Box);
    QImage Image(3840, 2160, QImage::Format_RGB32);
    std::vector<TRect> Changed;
    World.Tick(Changed);
    for (auto _ : State)
    {
        State.PauseTiming();
        World.Tick(Changed);
        State.ResumeTiming();
        ComposeScaledArena(World, Image);
        benchmark::DoNotOptimize(Image.constBits());
    }
}
} // namespace

BENCHMARK(BM_DepthSortOfATick)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintBalls)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaledView4K)->Arg(63)->Arg(2000)->Unit(benchmark::kMillisecond);
