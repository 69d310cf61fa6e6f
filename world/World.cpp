#include "world/World.h"

#include "platform/Checked.h"
#include "simulation/Paint.h"
#include "worms/Worms.h"

namespace
{
constexpr TSize WindowArena{640, 480};
constexpr TSize WindowOuter{812, 517};

int32_t Proportion(int32_t Value, int32_t Numerator, int32_t Denominator)
{
    const int64_t Scaled =
        (static_cast<int64_t>(Value) * Numerator + Denominator / 2) / Denominator;
    if (Scaled < INT32_MIN || Scaled > INT32_MAX)
        throw ERangeError();
    return static_cast<int32_t>(Scaled);
}
/// The seed sequence of a world is not its generator's: the seeds stay apart from what the
/// first population draws.
uint64_t SeedSequenceStart(uint64_t Seed)
{
    return Seed ^ 0x6A09E667F3BCC909ull;
}
} // namespace

TSize SpreadSizeFor(int32_t ArenaWidth, int32_t ArenaHeight)
{
    return TSize{Proportion(ArenaWidth, WindowOuter.Width, WindowArena.Width),
                 Proportion(ArenaHeight, WindowOuter.Height, WindowArena.Height)};
}

TWorld::TWorld(const TWorldSetup& Setup, TSize Arena)
    : FRandom(Setup.Seed), FSeeds(SeedSequenceStart(Setup.Seed)), FPopulationSeed(Setup.Seed),
      FParameters(Setup.Parameters), FWorm(std::make_unique<TWorm>(FRandom)), FArena(Arena),
      FSpread(SpreadSizeFor(Arena.Width, Arena.Height))
{
    ConfigureWorm(Arena.Width, Arena.Height);
}

TWorld::~TWorld() = default;

void TWorld::RequestReset()
{
    if (FResetPending)
        return;
    FResetPending = true;
    FReseed = true;
    FPopulationSeed = FSeeds.Random64();
}

void TWorld::Restart(const TWorldSetup& Setup)
{
    FParameters = Setup.Parameters;
    FSeeds = TRandom(SeedSequenceStart(Setup.Seed));
    FPopulationSeed = Setup.Seed;
    FReseed = true;
    FResetPending = true;
}

void TWorld::ConfigureWorm(int32_t Width, int32_t Height)
{
    FWormSize = TSize{Width, Height};
    FWorm->Width = Width;
    FWorm->Height = Height;
    FWorm->SetMargin(10);
    FWorm->SetFrameColor(0);
    FWorm->SetBackColor(0); // the arena's black
    FWorm->SetLineColor(0x808080);
    FWorm->SetShowLine(true);
    FWorm->SetCircleSize(25);
    FWorm->SetLineWidth(3);
    FWorm->SetMargin(static_cast<uint8_t>(CheckedAdd(FWorm->CircleSize(), 10)));
    FWorm->SetGeneLength(3);
}

void TWorld::SetArenaSize(int32_t Width, int32_t Height)
{
    FArena = TSize{Width, Height};
    FSpread = SpreadSizeFor(Width, Height);
}

bool TWorld::Tick(std::vector<TRect>& Changed)
{
    const TWorldParameters& P = FParameters;
    const bool Created = FResetPending;
    if (FResetPending)
    {
        FResetPending = false;
        if (FReseed)
        {
            // What the constructor does, so this population is the first of a world of its seed.
            FReseed = false;
            FRandom = TRandom(FPopulationSeed);
            FWorm = std::make_unique<TWorm>(FRandom);
            ConfigureWorm(FWormSize.Width, FWormSize.Height);
        }
        CreateBalls(FBalls, P.BallCount, P.SpeedRange, P.SizeRange, FSpread.Width, FSpread.Height,
                    FRandom);
        FWorm->RandomizeGenes();
    }
    StepSimulation(FBalls, TRect{0, 0, FArena.Width, FArena.Height}, P.Damping, P.Heat, P.Gravity,
                   P.GravConst, Changed, FRandom, &FLastStepTimes);
    // The order the picture needs, made here rather than at paint time: the next step sums the
    // forces in this order, so a paint that sorted would make the motion depend on which pictures
    // a window happened to paint.
    SortBallsByDepth(FBalls, static_cast<int32_t>(FBalls.size()));
    ++FTickCount;
    return Created;
}

void TWorld::Paint(ICanvas& Canvas, double Scale) const
{
    if (!FResetPending)
        PaintBalls(FBalls, Canvas, Scale);
}

void TWorld::Clear()
{
    for (auto& Ball : FBalls)
        Ball.reset();
    FWorm.reset();
}
