#pragma once

#include <cstdint>

/// The program's one pseudo-random generator (xoshiro256**). Every draw of the program (ball
/// creation, heat jitter, worm genes) comes from it, on the user-interface thread only.

/// Seeds the generator from the clock; the window does this once when it is created.
void Randomize();

/// Seeds the generator with a fixed value, so a run can be reproduced (tests, benchmarks).
void RandSeed(uint64_t Seed);

/// An integer uniform over [0, N), without modulo bias. N must be positive.
int32_t Random(int32_t N);

/// A real uniform over [0, 1), with 53 random bits.
double RandomReal();
