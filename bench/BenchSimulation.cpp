#include "platform/Random.h"
#include "simulation/Balls.h"
#include "simulation/Forces.h"
#include "simulation/ForcesFast.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
/// A population as the window draws it (outer size 828 × 556), with the default speed spread.
TBallArray MakePopulation(int32_t Count, int32_t SizeRange)
{
    TRandom Generator(12345);
    TBallArray Balls;
    CreateBalls(Balls, Count, 0.1, SizeRange, 828, 556, Generator);
    return Balls;
}

void SetPairCounter(benchmark::State& State, int64_t Count)
{
    // Seconds per ordered pair, printed with an SI prefix ("5.1n" is 5.1 ns).
    State.counters["per_pair"] = benchmark::Counter(
        static_cast<double>(Count * (Count - 1)) * static_cast<double>(State.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ComputeForcesLiteral(benchmark::State& State)
{
    TBallArray Balls =
        MakePopulation(static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)));
    for (auto _ : State)
    {
        ComputeForcesLiteral(Balls, 0.01);
        benchmark::DoNotOptimize(Balls.front()->Force);
    }
    SetPairCounter(State, State.range(0));
}

void BM_ComputeForces(benchmark::State& State)
{
    TBallArray Balls =
        MakePopulation(static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)));
    for (auto _ : State)
    {
        ComputeForces(Balls, 0.01);
        benchmark::DoNotOptimize(Balls.front()->Force);
    }
    SetPairCounter(State, State.range(0));
}

/// Each kernel on one and on two threads, 2000 balls: the figures behind the default choice.
void BM_ComputeForcesVariant(benchmark::State& State)
{
    const auto Kernel = static_cast<TForceKernel>(State.range(0));
    const auto Threads = static_cast<TForceThreads>(State.range(1));
    if (!ForceKernelSupported(Kernel))
    {
        State.SkipWithError("this processor cannot run the kernel");
        return;
    }
    TBallArray Balls = MakePopulation(2000, static_cast<int32_t>(State.range(2)));
    for (auto _ : State)
    {
        ComputeForcesWith(Balls, 0.01, Kernel, Threads);
        benchmark::DoNotOptimize(Balls.front()->Force);
    }
    SetPairCounter(State, 2000);
}

/// The pass as the tick runs it: after an idle gap, when the worker has gone to sleep.
void BM_ComputeForcesAfterIdle(benchmark::State& State)
{
    TBallArray Balls = MakePopulation(2000, static_cast<int32_t>(State.range(0)));
    for (auto _ : State)
    {
        State.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        State.ResumeTiming();
        ComputeForces(Balls, 0.01);
        benchmark::DoNotOptimize(Balls.front()->Force);
    }
}

void BM_Step(benchmark::State& State)
{
    TBallArray Balls =
        MakePopulation(static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)));
    std::vector<TRect> Changed;
    TRandom Generator(1);
    for (auto _ : State)
    {
        StepSimulation(Balls, TRect{0, 0, 640, 480}, 0.05, 0.001, 0, 0.01, Changed, Generator);
        benchmark::DoNotOptimize(Changed.data());
    }
}

void PopulationArgs(benchmark::internal::Benchmark* Bench)
{
    for (int64_t Count : {500, 1000, 2000})
        for (int64_t SizeRange : {8, 100})
            Bench->Args({Count, SizeRange});
    // Wall time: the fast force pass runs partly on a second thread, whose CPU time the
    // benchmark's own clock would not see.
    Bench->UseRealTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(BM_ComputeForcesLiteral)->Apply(PopulationArgs);
BENCHMARK(BM_ComputeForces)->Apply(PopulationArgs);
BENCHMARK(BM_ComputeForcesVariant)
    ->ArgNames({"kernel", "threads", "S"})
    ->ArgsProduct(
        {{static_cast<int64_t>(TForceKernel::Portable), static_cast<int64_t>(TForceKernel::Avx2),
          static_cast<int64_t>(TForceKernel::Avx512)},
         {static_cast<int64_t>(TForceThreads::One), static_cast<int64_t>(TForceThreads::Two)},
         {8, 100}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeForcesAfterIdle)
    ->Arg(8)
    ->Arg(100)
    ->Iterations(50)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step)->Apply(PopulationArgs);
