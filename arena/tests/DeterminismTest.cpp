#include "arena/ArenaImage.h"
#include "world/World.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

// The frames a seed and settings give are part of what the program promises: a render made again
// with the same seed is the same to the byte, and the window records exactly what the renderer
// writes. These stored hashes pin them down, so that any change to the simulation, the painting
// or the random generator fails here, loudly, instead of silently changing every frame. If a
// change is meant to alter the frames, say so in its commit and store the new values.

namespace
{
/// FNV-1a, 64 bits, continued from Hash.
uint64_t Fnv1a(uint64_t Hash, const uint8_t* Bytes, size_t Size)
{
    for (size_t I = 0; I < Size; ++I)
        Hash = (Hash ^ Bytes[I]) * 0x100000001B3ull;
    return Hash;
}

/// The hash of the first FrameCount frames the world of Setup shows in an arena of Arena, as
/// every front end composes them.
uint64_t HashOfFrames(const TWorldSetup& Setup, TSize Arena, int32_t FrameCount)
{
    TWorld World(Setup, Arena);
    QImage Image(Arena.Width, Arena.Height, QImage::Format_RGB32);
    std::vector<TRect> Changed;
    uint64_t Hash = 0xCBF29CE484222325ull;
    for (int32_t Frame = 0; Frame < FrameCount; ++Frame)
    {
        World.Tick(Changed);
        ComposeArena(World, Image);
        for (int Y = 0; Y < Image.height(); ++Y)
            Hash = Fnv1a(Hash, Image.constScanLine(Y), static_cast<size_t>(Image.width()) * 4);
    }
    return Hash;
}

/// What a window runs with before anything is set: the attraction's slider holds at most 0.01.
TWorldParameters WindowDefaults()
{
    TWorldParameters Parameters = DefaultParameters();
    Parameters.GravConst = 0.01;
    return Parameters;
}

TWorldParameters ManyHotBalls()
{
    TWorldParameters Parameters = WindowDefaults();
    Parameters.BallCount = 2000;
    Parameters.Heat = 3;
    return Parameters;
}

struct TCase
{
    const char* Name;
    TWorldSetup Setup;
    TSize Arena;
    int32_t Frames;
    uint64_t Hash;
};

std::string Hex(uint64_t Value)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "0x%016" PRIX64, Value);
    return Text;
}
} // namespace

TEST(Determinism, TheFirstFramesOfASeedAreTheStoredOnes)
{
    const TCase Cases[] = {
        {"defaults, seed 1", {1, WindowDefaults()}, {640, 480}, 30, 0x9A169FCAC226C40Dull},
        {"defaults, seed 42", {42, WindowDefaults()}, {640, 480}, 30, 0x6CBFE6511383497Dull},
        {"defaults, largest seed",
         {UINT64_MAX, WindowDefaults()},
         {640, 480},
         30,
         0xEF6F43DDCCE5280Dull},
        {"2000 balls with heat, seed 1", {1, ManyHotBalls()}, {640, 480}, 8, 0x2DC0D960E5F0586Cull},
        {"2000 balls with heat, seed 2026",
         {2026, ManyHotBalls()},
         {640, 480},
         8,
         0xA43B70388B7C01BEull},
        {"defaults in a 1280 x 720 box, seed 7",
         {7, WindowDefaults()},
         {1280, 720},
         12,
         0x7BD15834897D75F5ull},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Hex(HashOfFrames(Case.Setup, Case.Arena, Case.Frames)), Hex(Case.Hash))
            << Case.Name;
}
