#include "recording/Palette.h"

#include "simulation/Paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{
using TRgb = std::tuple<int32_t, int32_t, int32_t>;

/// The colour a ball of colour index Index shows at depth Z, as the arena painting shades it.
TRgb ShadeAt(int32_t Index, double Z)
{
    const TColor Color = ShadeColor(BallColors[Index], Z, ArenaDepth);
    return {static_cast<int32_t>(Color & 0xFF), static_cast<int32_t>(Color >> 8 & 0xFF),
            static_cast<int32_t>(Color >> 16 & 0xFF)};
}

/// Every colour a ball can be painted in, mapped to whether a ball inside the box (0 <= Z <= 510)
/// can show it. Depths from 0 to 612 (black) in steps giving shading-factor steps of 2^-20, finer
/// than the closest two rounding cuts of any ball colour (1/65280 apart), reach every shade.
const std::map<TRgb, bool>& PaintableColors()
{
    static const std::map<TRgb, bool> Colors = [] {
        std::map<TRgb, bool> Result;
        for (int32_t Index = 0; Index < 10; ++Index)
        {
            for (int32_t I = 0; I <= 1 << 20; ++I)
                Result.emplace(ShadeAt(Index, I * (612.0 / (1 << 20))), false);
            // Z steps of 1/256 give factor steps of 1/156672.
            for (int32_t I = 0; I <= 510 * 256; ++I)
                Result[ShadeAt(Index, I / 256.0)] = true;
        }
        return Result;
    }();
    return Colors;
}

TRgb EntryColor(uint8_t Index)
{
    const TPaletteEntry& E = TFramePalette::Instance().Entries()[Index];
    return {E.Red, E.Green, E.Blue};
}

int32_t SquaredDistance(const TRgb& A, const TRgb& B)
{
    const int32_t DR = std::get<0>(A) - std::get<0>(B);
    const int32_t DG = std::get<1>(A) - std::get<1>(B);
    const int32_t DB = std::get<2>(A) - std::get<2>(B);
    return DR * DR + DG * DG + DB * DB;
}

int32_t LargestChannelError(const TRgb& A, const TRgb& B)
{
    return std::max({std::abs(std::get<0>(A) - std::get<0>(B)),
                     std::abs(std::get<1>(A) - std::get<1>(B)),
                     std::abs(std::get<2>(A) - std::get<2>(B))});
}

int32_t NearestDistanceByBruteForce(const TRgb& Color)
{
    int32_t Best = INT32_MAX;
    for (int32_t I = 0; I < 256; ++I)
        Best = std::min(Best, SquaredDistance(Color, EntryColor(static_cast<uint8_t>(I))));
    return Best;
}

uint8_t NearestOf(const TRgb& Color)
{
    const auto [R, G, B] = Color;
    return TFramePalette::Instance().Nearest(static_cast<uint8_t>(R), static_cast<uint8_t>(G),
                                             static_cast<uint8_t>(B));
}
} // namespace

TEST(TFramePalette, BlackIsEntryZeroAndMapsToIt)
{
    EXPECT_EQ(TFramePalette::Instance().Entries()[0], (TPaletteEntry{0, 0, 0}));
    EXPECT_EQ(TFramePalette::Instance().Nearest(0, 0, 0), 0);
}

TEST(TFramePalette, EntriesAreDistinctPaintableShades)
{
    std::set<TRgb> Seen;
    for (int32_t I = 0; I < 256; ++I)
    {
        const TRgb Color = EntryColor(static_cast<uint8_t>(I));
        EXPECT_TRUE(Seen.insert(Color).second) << "entry " << I << " repeats an earlier one";
        EXPECT_TRUE(PaintableColors().contains(Color)) << "entry " << I << " is never painted";
    }
}

TEST(TFramePalette, EveryPaintableColourMapsToItsNearestEntry)
{
    for (const auto& [Color, InsideBox] : PaintableColors())
    {
        const auto [R, G, B] = Color;
        ASSERT_EQ(SquaredDistance(Color, EntryColor(NearestOf(Color))),
                  NearestDistanceByBruteForce(Color))
            << "colour " << R << "," << G << "," << B;
    }
}

// The bounds the palette is designed for: 5 per channel for balls inside the box, 2 on the white
// axis from level 85 up (the brightest shades, where banding shows most), 13 at any depth.
TEST(TFramePalette, PaintedColoursLoseLittle)
{
    int32_t WorstInside = 0;
    int32_t WorstBrightWhite = 0;
    int32_t WorstAnyDepth = 0;
    for (const auto& [Color, InsideBox] : PaintableColors())
    {
        const int32_t Error = LargestChannelError(Color, EntryColor(NearestOf(Color)));
        const auto [R, G, B] = Color;
        WorstAnyDepth = std::max(WorstAnyDepth, Error);
        if (InsideBox)
            WorstInside = std::max(WorstInside, Error);
        if (R == G && G == B && R >= 85)
            WorstBrightWhite = std::max(WorstBrightWhite, Error);
    }
    EXPECT_LE(WorstInside, 5);
    EXPECT_LE(WorstBrightWhite, 2);
    EXPECT_LE(WorstAnyDepth, 13);
}

// Colours the arena never paints go to the entry nearest to the middle of their 8 × 8 × 8 cell;
// that entry is at most twice the cell's half diagonal (3.5 × sqrt 3) farther than the nearest.
TEST(TFramePalette, UnpaintedColoursGetAnEntryCloseToTheNearest)
{
    std::mt19937 Generator(7);
    std::uniform_int_distribution<int32_t> Channel(0, 255);
    for (int32_t Sample = 0; Sample < 100000; ++Sample)
    {
        const TRgb Color{Channel(Generator), Channel(Generator), Channel(Generator)};
        const double Chosen = std::sqrt(SquaredDistance(Color, EntryColor(NearestOf(Color))));
        const double Best = std::sqrt(NearestDistanceByBruteForce(Color));
        ASSERT_LE(Chosen, Best + 7 * std::sqrt(3.0));
    }
}

TEST(TFramePalette, ReduceImageMapsEachPixelLikeNearestAndSkipsRowPadding)
{
    // Narrow rows of short runs, and wide rows of long runs that go many pixels at a time.
    const struct
    {
        int32_t Width;
        int32_t Height;
        int32_t Stride;
        uint32_t ChangeOneIn; // pixels on average before the colour changes
    } Cases[] = {{7, 5, 9, 2}, {61, 9, 64, 12}, {200, 4, 203, 40}};
    std::mt19937 Generator(11);
    std::vector<TRgb> Paintable;
    for (const auto& [Color, InsideBox] : PaintableColors())
        Paintable.push_back(Color);
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Width);
        // Runs of repeated colours, paintable and not, with junk in the alpha byte; the padding
        // holds white, whose index no pixel may take unless it is white itself.
        std::vector<uint32_t> Pixels(static_cast<size_t>(Case.Stride * Case.Height), 0xFFFFFFFF);
        uint32_t Word = 0;
        for (int32_t Y = 0; Y < Case.Height; ++Y)
            for (int32_t X = 0; X < Case.Width; ++X)
            {
                if (Generator() % Case.ChangeOneIn == 0)
                {
                    const TRgb Color =
                        Generator() % 2 != 0
                            ? Paintable[Generator() % Paintable.size()]
                            : TRgb(Generator() % 256, Generator() % 256, Generator() % 256);
                    const auto [R, G, B] = Color;
                    Word = static_cast<uint32_t>(R) << 16 | static_cast<uint32_t>(G) << 8 |
                           static_cast<uint32_t>(B);
                }
                // The alpha byte changes without the colour.
                Pixels[static_cast<size_t>(Y * Case.Stride + X)] = (Generator() % 256) << 24 | Word;
            }

        std::vector<uint8_t> Out(static_cast<size_t>(Case.Width * Case.Height) + 4, 0xAB);
        TFramePalette::Instance().ReduceImage(Pixels.data(), Case.Width, Case.Height, Case.Stride,
                                              Out.data());

        for (int32_t Y = 0; Y < Case.Height; ++Y)
            for (int32_t X = 0; X < Case.Width; ++X)
            {
                const uint32_t P = Pixels[static_cast<size_t>(Y * Case.Stride + X)];
                ASSERT_EQ(
                    Out[static_cast<size_t>(Y * Case.Width + X)],
                    TFramePalette::Instance().Nearest(P >> 16 & 0xFF, P >> 8 & 0xFF, P & 0xFF))
                    << "pixel " << X << "," << Y;
            }
        for (size_t I = static_cast<size_t>(Case.Width * Case.Height); I < Out.size(); ++I)
            EXPECT_EQ(Out[I], 0xAB) << "wrote past the last row";
    }
}
