#pragma once

#include "platform/Random.h"
#include "platform/Rect.h"
#include "simulation/Vector3D.h"

#include <cstdint>
#include <memory>
#include <vector>

/// Depth of the arena box; its width and height are the arena's 640 × 480 pixels.
constexpr int32_t ArenaDepth = 510;

/// One ball of the population.
class TBall
{
public:
    /// Mass is Radius cubed, in checked 32-bit arithmetic.
    TBall(const TVector3D& Position, const TVector3D& Velocity, int32_t Kind, int32_t OutlineIndex,
          int32_t Radius);
    virtual ~TBall() = default;

    int32_t Kind;           ///< 0..9: interaction class and fill colour
    int32_t OutlineIndex;   ///< 0..9: outline colour
    int32_t Radius;         ///< pixels, >= 0
    double Mass;            ///< Radius cubed
    TVector3D Position;     ///< centre
    TVector3D Velocity;     ///< displacement per step
    TVector3D Force;        ///< sum of the other balls' forces, recomputed every step
    TVector3D Acceleration; ///< Force over the effective mass
};

/// The population. The array order is the last painted depth order.
using TBallArray = std::vector<std::unique_ptr<TBall>>;

/// A massless ball still needs a finite heat amplitude and acceleration: its mass counts as 0.1.
inline double EffectiveMass(double Mass)
{
    return Mass < 0.1 ? 0.1 : Mass;
}

/// Frees the old population and draws a new one of BallCount balls from Random. OuterWidth and
/// OuterHeight are the window's outer size, so some balls start beyond the right or bottom wall.
void CreateBalls(TBallArray& Balls, int32_t BallCount, double SpeedRange, int32_t SizeRange,
                 int32_t OuterWidth, int32_t OuterHeight, TRandom& Random);

/// Advances one ball by one step: move, reflect once per axis, then update the velocity with the
/// acceleration, gravity (on Y, positive pulls down), damping and heat jitter drawn from Random.
void MoveBall(TBall& Ball, const TBox3D& Box, double Damping, double Heat, double Gravity,
              TRandom& Random);

/// The ball's screen rectangle, rounding half to even. False when it cannot be held in 32-bit
/// integers (the ball is then treated as off screen).
bool BallScreenRect(const TBall& Ball, TRect& Rect);

/// One step of the whole population inside the box [0, Arena.Right) × [0, Arena.Bottom) × [0, 510):
/// the force pass, then every ball moved. Changed receives each ball's old and new screen
/// rectangle, the areas to repaint. The heat jitter comes from Random. Times, when given, receives
/// how long the force pass and the moves took.
struct TStepTimes
{
    double ForcePassSeconds = 0;
    double MoveSeconds = 0;
};
void StepSimulation(TBallArray& Balls, const TRect& Arena, double Damping, double Heat,
                    double Gravity, double GravConst, std::vector<TRect>& Changed, TRandom& Random,
                    TStepTimes* Times = nullptr);
