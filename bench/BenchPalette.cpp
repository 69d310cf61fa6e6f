#include "platform/Random.h"
#include "platform/Rect.h"
#include "recording/Palette.h"
#include "simulation/Balls.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int32_t FrameWidth = 640;
constexpr int32_t FrameHeight = 480;

/// The colours of ball kinds and outline indexes 0..9, as 0x00RRGGBB.
constexpr uint32_t BallColorsRgb[10] = {0xFF0080, 0x8080FF, 0xFFFFFF, 0x555555, 0xFFFF00,
                                        0xFF00FF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

/// A ball colour darkened for depth Z as the arena painting does it, as an opaque 0xFFRRGGBB pixel.
uint32_t ShadedPixel(uint32_t Color, double Z)
{
    const double C = std::clamp((510 - Z / 1.2) / 510, 0.0, 1.0);
    const auto Channel = [&](int32_t Shift) {
        return static_cast<uint32_t>(std::nearbyint((Color >> Shift & 0xFF) * C)) << Shift;
    };
    return 0xFF000000 | Channel(16) | Channel(8) | Channel(0);
}

/// Paints the arena as the window does, in software: black, then every ball from the farthest to
/// the nearest as a disc inscribed in its screen rectangle, its outermost pixel ring in the
/// outline colour. A pixel belongs to an ellipse when its centre lies inside.
void RenderArena(const TBallArray& Balls, std::vector<uint32_t>& Frame)
{
    Frame.assign(static_cast<size_t>(FrameWidth * FrameHeight), 0xFF000000);
    std::vector<const TBall*> Order;
    for (const auto& Ball : Balls)
        Order.push_back(Ball.get());
    std::stable_sort(Order.begin(), Order.end(),
                     [](const TBall* A, const TBall* B) { return A->Position.Z > B->Position.Z; });

    const TRect Arena{0, 0, FrameWidth, FrameHeight};
    for (const TBall* Ball : Order)
    {
        TRect Rect;
        if (!BallScreenRect(*Ball, Rect) || !RectsIntersect(Rect, Arena))
            continue;
        const uint32_t Fill = ShadedPixel(BallColorsRgb[Ball->Kind], Ball->Position.Z);
        const uint32_t Pen = ShadedPixel(BallColorsRgb[Ball->OutlineIndex], Ball->Position.Z);
        const double CX = (Rect.Left + Rect.Right) / 2.0;
        const double CY = (Rect.Top + Rect.Bottom) / 2.0;
        const double RX = (Rect.Right - Rect.Left) / 2.0;
        const double RY = (Rect.Bottom - Rect.Top) / 2.0;
        const auto Inside = [&](int32_t X, int32_t Y, double Shrink) {
            const double DX = (X + 0.5 - CX) / (RX - Shrink);
            const double DY = (Y + 0.5 - CY) / (RY - Shrink);
            return RX > Shrink && RY > Shrink && DX * DX + DY * DY <= 1;
        };
        for (int32_t Y = std::max(Rect.Top, 0); Y < std::min(Rect.Bottom, FrameHeight); ++Y)
            for (int32_t X = std::max(Rect.Left, 0); X < std::min(Rect.Right, FrameWidth); ++X)
                if (Inside(X, Y, 0))
                    Frame[static_cast<size_t>(Y * FrameWidth + X)] = Inside(X, Y, 1) ? Fill : Pen;
    }
}

/// A population with the window's defaults for everything but the count and the size spread,
/// moved a few steps so that balls created beyond the walls are folded back in.
TBallArray MakePopulation(uint64_t Seed, int32_t Count, int32_t SizeRange, int32_t Steps)
{
    RandSeed(Seed);
    TBallArray Balls;
    CreateBalls(Balls, Count, 0.1, SizeRange, 828, 556);
    std::vector<TRect> Changed;
    for (int32_t Step = 0; Step < Steps; ++Step)
        StepSimulation(Balls, TRect{0, 0, FrameWidth, FrameHeight}, 0.05, 0.001, 0, 0.02, Changed);
    return Balls;
}

void BM_ReduceFrame(benchmark::State& State)
{
    const TBallArray Balls = MakePopulation(12345, static_cast<int32_t>(State.range(0)),
                                            static_cast<int32_t>(State.range(1)), 10);
    std::vector<uint32_t> Frame;
    RenderArena(Balls, Frame);
    std::vector<uint8_t> Out(Frame.size());
    const TFramePalette& Palette = TFramePalette::Instance();
    for (auto _ : State)
    {
        Palette.ReduceImage(Frame.data(), FrameWidth, FrameHeight, FrameWidth, Out.data());
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
}

/// No run of equal pixels at all: every pixel a fresh lookup, most of them in the coarse table.
void BM_ReduceNoise(benchmark::State& State)
{
    std::mt19937 Generator(1);
    std::vector<uint32_t> Frame(static_cast<size_t>(FrameWidth * FrameHeight));
    for (uint32_t& Pixel : Frame)
        Pixel = 0xFF000000 | (Generator() & 0xFFFFFF);
    std::vector<uint8_t> Out(Frame.size());
    const TFramePalette& Palette = TFramePalette::Instance();
    for (auto _ : State)
    {
        Palette.ReduceImage(Frame.data(), FrameWidth, FrameHeight, FrameWidth, Out.data());
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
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
                               Changed);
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
