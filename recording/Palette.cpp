#include "recording/Palette.h"

#include "platform/Checked.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr uint32_t EmptySlot = 0xFFFFFFFF; // no 0x00RRGGBB colour has a top byte

/// The fill and outline colours a ball can get (kinds and outline indexes 0..9).
constexpr TPaletteEntry PaintedBallColors[] = {
    {255, 0, 128}, {128, 128, 255}, {255, 255, 255}, {85, 85, 85}, {255, 255, 0},
    {255, 0, 255}, {0, 0, 255},     {0, 255, 0},     {255, 0, 0},  {255, 255, 255},
};

/// A stretch [Low, High) of one ray's levels (the largest channel of a shade of Base, 0..255)
/// shared by Count entries, each at the middle of its share.
struct TLevelStretch
{
    TPaletteEntry Base;
    double Low;
    double High;
    int32_t Count;
};

// A ball inside the box is shaded by a factor in [1/6, 1], so its shades spread evenly over levels
// 42.5..255, and every ball colour is drawn equally often, as fill and as outline. For the least
// mean squared error the entries along a ray go with the cube root of (pixels per level × channels
// that carry the ray): yellow and magenta (two channels) get more than red, green and blue, and the
// white axis gets most, above all between 85 / 6 and 85, where the grey balls' shades join the
// white ones. Shades darker than a sixth belong only to balls behind the back wall; one entry per
// ray keeps their error bounded. 255 entries besides black.
constexpr double BackWall = 255.0 / 6; // level of a full channel at the back wall
constexpr TLevelStretch Stretches[] = {
    {{255, 0, 128}, 0, BackWall, 1},     {{255, 0, 128}, BackWall, 255, 27},
    {{128, 128, 255}, 0, BackWall, 1},   {{128, 128, 255}, BackWall, 255, 28},
    {{255, 255, 255}, 0, 85.0 / 6, 1},   {{255, 255, 255}, 85.0 / 6, BackWall, 7},
    {{255, 255, 255}, BackWall, 85, 13}, {{255, 255, 255}, 85, 255, 35},
    {{255, 255, 0}, 0, BackWall, 1},     {{255, 255, 0}, BackWall, 255, 31},
    {{255, 0, 255}, 0, BackWall, 1},     {{255, 0, 255}, BackWall, 255, 31},
    {{0, 0, 255}, 0, BackWall, 1},       {{0, 0, 255}, BackWall, 255, 25},
    {{0, 255, 0}, 0, BackWall, 1},       {{0, 255, 0}, BackWall, 255, 25},
    {{255, 0, 0}, 0, BackWall, 1},       {{255, 0, 0}, BackWall, 255, 25},
};

/// The colour the arena painting makes of Base at shading factor C (rounding half to even).
TPaletteEntry Shade(const TPaletteEntry& Base, double C)
{
    return {static_cast<uint8_t>(RoundToInt(Base.Red * C)),
            static_cast<uint8_t>(RoundToInt(Base.Green * C)),
            static_cast<uint8_t>(RoundToInt(Base.Blue * C))};
}

/// Every shade of Base for a factor anywhere in [0, 1]. A channel's rounding changes where
/// Channel × C crosses k + 1/2; between two such cuts the shade is constant, and at a cut it equals
/// one of its neighbours, so one factor per gap reaches every shade.
std::vector<TPaletteEntry> AllShades(const TPaletteEntry& Base)
{
    std::vector<double> Cuts{0.0, 1.0};
    for (const int32_t Channel : {Base.Red, Base.Green, Base.Blue})
        for (int32_t K = 0; K < Channel; ++K)
            Cuts.push_back((K + 0.5) / Channel);
    std::sort(Cuts.begin(), Cuts.end());
    Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());

    std::vector<TPaletteEntry> Shades;
    for (size_t I = 0; I + 1 < Cuts.size(); ++I)
        Shades.push_back(Shade(Base, (Cuts[I] + Cuts[I + 1]) / 2));
    return Shades;
}

uint32_t PackColor(int32_t Red, int32_t Green, int32_t Blue)
{
    return static_cast<uint32_t>(Red) << 16 | static_cast<uint32_t>(Green) << 8 |
           static_cast<uint32_t>(Blue);
}

/// The palette's channels in separate arrays, so the search below vectorises.
struct TEntryPlanes
{
    std::array<int32_t, 256> Red;
    std::array<int32_t, 256> Green;
    std::array<int32_t, 256> Blue;
};

/// The index of the entry nearest to (Red, Green, Blue) / Scale, the lowest among equals.
uint8_t NearestEntry(const TEntryPlanes& Planes, int32_t Red, int32_t Green, int32_t Blue,
                     int32_t Scale)
{
    // Distance and index in one key (distances stay below 2^20): the smallest key is the answer.
    int32_t BestKey = INT32_MAX;
    for (int32_t I = 0; I < 256; ++I)
    {
        const int32_t DR = Red - Scale * Planes.Red[static_cast<size_t>(I)];
        const int32_t DG = Green - Scale * Planes.Green[static_cast<size_t>(I)];
        const int32_t DB = Blue - Scale * Planes.Blue[static_cast<size_t>(I)];
        BestKey = std::min(BestKey, (DR * DR + DG * DG + DB * DB) << 8 | I);
    }
    return static_cast<uint8_t>(BestKey & 0xFF);
}

/// The cell of a colour 0x00RRGGBB: the top five bits of red, green and blue.
uint32_t CoarseCell(uint32_t Color)
{
    return (Color >> 9 & 0x7C00) | (Color >> 6 & 0x03E0) | (Color >> 3 & 0x001F);
}
} // namespace

uint32_t TFramePalette::ExactSlot(uint32_t Color)
{
    // Fibonacci hashing: the top bits of the product mix all 24 colour bits.
    return (Color * 0x9E3779B1u) >> (32 - ExactSlotBits);
}

const TFramePalette& TFramePalette::Instance()
{
    static const TFramePalette Palette;
    return Palette;
}

TFramePalette::TFramePalette()
{
    size_t Next = 0;
    FEntries[Next++] = {0, 0, 0};
    for (const TLevelStretch& Stretch : Stretches)
    {
        const double Share = (Stretch.High - Stretch.Low) / Stretch.Count;
        for (int32_t I = 0; I < Stretch.Count; ++I)
        {
            assert(Next < FEntries.size() && "the stretches hold 255 entries");
            // An integer level keeps the entry one of the painted shades of its ray.
            const int32_t Level = RoundToInt(Stretch.Low + (I + 0.5) * Share);
            FEntries[Next++] = Shade(Stretch.Base, Level / 255.0);
        }
    }
    assert(Next == FEntries.size() && "the stretches hold 255 entries");
    TEntryPlanes Planes;
    for (size_t I = 0; I < FEntries.size(); ++I)
    {
        Planes.Red[I] = FEntries[I].Red;
        Planes.Green[I] = FEntries[I].Green;
        Planes.Blue[I] = FEntries[I].Blue;
    }

    for (uint32_t Cell = 0; Cell < CoarseCells; ++Cell)
    {
        // Doubled coordinates put the middle of the cell, 8k + 3.5, on the integer 16k + 7.
        const auto Middle = [](uint32_t K) { return static_cast<int32_t>(16 * K + 7); };
        FCoarse[Cell] =
            NearestEntry(Planes, Middle(Cell >> 10), Middle(Cell >> 5 & 31), Middle(Cell & 31), 2);
    }

    FExactColors.fill(EmptySlot);
    size_t Used = 0;
    for (const TPaletteEntry& Base : PaintedBallColors)
        for (const TPaletteEntry& Color : AllShades(Base))
        {
            const uint32_t Packed = PackColor(Color.Red, Color.Green, Color.Blue);
            uint32_t Slot = ExactSlot(Packed);
            while (FExactColors[Slot] != EmptySlot && FExactColors[Slot] != Packed)
                Slot = (Slot + 1) % ExactSlots;
            if (FExactColors[Slot] == Packed)
                continue; // white and grey share their shades, and all rays share black
            FExactColors[Slot] = Packed;
            FExactIndexes[Slot] = NearestEntry(Planes, Color.Red, Color.Green, Color.Blue, 1);
            FCoarse[CoarseCell(Packed)] |= AskExact;
            ++Used;
        }
    assert(3 * Used <= ExactSlots && "the exact table stays sparse");
}

uint8_t TFramePalette::Lookup(uint32_t Color) const
{
    // Most of the cube is far from every ball colour; there the coarse table answers at once.
    const uint16_t Coarse = FCoarse[CoarseCell(Color)];
    if (!(Coarse & AskExact))
        return static_cast<uint8_t>(Coarse);
    for (uint32_t Slot = ExactSlot(Color);; Slot = (Slot + 1) % ExactSlots)
    {
        if (FExactColors[Slot] == Color)
            return FExactIndexes[Slot];
        if (FExactColors[Slot] == EmptySlot)
            return static_cast<uint8_t>(Coarse);
    }
}

uint8_t TFramePalette::Nearest(uint8_t Red, uint8_t Green, uint8_t Blue) const
{
    return Lookup(PackColor(Red, Green, Blue));
}

void TFramePalette::ReduceImage(const uint32_t* Pixels, int32_t Width, int32_t Height,
                                int32_t StrideInPixels, uint8_t* Out) const
{
    assert(Width >= 0 && Height >= 0 && StrideInPixels >= Width && "a valid image layout");
    // A painted arena is long runs of one colour (the black background, the inside of a ball), so
    // the previous pixel's answer serves most pixels, eight at a time where the processor can
    // compare them together.
    uint32_t LastColor = 0;
    uint8_t LastIndex = Lookup(LastColor);
    for (int32_t Y = 0; Y < Height; ++Y)
    {
        const uint32_t* Row = Pixels + static_cast<ptrdiff_t>(Y) * StrideInPixels;
        uint8_t* OutRow = Out + static_cast<ptrdiff_t>(Y) * Width;
        int32_t X = 0;
        while (X < Width)
        {
#if defined(__SSE2__)
            const __m128i ColorMask = _mm_set1_epi32(0x00FFFFFF);
            const __m128i Last = _mm_set1_epi32(static_cast<int>(LastColor));
            const uint64_t Run = 0x0101010101010101ull * LastIndex;
            for (; X + 8 <= Width; X += 8)
            {
                const __m128i Low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + X));
                const __m128i High = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + X + 4));
                const __m128i Same =
                    _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(Low, ColorMask), Last),
                                  _mm_cmpeq_epi32(_mm_and_si128(High, ColorMask), Last));
                if (_mm_movemask_epi8(Same) != 0xFFFF)
                    break;
                std::memcpy(OutRow + X, &Run, 8);
            }
            if (X == Width)
                break;
#endif
            const uint32_t Color = Row[X] & 0x00FFFFFF;
            if (Color != LastColor)
            {
                LastColor = Color;
                LastIndex = Lookup(Color);
            }
            OutRow[X] = LastIndex;
            ++X;
        }
    }
}
