#pragma once

#include "platform/Canvas.h"
#include "platform/Random.h"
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

/// What a world is made from: the seed of its generator and the seven parameters.
struct TWorldSetup
{
    uint64_t Seed = 0;
    TWorldParameters Parameters;

    friend bool operator==(const TWorldSetup&, const TWorldSetup&) = default;
};

/// The animation without any window: its random generator, the population, the worm and what one
/// tick does. Every front end (the window, the screen saver, the renderer) makes its world through
/// the one constructor and drives it, and every draw of the animation comes from the world's own
/// generator: the same setup and arena give the same frames in every front end.
class TWorld
{
public:
    /// A world for a box of Arena × ArenaDepth whose populations are spread over Spread
    /// (SpreadSizeFor(Arena) when not given). In this order, which fixes every draw that follows:
    /// the generator is seeded with Setup.Seed, the worm is made (its first genes) and set up for
    /// the arena (new genes). The first tick makes the first population.
    TWorld(const TWorldSetup& Setup, TSize Arena);
    TWorld(const TWorldSetup& Setup, TSize Arena, TSize Spread);
    ~TWorld();
    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

    /// Sets the worm up for an arena of Width × Height, as the window does each time it is shown
    /// again. Draws the worm's genes anew.
    void ConfigureWorm(int32_t Width, int32_t Height);

    /// The parameters the following ticks use; a new population takes its count and spreads from
    /// them.
    void SetParameters(const TWorldParameters& Parameters) { FParameters = Parameters; }

    /// The box the balls move in is Width × Height × ArenaDepth, for a front end whose output
    /// changes size.
    void SetArenaSize(int32_t Width, int32_t Height);
    TSize ArenaSize() const { return FArena; }
    /// The area a new population is spread over, from the arena's top left corner; balls placed
    /// beyond the arena start outside the box and are pulled back in.
    void SetSpreadSize(int32_t Width, int32_t Height);

    /// Asks for a fresh population at the next tick; until then nothing is painted. Each
    /// population has a seed of its own: the first the world's, every later one the next of a
    /// sequence that the first seed starts, so a fixed seed gives a fixed series of populations. A
    /// request while one is pending changes nothing.
    void RequestReset();
    /// Asks for a fresh population at the next tick, made from Setup exactly as a new world of
    /// Setup makes its first (generator seeded, worm made and set up anew); later resets take their
    /// seeds from the sequence Setup's seed starts.
    void Restart(const TWorldSetup& Setup);
    bool ResetPending() const { return FResetPending; }
    /// The setup that makes the population on show (or the pending one) again: its seed and the
    /// parameters now in use.
    TWorldSetup CurrentSetup() const { return TWorldSetup{FPopulationSeed, FParameters}; }

    /// One tick. A pending reset first frees the population, draws a new one with the parameters'
    /// count and spreads, and gives the worm new genes. Then one step of the whole population with
    /// the parameters' forces. Changed receives every ball's old and new screen rectangle. True
    /// when this tick made a new population.
    bool Tick(std::vector<TRect>& Changed);

    /// Draws every ball back to front, shaded for depth, enlarged by Scale (see DrawBall); nothing
    /// while a reset is pending. The population keeps the painted order.
    void Paint(ICanvas& Canvas, double Scale = 1);

    const TBallArray& Balls() const { return FBalls; }
    /// How long the last tick's force pass and moves took.
    const TStepTimes& LastStepTimes() const { return FLastStepTimes; }
    /// The ticks done so far, so a front end can tell whether anything moved since it looked.
    uint64_t TickCount() const { return FTickCount; }
    const TWorm& Worm() const { return *FWorm; }
    /// The generator as it stands, for a test that replays what the world draws next.
    const TRandom& Generator() const { return FRandom; }

    /// Frees the population and the worm, as a window does when it is destroyed.
    void Clear();

private:
    TRandom FRandom; // first: the worm draws from it as it is made
    TRandom FSeeds;  // the seeds of the populations after the first
    uint64_t FPopulationSeed;
    bool FReseed = false; // the pending population starts from FPopulationSeed
    TSize FWormSize;
    TWorldParameters FParameters;
    TBallArray FBalls;
    std::unique_ptr<TWorm> FWorm;
    bool FResetPending = true;
    TSize FArena;
    TSize FSpread;
    TStepTimes FLastStepTimes;
    uint64_t FTickCount = 0;
};

/// The area a population is spread over for an arena of ArenaWidth × ArenaHeight: the window's
/// outer size, 812 × 517 around its 640 × 480 arena, in proportion to the arena (rounded half up).
TSize SpreadSizeFor(int32_t ArenaWidth, int32_t ArenaHeight);
