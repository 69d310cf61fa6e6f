/*
 * Tests TRandom, a generator seeded with a 64-bit number. The same seed must give the same draws,
 * integer draws Random(N) must fall in [0, N) without bias, and RandomReal must fill [0, 1) down
 * to the last of a double's 53 bits. The file also covers ParseSeed, which reads a seed from text,
 * and SeedUnlessDebugSeed, which takes the seed from the DebugSeedVariable environment variable
 * when it holds one and from the clock otherwise.
 */
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

TEST(Random, FixedSeedReproducesTheSequence)
{
    TRandom Generator(42);
    std::vector<double> First;
    for (int I = 0; I < 100; ++I)
        First.push_back(I % 2 ? Generator.RandomReal() : Generator.Random(1000));
    TRandom Again(42);
    for (int I = 0; I < 100; ++I)
        EXPECT_EQ(First[I], I % 2 ? Again.RandomReal() : Again.Random(1000));
    TRandom Other(43);
    // A different seed gives different first draws; the two are summed so one line compares both
    // kinds of draw.
    EXPECT_NE(First[0] + First[1], Other.Random(1000) + Other.RandomReal());
}

TEST(Random, IntegerDrawsStayInRangeAndReachBothEnds)
{
    TRandom Generator(1);
    for (int32_t N : {1, 2, 3, 10, 256, 2147483647})
    {
        bool SawZero = false, SawTop = false;
        for (int I = 0; I < 20000; ++I)
        {
            const int32_t R = Generator.Random(N);
            ASSERT_GE(R, 0);
            ASSERT_LT(R, N);
            SawZero |= R == 0;
            SawTop |= R == N - 1;
        }
        // Only small ranges are checked for both ends: in 20000 draws, a range of 2147483647 would
        // hit one given value with almost no chance.
        if (N <= 256)
        {
            EXPECT_TRUE(SawZero) << N;
            EXPECT_TRUE(SawTop) << N;
        }
    }
}

TEST(Random, IntegerDrawsAreUnbiased)
{
    // A range of 3 * 2^30 would be skewed 2:1 towards the low values by a plain modulo.
    TRandom Generator(7);
    const int32_t N = 3 << 29; // 1,610,612,736: the lower third would get double weight by modulo
    const int Draws = 300000;
    int Low = 0;
    for (int I = 0; I < Draws; ++I)
        Low += Generator.Random(N) < N / 3;
    EXPECT_NEAR(static_cast<double>(Low) / Draws, 1.0 / 3.0, 0.005);

    int Counts[10] = {};
    for (int I = 0; I < Draws; ++I)
        ++Counts[Generator.Random(10)];
    // Each of the ten values expects 30000 draws; 600 is about 3.6 standard deviations, since
    // sqrt(300000 * 0.1 * 0.9) is about 164.
    for (int Count : Counts)
        EXPECT_NEAR(Count, Draws / 10, 600);
}

TEST(Random, RealDrawsCoverTheUnitIntervalWithFullPrecision)
{
    TRandom Generator(3);
    double Min = 1, Max = 0, Sum = 0;
    bool SawLowBits = false;
    const int Draws = 100000;
    for (int I = 0; I < Draws; ++I)
    {
        const double R = Generator.RandomReal();
        ASSERT_GE(R, 0.0);
        ASSERT_LT(R, 1.0);
        Min = std::min(Min, R);
        Max = std::max(Max, R);
        Sum += R;
        // With 53 bits, some draws use the last bit of a number in [0.5, 1).
        SawLowBits |= R >= 0.5 && static_cast<uint64_t>(R * 0x1.0p53) % 2 == 1;
    }
    EXPECT_LT(Min, 0.001);
    EXPECT_GT(Max, 0.999);
    EXPECT_NEAR(Sum / Draws, 0.5, 0.005);
    EXPECT_TRUE(SawLowBits);
}

TEST(Random, ParseSeedTakesDecimalNumbersOf64BitsOnly)
{
    EXPECT_EQ(ParseSeed("0"), 0u);
    EXPECT_EQ(ParseSeed("0042"), 42u);
    EXPECT_EQ(ParseSeed("18446744073709551615"), UINT64_MAX);
    // 18446744073709551616 is 2^64, one past the largest value, so it must be refused rather than
    // wrap around.
    for (const char* Text :
         {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "0x10", "1e3", "1.0"})
        EXPECT_EQ(ParseSeed(Text), std::nullopt) << '"' << Text << '"';
}

TEST(Random, TheDebugSeedVariableFixesTheSeedAndAnythingElseMeansTheClock)
{
    const auto Draws = [](uint64_t Seed) {
        TRandom Generator(Seed);
        std::vector<int32_t> Result;
        for (int Index = 0; Index < 8; ++Index)
            Result.push_back(Generator.Random(1 << 30));
        return Result;
    };
    const auto DrawsAfterSeeding = [&](const char* Value) {
        if (Value != nullptr)
            setenv(DebugSeedVariable, Value, 1);
        else
            unsetenv(DebugSeedVariable);
        return Draws(SeedUnlessDebugSeed());
    };
    const std::vector<int32_t> Seeded = Draws(99);
    EXPECT_EQ(DrawsAfterSeeding("99"), Seeded);
    // A value that is not a seed falls back to the clock: two such starts differ.
    EXPECT_NE(DrawsAfterSeeding("not a number"), DrawsAfterSeeding("not a number"));
    EXPECT_NE(DrawsAfterSeeding(nullptr), Seeded);
    // Without this the variable would stay set for the rest of the process and fix the seed of
    // later tests.
    unsetenv(DebugSeedVariable);
}
