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
///
/// What differs from desktop to desktop never reaches the motion. A new population is spread
/// over the window's designed outer size in proportion to the arena (SpreadSizeFor), never over
/// what a window manager makes of a window. Each tick ends with the population sorted by depth,
/// and painting only reads it: a window that is covered or minimised for a while, and so paints
/// fewer pictures, moves on exactly as the renderer, which paints every tick.
class TWorld
{
public:
    /// A world for a box of Arena × ArenaDepth whose populations are spread over
    /// SpreadSizeFor(Arena). In this order, which fixes every draw that follows: the generator is
    /// seeded with Setup.Seed, the worm is made (its first genes) and set up for the arena (new
    /// genes). The first tick makes the first population.
    TWorld(const TWorldSetup& Setup, TSize Arena);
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
    /// changes size; the next population is spread over SpreadSizeFor(Width, Height).
    void SetArenaSize(int32_t Width, int32_t Height);
    TSize ArenaSize() const { return FArena; }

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
    /// the parameters' forces, in the population's order. Last, the population is sorted by depth,
    /// farthest first: the order it is painted in and the order the next step takes. Changed
    /// receives every ball's old and new screen rectangle. True when this tick made a new
    /// population.
    bool Tick(std::vector<TRect>& Changed);

    /// Draws every ball back to front, shaded for depth, enlarged by Scale (see DrawBall); nothing
    /// while a reset is pending. Changes nothing: any number of paints, or none, between two ticks
    /// leaves the motion as it is.
    void Paint(ICanvas& Canvas, double Scale = 1) const;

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
    TSize FSpread; // from the arena's top left corner: balls beyond the arena are pulled in
    TStepTimes FLastStepTimes;
    uint64_t FTickCount = 0;
};

/// The area a population is spread over for an arena of ArenaWidth × ArenaHeight: the window's
/// outer size as designed, 812 × 517 around its 640 × 480 arena, in proportion to the arena
/// (rounded half up). Not the size a window manager gives the window with its frame: that differs
/// from desktop to desktop, and the same setup must make the same population on every one.
TSize SpreadSizeFor(int32_t ArenaWidth, int32_t ArenaHeight);
