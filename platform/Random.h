#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/// A pseudo-random generator (xoshiro256**). Every world owns one and every draw of its animation
/// (ball creation, heat jitter, worm genes) comes from it, so nothing outside a world can shift the
/// numbers a world draws. The same seed gives the same draws on every machine.
class TRandom
{
public:
    /// SplitMix spreads any seed, 0 included, over a state that is never all zero.
    explicit TRandom(uint64_t Seed);

    /// An integer uniform over [0, N), without modulo bias. N must be positive.
    int32_t Random(int32_t N);

    /// A real uniform over [0, 1), with 53 random bits.
    double RandomReal();
    /// All 64 bits of one draw: a seed for another generator.
    uint64_t Random64() { return Next(); }

private:
    uint64_t Next();

    uint64_t FState[4];
};

/// A seed taken from the clock, for a run that need not be made again.
uint64_t ClockSeed();

/// A seed written as a decimal number from 0 to 2^64 - 1, digits only; nothing for anything else.
std::optional<uint64_t> ParseSeed(std::string_view Text);

/// The name of the environment variable that fixes the window's seed: a debugging aid, so that a
/// window's run can be made again, or compared with marblecloud-render --seed.
constexpr const char* DebugSeedVariable = "MARBLECLOUD_SEED";

/// The seed DebugSeedVariable holds, when it holds one; else one from the clock.
uint64_t SeedUnlessDebugSeed();
