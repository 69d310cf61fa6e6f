#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/// The program's one pseudo-random generator (xoshiro256**). Every draw of the program (ball
/// creation, heat jitter, worm genes) comes from it, on the user-interface thread only.

/// Seeds the generator from the clock; the window does this once when it is created.
void Randomize();

/// Seeds the generator with a fixed value, so a run can be reproduced (tests, benchmarks).
void RandSeed(uint64_t Seed);

/// The seed Randomize takes from the clock, for a caller that must be able to say which it used.
uint64_t ClockSeed();

/// A seed written as a decimal number from 0 to 2^64 - 1, digits only; nothing for anything else.
std::optional<uint64_t> ParseSeed(std::string_view Text);

/// The name of the environment variable that fixes the window's seed: a debugging aid, so that a
/// window's run can be made again, or compared with marblecloud-render --seed.
constexpr const char* DebugSeedVariable = "MARBLECLOUD_SEED";

/// Seeds the generator from DebugSeedVariable when it holds a seed, else from the clock.
void RandomizeUnlessDebugSeed();

/// An integer uniform over [0, N), without modulo bias. N must be positive.
int32_t Random(int32_t N);

/// A real uniform over [0, 1), with 53 random bits.
double RandomReal();
