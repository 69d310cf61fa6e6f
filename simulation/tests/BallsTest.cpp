/*
 * Checks ball construction, population creation, one step of motion, screen rectangles and the
 * simulation step, all by exact equality. Where randomness enters, a test reseeds TRandom with the
 * same seed and replays the draws in the order the code must consume them. Any change to that
 * order therefore changes the expected values. Motion cases are tables looped over each axis,
 * naming the case on failure.
 */
#include "simulation/Balls.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
TVector3D Vec(double X, double Y, double Z)
{
    TVector3D V;
    SetVector(V, X, Y, Z);
    return V;
}

TBox3D ArenaBox()
{
    // Hi is exclusive, so X equal to 640 already lies outside the box.
    return MakeBox(Vec(0, 0, 0), Vec(640, 480, 510));
}

/// A ball at P with velocity V, radius R, and no acceleration.
TBall MakeBall(TVector3D P, TVector3D V, int32_t Radius = 2)
{
    return TBall(P, V, 0, 0, Radius);
}
} // namespace

TEST(TBall, ConstructorStoresFieldsAndCubesTheRadius)
{
    const TBall Ball(Vec(1, 2, 3), Vec(-1, 0.5, 0), 7, 4, 100);
    EXPECT_EQ(Ball.Kind, 7);
    EXPECT_EQ(Ball.OutlineIndex, 4);
    EXPECT_EQ(Ball.Radius, 100);
    EXPECT_EQ(Ball.Mass, 1000000.0);
    EXPECT_EQ(Ball.Position.Z, 3);
    EXPECT_EQ(Ball.Velocity.X, -1);
    EXPECT_EQ(Ball.Force.X, 0);
    EXPECT_EQ(Ball.Acceleration.Y, 0);
    EXPECT_EQ(TBall(Vec(0, 0, 0), Vec(0, 0, 0), 0, 0, 0).Mass, 0.0);
}

TEST(CreateBalls, DrawsEveryBallInTheFixedOrder)
{
    const double S = 2.5;
    const int32_t SizeRange = 30;
    TRandom Generator(2024);
    TBallArray Balls;
    CreateBalls(Balls, 5, S, SizeRange, 828, 556, Generator);
    ASSERT_EQ(Balls.size(), 5u);

    // Reseeding with 2024 restarts the sequence. The loop then predicts each field with draws in
    // the order CreateBalls must make them: three for velocity, two for kind and outline, three
    // for radius and three for position.
    Generator = TRandom(2024);
    for (const auto& Ball : Balls)
    {
        const double VX = S - 2 * S * Generator.RandomReal();
        const double VY = S - 2 * S * Generator.RandomReal();
        const double VZ = S - 2 * S * Generator.RandomReal();
        EXPECT_EQ(Ball->Velocity.X, VX);
        EXPECT_EQ(Ball->Velocity.Y, VY);
        EXPECT_EQ(Ball->Velocity.Z, VZ);
        EXPECT_EQ(Ball->Kind, Generator.Random(10));
        EXPECT_EQ(Ball->OutlineIndex, Generator.Random(10));
        // Each draw bounds the next: with SizeRange 30, A is 0..30, B is 0..A and the radius 0..B,
        // so small radii are far more common than large ones.
        const int32_t A = Generator.Random(SizeRange + 1);
        const int32_t B = Generator.Random(A + 1);
        EXPECT_EQ(Ball->Radius, Generator.Random(B + 1));
        EXPECT_EQ(Ball->Position.X, Generator.RandomReal() * 828);
        EXPECT_EQ(Ball->Position.Y, Generator.RandomReal() * 556);
        EXPECT_EQ(Ball->Position.Z, Generator.RandomReal() * 510);
        EXPECT_EQ(Ball->Mass, std::pow(Ball->Radius, 3));
    }
}

TEST(CreateBalls, ReplacesThePopulationAndKeepsValuesInTheirRanges)
{
    TRandom Generator(5);
    TBallArray Balls;
    CreateBalls(Balls, 2000, 10, 100, 828, 556, Generator);
    // The second call must replace the 2000 balls rather than add to them. Speed 0.1 and size
    // spread 1 narrow every range checked below.
    CreateBalls(Balls, 700, 0.1, 1, 828, 556, Generator);
    ASSERT_EQ(Balls.size(), 700u);
    bool SawRadius[2] = {};
    for (const auto& Ball : Balls)
    {
        ASSERT_TRUE(Ball);
        EXPECT_GE(Ball->Kind, 0);
        EXPECT_LE(Ball->Kind, 9);
        EXPECT_GE(Ball->OutlineIndex, 0);
        EXPECT_LE(Ball->OutlineIndex, 9);
        ASSERT_TRUE(Ball->Radius == 0 || Ball->Radius == 1) << "size spread 1 gives radii 0 or 1";
        SawRadius[Ball->Radius] = true;
        for (double V : {Ball->Velocity.X, Ball->Velocity.Y, Ball->Velocity.Z})
        {
            // The bounds encode S - 2S·u for u in [0, 1), which lies in (-S, S]: strict below and
            // inclusive above.
            EXPECT_GT(V, -0.1);
            EXPECT_LE(V, 0.1);
        }
        EXPECT_LT(Ball->Position.X, 828);
        EXPECT_LT(Ball->Position.Y, 556);
        EXPECT_LT(Ball->Position.Z, 510);
    }
    EXPECT_TRUE(SawRadius[0] && SawRadius[1]);
}

TEST(MoveBall, ReflectsAtTheWallsOncePerStep)
{
    TRandom NoHeat(1); // no heat: no draw changes the outcome
    // The low-wall rows show that Lo is inclusive. 5 - 5 lands on 0 and keeps velocity -5, while 3
    // - 5 reaches -2 and folds to 2 with the velocity flipped.
    const struct
    {
        const char* Name;
        double P, V; // on every axis
        double ExpectedP, ExpectedV;
    } Cases[] = {
        {"inside, no wall", 100, 5, 105, 5},
        {"exactly on the low wall stays", 5, -5, 0, -5},
        {"below the low wall folds back", 3, -5, 2, 5},
        {"exactly on the high wall is reflected", 0, 0, 0, 0}, // filled per axis below
        {"beyond the high wall folds back", 0, 0, 0, 0},
    };
    const TBox3D Box = ArenaBox();
    const double Hi[3] = {640, 480, 510};
    for (int Axis = 0; Axis < 3; ++Axis)
    {
        for (const auto& Case : Cases)
        {
            double P = Case.P, V = Case.V, EP = Case.ExpectedP, EV = Case.ExpectedV;
            // Hi - 4 moving 4 lands on Hi, which is outside, and folds to 2·Hi - Hi = Hi with
            // velocity -4. Hi - 1 moving 7 reaches Hi + 6 and folds to Hi - 6.
            if (std::string(Case.Name) == "exactly on the high wall is reflected")
                P = Hi[Axis] - 4, V = 4, EP = Hi[Axis], EV = -4;
            if (std::string(Case.Name) == "beyond the high wall folds back")
                P = Hi[Axis] - 1, V = 7, EP = Hi[Axis] - 6, EV = -7;
            TVector3D Pos = Vec(300, 200, 200), Vel = Vec(0, 0, 0);
            (&Pos.X)[Axis] = P;
            (&Vel.X)[Axis] = V;
            TBall Ball = MakeBall(Pos, Vel);
            MoveBall(Ball, Box, 0, 0, 0, NoHeat);
            EXPECT_EQ((&Ball.Position.X)[Axis], EP) << Case.Name << " axis " << Axis;
            EXPECT_EQ((&Ball.Velocity.X)[Axis], EV) << Case.Name << " axis " << Axis;
        }
    }
}

TEST(MoveBall, AnOvershootLargerThanTheBoxEndsBeyondTheOppositeWall)
{
    TRandom NoHeat(1); // no heat: no draw changes the outcome
    // A ball is folded once per step, not repeatedly until it is inside. 600 + 1400 = 2000 folds
    // once about 640, and the next step's -2120 folds once about 0.
    TBall Ball = MakeBall(Vec(600, 10, 10), Vec(1400, 0, 0));
    MoveBall(Ball, ArenaBox(), 0, 0, 0, NoHeat);
    EXPECT_EQ(Ball.Position.X, 2 * 640 - 2000.0); // -720: outside the low wall
    EXPECT_EQ(Ball.Velocity.X, -1400);
    MoveBall(Ball, ArenaBox(), 0, 0, 0, NoHeat);
    EXPECT_EQ(Ball.Position.X, 2120); // folded at the low wall: still outside, now the high one
    EXPECT_EQ(Ball.Velocity.X, 1400);
}

TEST(MoveBall, DampingGravityAndAccelerationShapeTheVelocity)
{
    TRandom NoHeat(1); // no heat: no draw changes the outcome
    TBall Ball = MakeBall(Vec(100, 100, 100), Vec(1, 2, 3));
    SetVector(Ball.Acceleration, 50, -100, 200);
    MoveBall(Ball, ArenaBox(), 0.5, 0, 0.25, NoHeat);
    // Position first advances by the old velocity, 100 + 1. The velocity then adds 0.01 ×
    // acceleration (50 gives 0.5, -100 gives -1, 200 gives 2) and gravity 0.25 on Y, and keeps the
    // 1 - damping share of the sum, here half.
    EXPECT_EQ(Ball.Position.X, 101);
    EXPECT_EQ(Ball.Velocity.X, 0.5 * (0.5 + 1));
    EXPECT_EQ(Ball.Velocity.Y, 0.5 * (-1 + 2 + 0.25)); // gravity acts on Y only
    EXPECT_EQ(Ball.Velocity.Z, 0.5 * (2 + 3));

    TBall Free = MakeBall(Vec(100, 100, 100), Vec(1, -2, 3));
    MoveBall(Free, ArenaBox(), 0, 0, 0, NoHeat); // damping 0 keeps all speed
    EXPECT_EQ(Free.Velocity.X, 1);
    EXPECT_EQ(Free.Velocity.Y, -2);
    EXPECT_EQ(Free.Velocity.Z, 3);
}

TEST(MoveBall, HeatJitterScalesWithTheEffectiveMass)
{
    TRandom NoHeat(1); // no heat: no draw changes the outcome
    // Damping 1 leaves the jitter alone; a massless ball counts as mass 0.1.
    const struct
    {
        int32_t Radius;
        double Amplitude;
    } Cases[] = {{0, 0.5 * 256 / 0.1}, {1, 0.5 * 256}, {4, 0.5 * 256 / 64}};
    for (const auto& Case : Cases)
    {
        // Damping 1 wipes out velocity 9, acceleration 1000 and gravity 0.3, leaving only the
        // jitter, which is replayed draw by draw from seed 11.
        TRandom Generator(11);
        TBall Ball = MakeBall(Vec(100, 100, 100), Vec(9, 9, 9), Case.Radius);
        SetVector(Ball.Acceleration, 1000, 1000, 1000);
        MoveBall(Ball, ArenaBox(), 1, 0.5, 0.3, Generator);
        Generator = TRandom(11);
        // Heat 0.5 × 256 divided by the effective mass gives 1280 for radius 0 (mass 0.1), 128 for
        // radius 1 and 2 for radius 4 (mass 64).
        const double T = Case.Amplitude;
        EXPECT_EQ(Ball.Velocity.X, T - 2 * T * Generator.RandomReal()) << Case.Radius;
        EXPECT_EQ(Ball.Velocity.Y, T - 2 * T * Generator.RandomReal()) << Case.Radius;
        EXPECT_EQ(Ball.Velocity.Z, T - 2 * T * Generator.RandomReal()) << Case.Radius;
    }
    // Heat 0 draws jitter of exactly 0.
    TBall Cold = MakeBall(Vec(100, 100, 100), Vec(1, 1, 1), 0);
    MoveBall(Cold, ArenaBox(), 1, 0, 0, NoHeat);
    EXPECT_EQ(Cold.Velocity.X, 0);
    EXPECT_EQ(Cold.Velocity.Y, 0);
    EXPECT_EQ(Cold.Velocity.Z, 0);
}

TEST(BallScreenRect, RoundsHalfToEvenAndRejectsUnrepresentableBalls)
{
    TRect Rect;
    ASSERT_TRUE(BallScreenRect(MakeBall(Vec(10.5, 20.5, 0), Vec(0, 0, 0), 3), Rect));
    EXPECT_EQ(Rect, (TRect{8, 18, 14, 24})); // 7.5 -> 8, 13.5 -> 14, 17.5 -> 18, 23.5 -> 24
    // A radius-0 ball is still representable: its rectangle collapses onto its centre.
    ASSERT_TRUE(BallScreenRect(MakeBall(Vec(5, 5, 0), Vec(0, 0, 0), 0), Rect));
    EXPECT_EQ(Rect, (TRect{5, 5, 5, 5}));

    Rect = TRect{1, 2, 3, 4};
    // ±3e9 lies outside 32-bit integers, and infinity and NaN round to no integer at all. Each
    // value is tried on X and on Y.
    for (double X : {3e9, -3e9, std::numeric_limits<double>::infinity(), std::nan("")})
    {
        EXPECT_FALSE(BallScreenRect(MakeBall(Vec(X, 5, 0), Vec(0, 0, 0)), Rect)) << X;
        EXPECT_FALSE(BallScreenRect(MakeBall(Vec(5, X, 0), Vec(0, 0, 0)), Rect)) << X;
    }
    EXPECT_EQ(Rect, (TRect{1, 2, 3, 4}));
}

TEST(StepSimulation, HandsBackTheOldAndNewRectangleOfEveryBall)
{
    TRandom NoHeat(1); // no heat: no draw changes the outcome
    TBallArray Balls;
    Balls.push_back(std::make_unique<TBall>(Vec(100, 100, 10), Vec(3, 4, 0), 0, 0, 5));
    Balls.push_back(std::make_unique<TBall>(Vec(639, 200, 10), Vec(2, 0, 0), 1, 0, 2));
    Balls.push_back(std::make_unique<TBall>(Vec(5e9, 200, 10), Vec(0, 0, 0), 1, 0, 2)); // off
    std::vector<TRect> Changed;
    StepSimulation(Balls, TRect{0, 0, 640, 480}, 0, 0, 0, 0, Changed, NoHeat);
    // Each drawable ball hands back its old and then its new rectangle. The ball at 5e9 has no
    // rectangle, so three balls give four rectangles.
    ASSERT_EQ(Changed.size(), 4u);
    EXPECT_EQ(Changed[0], (TRect{95, 95, 105, 105}));
    EXPECT_EQ(Changed[1], (TRect{98, 99, 108, 109}));
    EXPECT_EQ(Changed[2], (TRect{637, 198, 641, 202}));
    EXPECT_EQ(Changed[3], (TRect{637, 198, 641, 202})); // 641 folded back to 639
    EXPECT_EQ(Balls[1]->Velocity.X, -2);
    EXPECT_EQ(Balls[2]->Position.X, 2 * 640 - 5e9) << "an off-screen ball keeps moving";
}

TEST(StepSimulation, ALonePairMovesOnlyUnderItsMutualForce)
{
    TRandom NoHeat(1); // no heat: no draw changes the outcome
    // No gravity, heat or damping: two attracting unit masses close in symmetrically.
    TBallArray Balls;
    Balls.push_back(std::make_unique<TBall>(Vec(300, 200, 100), Vec(0, 0, 0), 3, 0, 1));
    Balls.push_back(std::make_unique<TBall>(Vec(310, 200, 100), Vec(0, 0, 0), 3, 0, 1));
    std::vector<TRect> Changed;
    StepSimulation(Balls, TRect{0, 0, 640, 480}, 0, 0, 0, 0.02, Changed, NoHeat);
    // The pair sum of SumForcesOver gives these values. Equal kinds 3 attract, K = 0.02 × 1 × 1, R
    // = 10 and S = -0.002, so S × dX = -0.002 × -10 = 0.02 on unit mass, and the velocity gains
    // 0.01 × 0.02 = 0.0002.
    EXPECT_EQ(Balls[0]->Acceleration.X, 0.02);
    EXPECT_EQ(Balls[1]->Acceleration.X, -0.02);
    EXPECT_EQ(Balls[0]->Velocity.X, 0.0002);
    EXPECT_EQ(Balls[1]->Velocity.X, -0.0002);
    for (const auto& Ball : Balls)
    {
        EXPECT_EQ(Ball->Velocity.Y, 0);
        EXPECT_EQ(Ball->Velocity.Z, 0);
    }
}
