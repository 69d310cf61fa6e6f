/*
 * Checks the pairwise force rule and the literal force pass against hand-worked values. PairForce
 * is driven one pair at a time through every kind pairing and a table of distances, radii and
 * constants. ComputeForcesLiteral is run over small arrays whose summed forces and accelerations
 * can be worked by hand. A ball's mass in these cases is its radius cubed, so radius 2 gives 8.
 */
#include "simulation/Forces.h"

#include <gtest/gtest.h>

namespace
{
TVector3D Vec(double X, double Y, double Z)
{
    TVector3D V;
    SetVector(V, X, Y, Z);
    return V;
}

TBall BallAt(double X, double Y, double Z, int32_t Kind, int32_t Radius)
{
    return TBall(Vec(X, Y, Z), Vec(0, 0, 0), Kind, 0, Radius);
}
} // namespace

// The ball under test sits 10 units along +X from the other, so a repelled ball gets +G and an
// attracted one gets -G on X and nothing on Y or Z. Example: kinds 0 and 7 differ by 7 and repel,
// while kinds 3 and 9 differ by 6 and attract.
TEST(PairForce, RepelsOnlyKindsSevenOrMoreApart)
{
    for (int32_t A = 0; A < 10; ++A)
        for (int32_t B = 0; B < 10; ++B)
        {
            const TBall This = BallAt(10, 0, 0, A, 1);
            const TBall Other = BallAt(0, 0, 0, B, 1);
            TVector3D F;
            PairForce(This, &Other, 0.02, F);
            const bool Repels = A - B >= 7 || B - A >= 7;
            EXPECT_EQ(F.X, Repels ? 0.02 : -0.02) << A << " " << B;
            EXPECT_EQ(F.Y, 0.0);
            EXPECT_EQ(F.Z, 0.0);
        }
}

// Kind 0 against kind 7 always repels, so every expected value is read along +X. From distance one
// upward the value stays G·m1·m2, with 10 and 1000 giving the same 0.02. With radii 2 and 3 the
// masses are 8 and 27, so the value is 0.01 × 8 × 27 = 2.16. Zero distance, a massless ball or G
// zero must all give exactly zero.
TEST(PairForce, MagnitudeIsGm1m2FromDistanceOneAndFallsToZeroBelow)
{
    const struct
    {
        double Distance;
        int32_t R1, R2;
        double G, Expected; // along +X for a repelling pair at +X
    } Cases[] = {
        {10, 1, 1, 0.02, 0.02}, {1000, 1, 1, 0.02, 0.02}, {1, 1, 1, 0.02, 0.02},
        {0.5, 1, 1, 0.02, 1.0}, {0.25, 1, 1, 0.02, 0.5},  {10, 2, 3, 0.01, 0.01 * 8 * 27},
        {0, 1, 1, 0.02, 0.0},   {10, 0, 5, 0.02, 0.0},    {10, 4, 4, 0, 0.0},
    };
    for (const auto& Case : Cases)
    {
        const TBall This = BallAt(Case.Distance, 0, 0, 0, Case.R1);
        const TBall Other = BallAt(0, 0, 0, 7, Case.R2);
        TVector3D F;
        PairForce(This, &Other, Case.G, F);
        EXPECT_DOUBLE_EQ(F.X, Case.Expected) << Case.Distance << " " << Case.R1 << " " << Case.R2;
    }
}

// PairForce writes nothing when Other is null, so a caller that needs a zero result must clear the
// vector itself.
TEST(PairForce, NullOtherLeavesTheResultUntouched)
{
    const TBall This = BallAt(0, 0, 0, 0, 1);
    TVector3D F = Vec(1, 2, 3);
    PairForce(This, nullptr, 0.02, F);
    EXPECT_EQ(F.X, 1);
    EXPECT_EQ(F.Y, 2);
    EXPECT_EQ(F.Z, 3);
}

// Ball 0 has mass 8. The kind-0 ball at +Y attracts it, giving +G·8 on Y, and the kind-9 ball at
// +Z is 9 kinds away and repels it, giving -G·8 on Z. Dividing by 8 leaves accelerations of ±G.
// The massless ball must end with zeros rather than 0/0.
TEST(ComputeForcesLiteral, SumsEveryOtherBallAndDividesByTheEffectiveMass)
{
    TBallArray Balls;
    Balls.push_back(std::make_unique<TBall>(BallAt(0, 0, 0, 0, 2)));  // mass 8
    Balls.push_back(std::make_unique<TBall>(BallAt(0, 30, 0, 0, 1))); // attracts, mass 1
    Balls.push_back(std::make_unique<TBall>(BallAt(0, 0, 40, 9, 1))); // repels, mass 1
    Balls.push_back(std::make_unique<TBall>(BallAt(5, 5, 5, 5, 0)));  // massless
    Balls.push_back(std::make_unique<TBall>(BallAt(0, 0, 0, 0, 1)));  // coincident with ball 0
    const double G = 0.01;
    ComputeForcesLiteral(Balls, G);

    const TBall& B0 = *Balls[0];
    EXPECT_DOUBLE_EQ(B0.Force.X, 0);
    EXPECT_DOUBLE_EQ(B0.Force.Y, G * 8);  // pulled toward +Y
    EXPECT_DOUBLE_EQ(B0.Force.Z, -G * 8); // pushed away from +Z
    EXPECT_DOUBLE_EQ(B0.Acceleration.Y, G);
    EXPECT_DOUBLE_EQ(B0.Acceleration.Z, -G);

    const TBall& Massless = *Balls[3];
    EXPECT_EQ(Massless.Force.X, 0);
    EXPECT_EQ(Massless.Acceleration.X, 0);
    EXPECT_EQ(Massless.Acceleration.Y, 0);

    // Ball 4 sits on ball 0 (no force from it), so it feels what ball 0 feels per unit mass.
    EXPECT_DOUBLE_EQ(Balls[4]->Force.Y, G);
    EXPECT_DOUBLE_EQ(Balls[4]->Acceleration.Z, -G);
}

// The accelerations are preset to 9 and must come back as 0, so the pass overwrites the outputs
// instead of adding to them.
TEST(ComputeForcesLiteral, GravityConstantZeroGivesNoForceAtAll)
{
    TBallArray Balls;
    for (int I = 0; I < 6; ++I)
        Balls.push_back(std::make_unique<TBall>(BallAt(I * 7.0, I * 3.0, I, I, I)));
    for (auto& Ball : Balls)
        SetVector(Ball->Acceleration, 9, 9, 9);
    ComputeForcesLiteral(Balls, 0);
    for (const auto& Ball : Balls)
    {
        EXPECT_EQ(Ball->Force.X, 0);
        EXPECT_EQ(Ball->Force.Y, 0);
        EXPECT_EQ(Ball->Force.Z, 0);
        EXPECT_EQ(Ball->Acceleration.X, 0);
        EXPECT_EQ(Ball->Acceleration.Y, 0);
        EXPECT_EQ(Ball->Acceleration.Z, 0);
    }
}
