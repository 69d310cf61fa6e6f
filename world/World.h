#pragma once

#include "platform/Canvas.h"
#include "platform/Rect.h"
#include "simulation/Balls.h"
#include "world/Parameters.h"

#include <cstdint>
#include <memory>
#include <vector>

class TWorm;

/// The pace of the animation, the same in every front end that shows it in real time: the first
/// tick comes FirstTickInterval ms after the animation is shown, every later one TickInterval ms
/// after the one before; recordings play at FramesPerSecond, one frame a tick.
constexpr int FirstTickInterval = 10;
constexpr int TickInterval = 55;
constexpr int32_t FramesPerSecond = 18;

/// A width and a height in pixels.
struct TSize
{
    int32_t Width = 0;
    int32_t Height = 0;

    friend bool operator==(const TSize&, const TSize&) = default;
};

/// The animation without any window: the population, the worm and what one tick does. Every front
/// end (the window, the screen saver, the renderer) drives one of these, so all of them show the
/// same animation; one that seeds the generator, makes the world, configures the worm and ticks in
/// the same order draws exactly the same numbers, and so the same frames.
class TWorld
{
public:
    /// Makes the worm, whose first genes are drawn from the generator at once: seed it first.
    TWorld();
    ~TWorld();
    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

    /// Sets the worm up for an arena of Width × Height, as the window does each time it is shown.
    /// Draws the worm's genes anew.
    void ConfigureWorm(int32_t Width, int32_t Height);

    /// The box the balls move in is Width × Height × ArenaDepth; 640 × 480 until set.
    void SetArenaSize(int32_t Width, int32_t Height);
    TSize ArenaSize() const { return FArena; }
    /// The area a new population is spread over, from the arena's top left corner; balls placed
    /// beyond the arena start outside the box and are pulled back in. SpreadSizeFor(640, 480)
    /// until set.
    void SetSpreadSize(int32_t Width, int32_t Height);

    /// Asks for a fresh population at the next tick; until then nothing is painted.
    void RequestReset() { FResetPending = true; }
    bool ResetPending() const { return FResetPending; }

    /// One tick. A pending reset first frees the population, draws a new one with Parameters'
    /// count and spreads, and gives the worm new genes. Then one step of the whole population with
    /// Parameters' forces. Changed receives every ball's old and new screen rectangle. True when
    /// this tick made a new population.
    bool Tick(const TWorldParameters& Parameters, std::vector<TRect>& Changed);

    /// Draws every ball back to front, shaded for depth; nothing while a reset is pending. The
    /// population keeps the painted order.
    void Paint(ICanvas& Canvas);

    const TBallArray& Balls() const { return FBalls; }
    const TWorm& Worm() const { return *FWorm; }

    /// Frees the population and the worm, as a window does when it is destroyed.
    void Clear();

private:
    TBallArray FBalls;
    std::unique_ptr<TWorm> FWorm;
    bool FResetPending = true;
    TSize FArena;
    TSize FSpread;
};

/// The area a population is spread over for an arena of ArenaWidth × ArenaHeight: the window's
/// outer size, 812 × 517 around its 640 × 480 arena, in proportion to the arena (rounded half up).
TSize SpreadSizeFor(int32_t ArenaWidth, int32_t ArenaHeight);
