#include "platform/Random.h"
#include "simulation/Balls.h"
#include "simulation/Forces.h"

#include <benchmark/benchmark.h>

namespace
{
/// A population as the window draws it (outer size 828 × 556), with the default speed spread.
TBallArray MakePopulation(int32_t Count, int32_t SizeRange)
{
    RandSeed(12345);
    TBallArray Balls;
    CreateBalls(Balls, Count, 0.1, SizeRange, 828, 556);
    return Balls;
}

void SetPairCounter(benchmark::State& State, int64_t Count)
{
    State.counters["ns/pair"] = benchmark::Counter(
        static_cast<double>(Count * (Count - 1)) * static_cast<double>(State.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ComputeForcesLiteral(benchmark::State& State)
{
    TBallArray Balls = MakePopulation(static_cast<int32_t>(State.range(0)),
                                      static_cast<int32_t>(State.range(1)));
    for (auto _ : State)
    {
        ComputeForcesLiteral(Balls, 0.01);
        benchmark::DoNotOptimize(Balls.front()->Force);
    }
    SetPairCounter(State, State.range(0));
}

void BM_Step(benchmark::State& State)
{
    TBallArray Balls = MakePopulation(static_cast<int32_t>(State.range(0)),
                                      static_cast<int32_t>(State.range(1)));
    std::vector<TRect> Changed;
    for (auto _ : State)
    {
        StepSimulation(Balls, TRect{0, 0, 640, 480}, 0.05, 0.001, 0, 0.01, Changed);
        benchmark::DoNotOptimize(Changed.data());
    }
}

void PopulationArgs(benchmark::internal::Benchmark* Bench)
{
    for (int64_t Count : {500, 1000, 2000})
        for (int64_t SizeRange : {8, 100})
            Bench->Args({Count, SizeRange});
    Bench->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(BM_ComputeForcesLiteral)->Apply(PopulationArgs);
BENCHMARK(BM_Step)->Apply(PopulationArgs);
