/*
 * Computes the force each ball feels from every other ball. PairForce handles one pair,
 * ComputeForcesLiteral sums all pairs serially in array order, and ComputeForces hands the same
 * job to the default kernel with automatic threading.
 */
#include "simulation/Forces.h"

#include "simulation/ForcesFast.h"

#include <cassert>
#include <cmath>
#include <cstdlib>

void PairForce(const TBall& This, const TBall* Other, double G, TVector3D& Result)
{
    if (!Other)
        return;
    TVector3D D;
    SetVector(D, This.Position.X - Other->Position.X, This.Position.Y - Other->Position.Y,
              This.Position.Z - Other->Position.Z);
    double K = G * This.Mass * Other->Mass;
    double R = std::sqrt(D.X * D.X + D.Y * D.Y + D.Z * D.Z);
    // A distance below 1 becomes 0.01, so K / R is 100 × K; at R = 0.5 the magnitude is then 0.5 ×
    // 100 × K.
    if (R < 1)
        R = 0.01;
    K = K / R;
    // Kinds 1 and 9 differ by 8 and repel; kinds 2 and 8 differ by 6 and attract.
    if (std::abs(This.Kind - Other->Kind) < 7)
        SetVector(Result, -K * D.X, -K * D.Y, -K * D.Z); // toward the other ball
    else
        SetVector(Result, K * D.X, K * D.Y, K * D.Z); // away from it
}

void ComputeForcesLiteral(TBallArray& Balls, double G)
{
    const size_t Count = Balls.size();
    for (size_t I = 0; I < Count; ++I)
    {
        assert(Balls[I] && "a population has no empty slots");
        TBall& Ball = *Balls[I];
        ZeroVector(Ball.Force);
        for (size_t J = 0; J < Count; ++J)
        {
            if (J == I)
                continue;
            TVector3D F;
            PairForce(Ball, Balls[J].get(), G, F);
            AddVectors(Ball.Force, F, Ball.Force);
        }
        const double M = EffectiveMass(Ball.Mass);
        SetVector(Ball.Acceleration, Ball.Force.X / M, Ball.Force.Y / M, Ball.Force.Z / M);
    }
}

void ComputeForces(TBallArray& Balls, double G)
{
    ComputeForcesWith(Balls, G, DefaultForceKernel(), TForceThreads::Auto);
}
