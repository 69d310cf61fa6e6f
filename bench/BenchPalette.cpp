#include "arena/PainterCanvas.h"
#include "platform/Random.h"
#include "platform/Rect.h"
#include "recording/Palette.h"
#include "simulation/Balls.h"
#include "simulation/Paint.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int32_t FrameWidth = 640;
constexpr int32_t FrameHeight = 480;

/// Paints the arena as the window does (black, then every ball in depth order through the Qt
/// canvas) and hands back its 0xAARRGGBB pixels, rows FrameWidth apart. Sorts Balls.
void RenderArena(TBallArray& Balls, std::vector<uint32_t>& Frame)
{
    QImage Image(FrameWidth, FrameHeight, QImage::Format_RGB32);
    Image.fill(Qt::black);
    {
        QPainter Painter(&Image);
        TPainterCanvas Canvas(Painter, TRect{0, 0, FrameWidth, FrameHeight});
        SortBallsByDepth(Balls, static_cast<int32_t>(Balls.size()));
        PaintBalls(Balls, Canvas);
    }
    Frame.resize(static_cast<size_t>(FrameWidth * FrameHeight));
    for (int32_t Y = 0; Y < FrameHeight; ++Y)
    {
        const auto* Row = reinterpret_cast<const uint32_t*>(Image.constScanLine(Y));
        std::copy(Row, Row + FrameWidth, Frame.begin() + static_cast<ptrdiff_t>(Y * FrameWidth));
    }
}

/// A population with the window's defaults for everything but the count and the size spread,
/// moved a few steps so that balls created beyond the walls are folded back in.
TBallArray MakePopulation(uint64_t Seed, int32_t Count, int32_t SizeRange, int32_t Steps)
{
    TRandom Generator(Seed);
    TBallArray Balls;
    CreateBalls(Balls, Count, 0.1, SizeRange, 828, 556, Generator);
    std::vector<TRect> Changed;
    for (int32_t Step = 0; Step < Steps; ++Step)
        StepSimulation(Balls, TRect{0, 0, FrameWidth, FrameHeight}, 0.05, 0.001, 0, 0.02, Changed,
                       Generator);
    return Balls;
}

/// Times the reduction of one 640 x 480 frame to the palette's indices.
void TimeReduce(benchmark::State& State, const std::vector<uint32_t>& Frame)
{
    std::vector<uint8_t> Out(Frame.size());
    const TFramePalette& Palette = TFramePalette::Instance();
    for (auto _ : State)
    {
        Palette.ReduceImage(Frame.data(), FrameWidth, FrameHeight, FrameWidth, Out.data());
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
}

void BM_ReduceFrame(benchmark::State& State)
{
    TBallArray Balls = MakePopulation(12345, static_cast<int32_t>(State.range(0)),
                                      static_cast<int32_t>(State.range(1)), 10);
    std::vector<uint32_t> Frame;
    RenderArena(Balls, Frame);
    TimeReduce(State, Frame);
}

/// No run of equal pixels at all: every pixel a fresh lookup, most of them in the coarse table.
void BM_ReduceNoise(benchmark::State& State)
{
    std::mt19937 Generator(1);
    std::vector<uint32_t> Frame(static_cast<size_t>(FrameWidth * FrameHeight));
    for (uint32_t& Pixel : Frame)
        Pixel = 0xFF000000 | (Generator() & 0xFFFFFF);
    TimeReduce(State, Frame);
}

void BM_BuildPalette(benchmark::State& State)
{
    for (auto _ : State)
    {
        const TFramePalette Palette;
        benchmark::DoNotOptimize(Palette.Entries().data());
    }
    State.counters["table_bytes"] = static_cast<double>(sizeof(TFramePalette));
}

/// PSNR over the ball pixels (every pixel that is not black in the 32-bit frame) of frames of
/// default populations: our palette through ReduceImage against a uniform 6 × 6 × 6 colour cube
/// (levels 0, 51, ..., 255, nearest level per channel).
void BM_PaletteQuality(benchmark::State& State)
{
    constexpr int32_t Populations = 10;
    constexpr int32_t FramesPerPopulation = 30;
    const TFramePalette& Palette = TFramePalette::Instance();
    const auto CubeLevel = [](int32_t V) { return (V + 25) / 51 * 51; };
    double OursError = 0;
    double CubeError = 0;
    int64_t BallPixels = 0;
    for (auto _ : State)
    {
        OursError = CubeError = 0;
        BallPixels = 0;
        std::vector<uint32_t> Frame;
        std::vector<uint8_t> Out(static_cast<size_t>(FrameWidth * FrameHeight));
        for (int32_t Population = 0; Population < Populations; ++Population)
        {
            TBallArray Balls = MakePopulation(static_cast<uint64_t>(Population + 1), 63, 8, 1);
            TRandom Generator(static_cast<uint64_t>(Population + 1));
            std::vector<TRect> Changed;
            for (int32_t Index = 0; Index < FramesPerPopulation; ++Index)
            {
                RenderArena(Balls, Frame);
                Palette.ReduceImage(Frame.data(), FrameWidth, FrameHeight, FrameWidth, Out.data());
                for (size_t I = 0; I < Frame.size(); ++I)
                {
                    const int32_t R = static_cast<int32_t>(Frame[I] >> 16 & 0xFF);
                    const int32_t G = static_cast<int32_t>(Frame[I] >> 8 & 0xFF);
                    const int32_t B = static_cast<int32_t>(Frame[I] & 0xFF);
                    if (R == 0 && G == 0 && B == 0)
                        continue;
                    ++BallPixels;
                    const TPaletteEntry& E = Palette.Entries()[Out[I]];
                    const auto Square = [](int32_t V) { return static_cast<double>(V * V); };
                    OursError += Square(R - E.Red) + Square(G - E.Green) + Square(B - E.Blue);
                    CubeError += Square(R - CubeLevel(R)) + Square(G - CubeLevel(G)) +
                                 Square(B - CubeLevel(B));
                }
                StepSimulation(Balls, TRect{0, 0, FrameWidth, FrameHeight}, 0.05, 0.001, 0, 0.02,
                               Changed, Generator);
            }
        }
    }
    const auto Psnr = [&](double SquaredError) {
        const double MeanSquaredError = SquaredError / (3.0 * static_cast<double>(BallPixels));
        return 10 * std::log10(255.0 * 255.0 / MeanSquaredError);
    };
    State.counters["psnr_ours_dB"] = Psnr(OursError);
    State.counters["psnr_cube_dB"] = Psnr(CubeError);
    State.counters["gain_dB"] = Psnr(OursError) - Psnr(CubeError);
    State.counters["ball_pixels"] = static_cast<double>(BallPixels);
}
} // namespace

BENCHMARK(BM_ReduceFrame)->Args({63, 8})->Args({2000, 100})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReduceNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildPalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteQuality)->Iterations(1)->Unit(benchmark::kMillisecond);
