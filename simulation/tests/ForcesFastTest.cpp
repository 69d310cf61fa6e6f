#include "simulation/ForcesFast.h"

#include "platform/Random.h"
#include "simulation/Forces.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
struct TVariant
{
    TForceKernel Kernel;
    TForceThreads Threads;
    const char* Name;
};

/// Every way the fast pass can run on this processor, plus the pass the simulation step uses.
std::vector<TVariant> Variants()
{
    const TVariant All[] = {
        {TForceKernel::Portable, TForceThreads::One, "portable"},
        {TForceKernel::Portable, TForceThreads::Two, "portable, two threads"},
        {TForceKernel::Avx2, TForceThreads::One, "avx2"},
        {TForceKernel::Avx2, TForceThreads::Two, "avx2, two threads"},
        {TForceKernel::Avx512, TForceThreads::One, "avx512"},
        {TForceKernel::Avx512, TForceThreads::Two, "avx512, two threads"},
        {DefaultForceKernel(), TForceThreads::Auto, "default"},
    };
    std::vector<TVariant> Result;
    for (const TVariant& Variant : All)
        if (ForceKernelSupported(Variant.Kernel))
            Result.push_back(Variant);
    return Result;
}

TBallArray Copy(const TBallArray& Balls)
{
    TBallArray Result;
    for (const auto& Ball : Balls)
        Result.push_back(std::make_unique<TBall>(*Ball));
    return Result;
}

/// Empty when every Force and Acceleration component has the same bits in both populations
/// (so +0 and -0 differ, and NaNs must match to the payload); else the first difference.
std::string FirstDifference(const TBallArray& Expected, const TBallArray& Actual)
{
    for (size_t I = 0; I < Expected.size(); ++I)
    {
        const TBall& E = *Expected[I];
        const TBall& A = *Actual[I];
        const double Wanted[] = {E.Force.X,        E.Force.Y,        E.Force.Z,
                                 E.Acceleration.X, E.Acceleration.Y, E.Acceleration.Z};
        const double Got[] = {A.Force.X,        A.Force.Y,        A.Force.Z,
                              A.Acceleration.X, A.Acceleration.Y, A.Acceleration.Z};
        for (size_t C = 0; C < 6; ++C)
            if (std::bit_cast<uint64_t>(Wanted[C]) != std::bit_cast<uint64_t>(Got[C]))
            {
                char Text[100];
                std::snprintf(Text, sizeof(Text), "ball %zu component %zu: %a wanted, %a got", I, C,
                              Wanted[C], Got[C]);
                return Text;
            }
    }
    return "";
}

/// Runs the literal pass and every fast variant on copies of Balls and checks the bits. The
/// outputs start as garbage, so a pass that leaves a ball out cannot pass by luck.
void ExpectSameAsLiteral(const TBallArray& Balls, double G, const std::string& Label)
{
    TBallArray Expected = Copy(Balls);
    ComputeForcesLiteral(Expected, G);
    for (const TVariant& Variant : Variants())
    {
        TBallArray Actual = Copy(Balls);
        for (auto& Ball : Actual)
        {
            SetVector(Ball->Force, -7, std::numeric_limits<double>::quiet_NaN(), 1e300);
            SetVector(Ball->Acceleration, -0.0, 3, -5);
        }
        ComputeForcesWith(Actual, G, Variant.Kernel, Variant.Threads);
        EXPECT_EQ(FirstDifference(Expected, Actual), "") << Label << ", " << Variant.Name;
    }
}

TBallArray Population(uint64_t Seed, int32_t Count, int32_t SizeRange)
{
    TRandom Generator(Seed);
    TBallArray Balls;
    CreateBalls(Balls, Count, 0.1, SizeRange, 828, 556, Generator);
    return Balls;
}

void AddBall(TBallArray& Balls, double X, double Y, double Z, int32_t Kind, int32_t Radius)
{
    TVector3D Position;
    SetVector(Position, X, Y, Z);
    Balls.push_back(std::make_unique<TBall>(Position, TVector3D{}, Kind, 0, Radius));
}
} // namespace

TEST(ComputeForcesFast, MatchesTheLiteralPassBitForBitOnSeededPopulations)
{
    uint64_t Seed = 1;
    for (int32_t SizeRange : {1, 8, 100})
        for (int32_t Count : {2, 3, 5, 16, 17, 33, 255, 256, 257, 1000, 2000})
            for (double G : {0.01, 0.0037})
            {
                const TBallArray Balls = Population(Seed++, Count, SizeRange);
                ExpectSameAsLiteral(Balls, G,
                                    "size spread " + std::to_string(SizeRange) + ", " +
                                        std::to_string(Count) + " balls, G " + std::to_string(G));
            }
}

TEST(ComputeForcesFast, MatchesTheLiteralPassOnEdgePopulations)
{
    const double Inf = std::numeric_limits<double>::infinity();
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct TCase
    {
        const char* Name;
        double G;
        TBallArray Balls;
    };
    std::vector<TCase> Cases;
    auto Add = [&](const char* Name, double G) -> TBallArray& {
        Cases.push_back(TCase{Name, G, {}});
        return Cases.back().Balls;
    };

    Add("no balls", 0.01);
    AddBall(Add("one ball", 0.01), 1, 2, 3, 0, 4);
    {
        TBallArray& Balls = Add("coincident balls of every kind", 0.01);
        for (int32_t I = 0; I < 23; ++I)
            AddBall(Balls, 100, 200, 300, I % 10, 1 + I % 4);
        AddBall(Balls, 110, 200, 300, 0, 2);
    }
    {
        TBallArray& Balls = Add("distances below and exactly one", 0.01);
        for (int32_t I = 0; I < 40; ++I)
            AddBall(Balls, 50 + 0.013 * I, 50 - 0.007 * I, 50 + 0.02 * (I % 5), I % 10, I % 6);
        for (int32_t I = 0; I < 5; ++I)
            AddBall(Balls, 60 + I, 60, 60, I, 1 + I);
    }
    {
        TBallArray& Balls = Add("all massless", 0.01);
        for (int32_t I = 0; I < 37; ++I)
            AddBall(Balls, I * 3.0, I * 5.0, I, I % 10, 0);
    }
    {
        // Every term the massive ball sees is a zero of either sign.
        TBallArray& Balls = Add("one massive ball among massless ones, G negative", -0.01);
        AddBall(Balls, 5, 5, 5, 0, 0);
        AddBall(Balls, 5, 5, 5, 3, 2);
        AddBall(Balls, 9, 5, 1, 9, 0);
    }
    {
        // Opposite pulls that cancel exactly.
        TBallArray& Balls = Add("balanced pulls", 0.01);
        AddBall(Balls, 100, 100, 100, 4, 3);
        AddBall(Balls, 90, 100, 100, 4, 2);
        AddBall(Balls, 110, 100, 100, 4, 2);
        AddBall(Balls, 100, 100, 100, 4, 0);
    }
    Cases.push_back({"G zero", 0.0, Population(77, 300, 8)});
    Cases.push_back({"G negative", -0.006, Population(78, 300, 8)});

    // Values where the literal pass meets infinities or NaN, so a fast pass must not run.
    for (double Value : {Inf, -Inf, NaN})
    {
        // The odd ball sits in the middle of the array, among massive and massless balls.
        TBallArray Balls = Population(79, 300, 8);
        Balls[150]->Position.Y = Value;
        Cases.push_back({"a position not finite", 0.01, std::move(Balls)});
    }
    {
        // Finite, but their distance overflows: 0 × ∞ from the massless one.
        TBallArray& Balls = Add("positions far beyond the arena", 0.01);
        AddBall(Balls, 1e308, 0, 0, 0, 2);
        AddBall(Balls, -1e308, 0, 0, 0, 0);
        AddBall(Balls, 10, 0, 0, 0, 1);
    }
    for (double G : {1e300, Inf, NaN})
        Cases.push_back({"G huge or not finite", G, Population(80, 40, 8)});

    for (const TCase& Case : Cases)
        ExpectSameAsLiteral(Case.Balls, Case.G, Case.Name);
}

namespace
{
/// Whether every thread of this process but the caller is blocked, waiting for something.
bool OtherThreadsSleep()
{
    const std::string Self = std::to_string(::gettid());
    for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        if (Task.path().filename() == Self)
            continue;
        // "<id> (<name>) <state> ...", where the name may hold anything, brackets too.
        std::string Stat;
        std::getline(std::ifstream(Task.path() / "stat"), Stat);
        const size_t NameEnd = Stat.rfind(')');
        if (NameEnd == std::string::npos || Stat.compare(NameEnd, 3, ") S") != 0)
            return false;
    }
    return true;
}
} // namespace

TEST(ComputeForcesFast, SecondThreadWakesFromSleepAndFollowsTheCallersRounding)
{
    const TBallArray Balls = Population(5, 600, 100);
    TBallArray Expected = Copy(Balls);
    ComputeForcesLiteral(Expected, 0.01);
    for (int Pass = 0; Pass < 4; ++Pass)
    {
        // The worker spins a moment after a pass, then blocks until the next.
        WaitUntil(OtherThreadsSleep);
        TBallArray Actual = Copy(Balls);
        ComputeForcesWith(Actual, 0.01, DefaultForceKernel(), TForceThreads::Two);
        EXPECT_EQ(FirstDifference(Expected, Actual), "") << "pass " << Pass;
    }

    const int Saved = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    TBallArray Upward = Copy(Balls);
    ComputeForcesLiteral(Upward, 0.01);
    TBallArray Actual = Copy(Balls);
    ComputeForcesWith(Actual, 0.01, DefaultForceKernel(), TForceThreads::Two);
    std::fesetround(Saved);
    EXPECT_NE(FirstDifference(Expected, Upward), "") << "rounding upward changes nothing here";
    EXPECT_EQ(FirstDifference(Upward, Actual), "");
}
