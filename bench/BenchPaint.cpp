#include "arena/PainterCanvas.h"
#include "platform/Random.h"
#include "simulation/Balls.h"
#include "simulation/Paint.h"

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
} // namespace

BENCHMARK(BM_PaintBalls)->Arg(2000)->Unit(benchmark::kMillisecond);
