#pragma once

#include "simulation/Balls.h"

/// The force that Other exerts on This, written into Result (untouched when Other is null).
/// Kinds that differ by 7 or more repel, all others attract. The displacement is not normalised,
/// so the magnitude is G × m1 × m2 at any distance of 1 or more, and 100 × r × G × m1 × m2 below.
void PairForce(const TBall& This, const TBall* Other, double G, TVector3D& Result);

/// The plain all-pairs pass: every ball's Force summed over the others in array order, then its
/// Acceleration. The reference that any faster pass must match bit for bit.
void ComputeForcesLiteral(TBallArray& Balls, double G);

/// The force pass the simulation step uses; same results as ComputeForcesLiteral.
void ComputeForces(TBallArray& Balls, double G);
