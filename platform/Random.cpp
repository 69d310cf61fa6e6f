/*
 * Keeps four 64-bit words of state, filled by running a SplitMix step over the seed, and mixes
 * them by xor, shift and rotate in Next; every draw method builds on Next's 64 bits. Random maps
 * the top 32 bits onto [0, N) by multiplying and keeping the high half, and draws again when the
 * low half falls below a threshold. RandomReal takes the top 53 bits as a fraction of 2^53. A seed
 * comes from the debug environment variable when that holds plain decimal digits, else from the
 * clock.
 */
#include "platform/Random.h"

#include <cassert>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace
{
uint64_t Rotl(uint64_t X, int K)
{
    // K must lie in 1 to 63, since a shift by 64 is undefined in C++; the calls here use 7 and 45.
    return (X << K) | (X >> (64 - K));
}

uint64_t SplitMix(uint64_t& X)
{
    uint64_t Z = (X += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
}
} // namespace

TRandom::TRandom(uint64_t Seed)
{
    for (uint64_t& Word : FState)
        Word = SplitMix(Seed);
}

uint64_t TRandom::Next()
{
    const uint64_t Result = Rotl(FState[1] * 5, 7) * 9;
    const uint64_t T = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= T;
    FState[3] = Rotl(FState[3], 45);
    return Result;
}

uint64_t ClockSeed()
{
    return static_cast<uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

std::optional<uint64_t> ParseSeed(std::string_view Text)
{
    // from_chars alone would also take a leading minus sign.
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t Seed = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Seed);
    if (Error != std::errc() || End != Text.data() + Text.size())
        return std::nullopt;
    return Seed;
}

uint64_t SeedUnlessDebugSeed()
{
    const char* Value = std::getenv(DebugSeedVariable);
    const std::optional<uint64_t> Seed = Value != nullptr ? ParseSeed(Value) : std::nullopt;
    return Seed ? *Seed : ClockSeed();
}

int32_t TRandom::Random(int32_t N)
{
    assert(N > 0 && "Random needs a positive range");
    // Lemire's multiply-and-reject: uniform over [0, N) with no modulo bias.
    const uint32_t Range = static_cast<uint32_t>(N);
    uint64_t Product = static_cast<uint64_t>(static_cast<uint32_t>(Next() >> 32)) * Range;
    uint32_t Low = static_cast<uint32_t>(Product);
    if (Low < Range)
    {
        // This is 2^32 mod N. For N = 3 it is 1, so only a low half of 0 is drawn again, which
        // leaves each of the three results an equal share.
        const uint32_t Threshold = static_cast<uint32_t>(-Range) % Range;
        while (Low < Threshold)
        {
            Product = static_cast<uint64_t>(static_cast<uint32_t>(Next() >> 32)) * Range;
            Low = static_cast<uint32_t>(Product);
        }
    }
    return static_cast<int32_t>(Product >> 32);
}

double TRandom::RandomReal()
{
    return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}
