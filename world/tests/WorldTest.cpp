#include "world/World.h"

#include "platform/Random.h"
#include "simulation/Paint.h"
#include "testing/RecordingCanvas.h"
#include "worms/Worms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace
{
constexpr uint64_t Seed = 20261215;

TWorldParameters SomeParameters()
{
    TWorldParameters Parameters = DefaultParameters();
    Parameters.BallCount = 300;
    Parameters.Heat = 0.5; // heat draws from the generator at every step
    Parameters.Gravity = 0.01;
    return Parameters;
}

/// A whole ball, every field compared exactly.
void ExpectSameBalls(const TBallArray& Actual, const TBallArray& Expected)
{
    ASSERT_EQ(Actual.size(), Expected.size());
    for (size_t I = 0; I < Actual.size(); ++I)
    {
        const TBall& A = *Actual[I];
        const TBall& E = *Expected[I];
        EXPECT_EQ(A.Kind, E.Kind) << I;
        EXPECT_EQ(A.OutlineIndex, E.OutlineIndex) << I;
        EXPECT_EQ(A.Radius, E.Radius) << I;
        for (auto Field : {&TBall::Position, &TBall::Velocity, &TBall::Acceleration})
        {
            EXPECT_EQ((A.*Field).X, (E.*Field).X) << I;
            EXPECT_EQ((A.*Field).Y, (E.*Field).Y) << I;
            EXPECT_EQ((A.*Field).Z, (E.*Field).Z) << I;
        }
    }
}

std::vector<uint8_t> GenesOf(const TWorm& Worm)
{
    std::vector<uint8_t> Genes;
    for (int32_t I = 0; I < Worm.Gene().Length(); ++I)
        Genes.push_back(Worm.Gene().GetByte(I));
    return Genes;
}
} // namespace

// What a window did before the world existed, call by call: the same draws in the same order. The
// depth sort the window ran as it painted after each tick is now the end of the tick.
TEST(World, DrawsFromTheGeneratorInTheWindowsOrder)
{
    const TWorldParameters Parameters = SomeParameters();
    TWorld World(TWorldSetup{Seed, Parameters}, TSize{640, 480});
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < 5; ++Tick)
        EXPECT_EQ(World.Tick(Changed), Tick == 0) << "only the first tick creates";
    TRecordingCanvas WorldCanvas;
    World.Paint(WorldCanvas);
    TRandom WorldNext = World.Generator();

    TRandom Generator(Seed);
    TWorm Worm(Generator);
    Worm.Width = 640;
    Worm.Height = 480;
    Worm.SetGeneLength(3);
    TBallArray Balls;
    CreateBalls(Balls, Parameters.BallCount, Parameters.SpeedRange, Parameters.SizeRange, 812, 517,
                Generator);
    Worm.RandomizeGenes();
    std::vector<TRect> ExpectedChanged;
    for (int Tick = 0; Tick < 5; ++Tick)
    {
        StepSimulation(Balls, TRect{0, 0, 640, 480}, Parameters.Damping, Parameters.Heat,
                       Parameters.Gravity, Parameters.GravConst, ExpectedChanged, Generator);
        SortBallsByDepth(Balls, static_cast<int32_t>(Balls.size()));
    }
    TRecordingCanvas Canvas;
    PaintBalls(Balls, Canvas);

    ExpectSameBalls(World.Balls(), Balls);
    EXPECT_EQ(GenesOf(World.Worm()), GenesOf(Worm));
    EXPECT_EQ(Changed, ExpectedChanged);
    EXPECT_EQ(WorldCanvas.Calls, Canvas.Calls);
    EXPECT_EQ(WorldNext.RandomReal(), Generator.RandomReal())
        << "both drew the same number of times";
}

// Worlds draw only from their own generators: one world's ticks leave another's frames alone.
TEST(World, TwoWorldsOfOneSeedStayAlikeHoweverTheirTicksInterleave)
{
    const TWorldSetup Setup{Seed, SomeParameters()};
    TWorld Alone(Setup, TSize{640, 480});
    TWorld Busy(Setup, TSize{640, 480});
    TWorld Other(TWorldSetup{Seed + 1, SomeParameters()}, TSize{640, 480});
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < 5; ++Tick)
        Alone.Tick(Changed);
    for (int Tick = 0; Tick < 5; ++Tick)
    {
        Other.Tick(Changed);
        Busy.Tick(Changed);
        Other.Tick(Changed);
    }
    ExpectSameBalls(Busy.Balls(), Alone.Balls());
    EXPECT_EQ(GenesOf(Busy.Worm()), GenesOf(Alone.Worm()));
}

TEST(World, AResetWaitsForTheNextTickAndPaintsNothingMeanwhile)
{
    TWorldParameters Parameters = SomeParameters();
    TWorld World(TWorldSetup{Seed, Parameters}, TSize{640, 480});
    EXPECT_TRUE(World.ResetPending()) << "a new world asks for its first population";
    std::vector<TRect> Changed;
    World.Tick(Changed);
    ASSERT_EQ(World.Balls().size(), 300u);

    Parameters.BallCount = 40;
    World.SetParameters(Parameters);
    World.Tick(Changed);
    EXPECT_EQ(World.Balls().size(), 300u) << "a new count waits for a reset";

    World.RequestReset();
    World.RequestReset();
    TRecordingCanvas Canvas;
    World.Paint(Canvas);
    EXPECT_TRUE(Canvas.Calls.empty()) << "nothing is painted while a reset is pending";
    EXPECT_TRUE(World.Tick(Changed));
    EXPECT_FALSE(World.Tick(Changed)) << "two requests make one population";
    EXPECT_EQ(World.Balls().size(), 40u);
    World.Paint(Canvas);
    EXPECT_FALSE(Canvas.Calls.empty());
}

namespace
{
/// Ticks World Ticks times.
void RunTicks(TWorld& World, int Ticks)
{
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < Ticks; ++Tick)
        World.Tick(Changed);
}

/// A new world of Setup after Ticks ticks.
std::unique_ptr<TWorld> Fresh(const TWorldSetup& Setup, int Ticks)
{
    auto World = std::make_unique<TWorld>(Setup, TSize{640, 480});
    RunTicks(*World, Ticks);
    return World;
}
} // namespace

// Every population can be made again from the setup it reports: whatever ran before it, it is the
// first population of a new world of that setup, ball for ball and gene for gene.
TEST(World, EveryPopulationIsTheFirstOfANewWorldOfItsSetup)
{
    TWorld World(TWorldSetup{Seed, SomeParameters()}, TSize{640, 480});
    EXPECT_EQ(World.CurrentSetup(), (TWorldSetup{Seed, SomeParameters()}));
    RunTicks(World, 7);

    World.RequestReset();
    const TWorldSetup Second = World.CurrentSetup();
    EXPECT_NE(Second.Seed, Seed) << "a new population has a seed of its own";
    World.RequestReset();
    EXPECT_EQ(World.CurrentSetup(), Second) << "a request while one is pending changes nothing";
    RunTicks(World, 6);
    auto Replay = Fresh(Second, 6);
    ExpectSameBalls(World.Balls(), Replay->Balls());
    EXPECT_EQ(GenesOf(World.Worm()), GenesOf(Replay->Worm()));

    TWorldParameters Other = SomeParameters();
    Other.BallCount = 120;
    const TWorldSetup Opened{77, Other};
    World.Restart(Opened);
    EXPECT_TRUE(World.ResetPending());
    EXPECT_EQ(World.CurrentSetup(), Opened);
    RunTicks(World, 9);
    Replay = Fresh(Opened, 9);
    ExpectSameBalls(World.Balls(), Replay->Balls());
    EXPECT_EQ(GenesOf(World.Worm()), GenesOf(Replay->Worm()));
    TRandom Drawn = World.Generator();
    TRandom Replayed = Replay->Generator();
    EXPECT_EQ(Drawn.Random64(), Replayed.Random64()) << "both drew the same number of times";
}

// A fixed seed gives a fixed session: the seeds of later populations do not depend on when the
// resets come, and opening a setup starts the same series as a new world of that setup.
TEST(World, ResetsTakeTheirSeedsFromASeriesTheFirstSeedFixes)
{
    const auto Seeds = [](uint64_t First, int TicksBetween) {
        TWorld World(TWorldSetup{First, SomeParameters()}, TSize{640, 480});
        std::vector<uint64_t> Result;
        for (int Population = 0; Population < 4; ++Population)
        {
            RunTicks(World, TicksBetween);
            World.RequestReset();
            Result.push_back(World.CurrentSetup().Seed);
        }
        return Result;
    };
    const std::vector<uint64_t> Series = Seeds(Seed, 1);
    EXPECT_EQ(Seeds(Seed, 5), Series);
    EXPECT_NE(Seeds(Seed + 1, 1), Series);
    EXPECT_EQ(std::set<uint64_t>(Series.begin(), Series.end()).size(), Series.size());

    TWorld Opened(TWorldSetup{1, SomeParameters()}, TSize{640, 480});
    RunTicks(Opened, 3);
    Opened.Restart(TWorldSetup{Seed, SomeParameters()});
    RunTicks(Opened, 2);
    Opened.RequestReset();
    EXPECT_EQ(Opened.CurrentSetup().Seed, Series.front());
}

TEST(World, CountsItsTicksAndTimesTheirForcePassAndMoves)
{
    TWorld World(TWorldSetup{Seed, SomeParameters()}, TSize{640, 480});
    EXPECT_EQ(World.TickCount(), 0u);
    EXPECT_EQ(World.LastStepTimes().ForcePassSeconds, 0);
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < 3; ++Tick)
        World.Tick(Changed);
    EXPECT_EQ(World.TickCount(), 3u);
    // 300 balls take some time to move on any machine; no more is claimed.
    EXPECT_GT(World.LastStepTimes().ForcePassSeconds, 0);
    EXPECT_GT(World.LastStepTimes().MoveSeconds, 0);
    World.RequestReset();
    EXPECT_EQ(World.TickCount(), 3u) << "a reset request is no tick";
}

// Under strong gravity every ball ends up resting on the floor of the box it is given.
TEST(World, BallsFallToTheFloorOfTheArenaTheyAreGiven)
{
    for (const TSize Arena : {TSize{640, 480}, TSize{1920, 1080}})
    {
        TWorldParameters Parameters = DefaultParameters();
        Parameters.Gravity = 0.1;
        Parameters.GravConst = 0;
        Parameters.Heat = 0;
        TWorld World(TWorldSetup{Seed, Parameters}, Arena);
        std::vector<TRect> Changed;
        for (int Tick = 0; Tick < 400; ++Tick)
            World.Tick(Changed);
        for (const auto& Ball : World.Balls())
        {
            EXPECT_GT(Ball->Position.Y, Arena.Height * 0.5) << Arena.Height;
            EXPECT_LE(Ball->Position.Y, Arena.Height + 1) << Arena.Height;
            EXPECT_LE(Ball->Position.X, Arena.Width + 1) << Arena.Width;
        }
    }
}

// A window that is covered or minimised paints fewer pictures than it ticks, and one that is
// exposed may paint twice between two ticks; its balls must move on as the renderer's, which paints
// after every tick.
TEST(World, WhetherAndHowOftenItIsPaintedChangesNoBall)
{
    const TWorldSetup Setup{Seed, SomeParameters()};
    TWorld EveryTick(Setup, TSize{640, 480});
    TWorld Hidden(Setup, TSize{640, 480});
    std::vector<TRect> Changed;
    TRecordingCanvas EveryTickCanvas;
    TRecordingCanvas HiddenCanvas;
    for (int Tick = 0; Tick < 30; ++Tick)
    {
        EveryTick.Tick(Changed);
        EveryTick.Paint(EveryTickCanvas);
        Hidden.Tick(Changed);
        if (Tick == 2)
        {
            Hidden.Paint(HiddenCanvas);
            Hidden.Paint(HiddenCanvas);
        }
        else if (Tick >= 20)
        {
            Hidden.Paint(HiddenCanvas);
        }
    }
    ExpectSameBalls(Hidden.Balls(), EveryTick.Balls());
    TRandom EveryTickNext = EveryTick.Generator();
    TRandom HiddenNext = Hidden.Generator();
    EXPECT_EQ(HiddenNext.Random64(), EveryTickNext.Random64());
    // The last picture each painted is the same picture.
    TRecordingCanvas Last;
    TRecordingCanvas HiddenLast;
    EveryTick.Paint(Last);
    Hidden.Paint(HiddenLast);
    EXPECT_EQ(HiddenLast.Calls, Last.Calls);
}

// The order a picture needs is made by the tick, the one that made a population included, and a
// paint draws in it as it stands.
TEST(World, ATickEndsWithTheFarthestBallFirst)
{
    TWorld World(TWorldSetup{Seed, SomeParameters()}, TSize{640, 480});
    const auto FarthestFirst = [&World] {
        return std::is_sorted(
            World.Balls().begin(), World.Balls().end(),
            [](const auto& A, const auto& B) { return A->Position.Z > B->Position.Z; });
    };
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < 12; ++Tick)
    {
        if (Tick == 6)
            World.RequestReset();
        World.Tick(Changed);
        ASSERT_TRUE(FarthestFirst()) << "tick " << Tick;
    }

    TRecordingCanvas Canvas;
    World.Paint(Canvas);
    TRecordingCanvas Expected;
    for (const auto& Ball : World.Balls())
        DrawBall(*Ball, Expected);
    EXPECT_EQ(Canvas.Calls, Expected.Calls) << "drawn in the array's order, farthest first";
}

// A front end whose output changes size (the saver) spreads its next population as a new world of
// the new size does, whatever size it had before.
TEST(World, AResizedWorldSpreadsAsANewWorldOfItsSize)
{
    const TWorldSetup Setup{Seed, SomeParameters()};
    TWorld Resized(Setup, TSize{640, 480});
    RunTicks(Resized, 2);
    Resized.SetArenaSize(853, 480);
    Resized.Restart(Setup);
    RunTicks(Resized, 1);
    TWorld New(Setup, TSize{853, 480});
    RunTicks(New, 1);
    ExpectSameBalls(Resized.Balls(), New.Balls());
}

TEST(SpreadSizeFor, IsTheWindowsOuterSizeInProportionToTheArena)
{
    EXPECT_EQ(SpreadSizeFor(640, 480), (TSize{812, 517}));
    EXPECT_EQ(SpreadSizeFor(1920, 1080), (TSize{2436, 1163}));
    EXPECT_EQ(SpreadSizeFor(1, 1), (TSize{1, 1}));
}
