/*
 * Draws a random ball population and advances it one step at a time, reporting the screen areas to
 * repaint. StepSimulation runs the force pass over all balls first, so every MoveBall reads an
 * Acceleration computed from positions before any ball moved in this step. The one TRandom is
 * drawn from in a fixed order, both at creation and for the heat jitter, so one seed reproduces a
 * whole run.
 */
#include "simulation/Balls.h"

#include "platform/Checked.h"
#include "simulation/Forces.h"

#include <cassert>
#include <chrono>

// The cube is taken in checked 32-bit arithmetic before it becomes a double: a radius of 3 gives
// mass 27, and a radius of 0 gives mass 0, which EffectiveMass later counts as 0.1.
TBall::TBall(const TVector3D& Position, const TVector3D& Velocity, int32_t Kind,
             int32_t OutlineIndex, int32_t Radius)
    : Kind(Kind), OutlineIndex(OutlineIndex), Radius(Radius),
      Mass(static_cast<double>(CheckedMul(CheckedMul(Radius, Radius), Radius))), Position(Position),
      Velocity(Velocity)
{
}

void CreateBalls(TBallArray& Balls, int32_t BallCount, double SpeedRange, int32_t SizeRange,
                 int32_t OuterWidth, int32_t OuterHeight, TRandom& Random)
{
    assert(BallCount >= 0 && SizeRange >= 0 && "population parameters come from the sliders");
    // Resetting every slot before resizing frees the old balls even when the array grows; new
    // slots stay null until the loop below fills them.
    for (auto& Ball : Balls)
        Ball.reset();
    Balls.resize(static_cast<size_t>(BallCount));

    // The order of the draws below is part of the behaviour: a fixed seed gives a fixed population.
    for (auto& Slot : Balls)
    {
        TVector3D Velocity;
        // With the draw u, SpeedRange - 2 × SpeedRange × u runs from SpeedRange at u = 0 towards
        // -SpeedRange, so each axis gets a symmetric speed.
        Velocity.X = SpeedRange - 2 * SpeedRange * Random.RandomReal();
        Velocity.Y = SpeedRange - 2 * SpeedRange * Random.RandomReal();
        Velocity.Z = SpeedRange - 2 * SpeedRange * Random.RandomReal();
        const int32_t Kind = Random.Random(10);
        const int32_t OutlineIndex = Random.Random(10);
        // Three nested draws bias the radius strongly towards small values; 0 is possible.
        const int32_t A = Random.Random(CheckedAdd(SizeRange, 1));
        const int32_t B = Random.Random(CheckedAdd(A, 1));
        const int32_t Radius = Random.Random(CheckedAdd(B, 1));
        TVector3D Position;
        Position.X = Random.RandomReal() * OuterWidth;
        Position.Y = Random.RandomReal() * OuterHeight;
        Position.Z = Random.RandomReal() * ArenaDepth;
        Slot = std::make_unique<TBall>(Position, Velocity, Kind, OutlineIndex, Radius);
    }
}

namespace
{
/// Folds a coordinate that left [Lo, Hi) back inside once; a larger overshoot is folded on a
/// later step.
void Reflect(double& P, double& V, double Lo, double Hi)
{
    // With Lo = 0 and Hi = 640, P = 645 becomes 635 and P = -3 becomes 3, each with V negated; P =
    // 1300 becomes -20 and is folded again on the next step.
    if (P < Lo)
    {
        P = 2 * Lo - P;
        V = -V;
    }
    else if (P >= Hi)
    {
        P = 2 * Hi - P;
        V = -V;
    }
}
} // namespace

void MoveBall(TBall& Ball, const TBox3D& Box, double Damping, double Heat, double Gravity,
              TRandom& Random)
{
    TVector3D& P = Ball.Position;
    TVector3D& V = Ball.Velocity;
    AddVectors(P, V, P);
    Reflect(P.X, V.X, Box.Lo.X, Box.Hi.X);
    Reflect(P.Y, V.Y, Box.Lo.Y, Box.Hi.Y);
    Reflect(P.Z, V.Z, Box.Lo.Z, Box.Hi.Z);

    // Heat 0.01 on a ball of mass 27 gives T ≈ 0.095, so each axis gets a random term of about
    // ±0.095.
    const double T = Heat * 256 / EffectiveMass(Ball.Mass);
    const TVector3D& A = Ball.Acceleration;
    V.X = (1 - Damping) * (A.X / 100 + V.X) + T - 2 * T * Random.RandomReal();
    V.Y = (1 - Damping) * (A.Y / 100 + V.Y + Gravity) + T - 2 * T * Random.RandomReal();
    V.Z = (1 - Damping) * (A.Z / 100 + V.Z) + T - 2 * T * Random.RandomReal();
}

bool BallScreenRect(const TBall& Ball, TRect& Rect)
{
    const double X = Ball.Position.X;
    const double Y = Ball.Position.Y;
    const double R = Ball.Radius;
    TRect Result;
    // If any edge does not fit in 32 bits, Rect keeps its old value and the ball is skipped. With
    // X = 100.5 and R = 3, Left rounds 97.5 to 98.
    if (!TryRoundToInt(X - R, Result.Left) || !TryRoundToInt(Y - R, Result.Top) ||
        !TryRoundToInt(X + R, Result.Right) || !TryRoundToInt(Y + R, Result.Bottom))
        return false;
    Rect = Result;
    return true;
}

void StepSimulation(TBallArray& Balls, const TRect& Arena, double Damping, double Heat,
                    double Gravity, double GravConst, std::vector<TRect>& Changed, TRandom& Random,
                    TStepTimes* Times)
{
    using TClock = std::chrono::steady_clock;
    const TClock::time_point Start = Times ? TClock::now() : TClock::time_point();
    Changed.clear();
    TVector3D Lo, Hi;
    SetVector(Lo, 0, 0, 0);
    SetVector(Hi, Arena.Right, Arena.Bottom, ArenaDepth);
    const TBox3D Box = MakeBox(Lo, Hi);

    ComputeForces(Balls, GravConst);
    const TClock::time_point Forced = Times ? TClock::now() : TClock::time_point();

    TRect Rect;
    for (auto& Ball : Balls)
    {
        assert(Ball && "a population has no empty slots");
        // Both the rectangle before the move and the one after it are pushed, so Changed holds up
        // to two entries per ball.
        if (BallScreenRect(*Ball, Rect))
            Changed.push_back(Rect);
        MoveBall(*Ball, Box, Damping, Heat, Gravity, Random);
        if (BallScreenRect(*Ball, Rect))
            Changed.push_back(Rect);
    }
    if (Times)
    {
        Times->ForcePassSeconds = std::chrono::duration<double>(Forced - Start).count();
        Times->MoveSeconds = std::chrono::duration<double>(TClock::now() - Forced).count();
    }
}
