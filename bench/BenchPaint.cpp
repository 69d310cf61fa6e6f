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
/// One arena paint: sort the population by depth and draw it into the 640 × 480 image. Between
/// paints the balls move, so every paint sorts an array that is nearly, not quite, in order.
void BM_PaintBalls(benchmark::State& State)
{
    TRandom Generator(12345);
    TBallArray Balls;
    // The default size spread and speed spread, in the window's outer size.
    CreateBalls(Balls, static_cast<int32_t>(State.range(0)), 0.1, 8, 828, 556, Generator);
    const TBox3D Box = MakeBox(TVector3D{0, 0, 0}, TVector3D{640, 480, ArenaDepth});
    QImage Image(640, 480, QImage::Format_RGB32);
    Image.fill(Qt::black);
    QPainter Painter(&Image);
    for (auto _ : State)
    {
        State.PauseTiming();
        for (auto& Ball : Balls)
            MoveBall(*Ball, Box, 0.05, 0.001, 0, Generator);
        State.ResumeTiming();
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
    TWorld World(TWorldSetup{12345, Parameters}, Box, Box);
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

BENCHMARK(BM_PaintBalls)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaledView4K)->Arg(63)->Arg(2000)->Unit(benchmark::kMillisecond);
