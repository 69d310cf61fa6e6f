#include "simulation/ForcesFast.h"

#include "simulation/Forces.h"
#include "simulation/ForcesKernel.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace
{
/// Inputs up to this magnitude keep every intermediate of every pair finite (|force| stays
/// below 1e250), so no NaN or infinity can arise whose bits would depend on operand order, and a
/// massless ball's terms are exact zeros. Anything larger takes the literal pass.
constexpr double ModestMagnitude = 1e60;

/// Below this many massive balls one core finishes before a second one would have woken up.
constexpr size_t MinBallsForWorker = 512;

/// Balls per claim when two threads share a pass: small enough to even out a late start.
constexpr size_t ChunkBalls = 4 * ForceBlockWidth;

/// How long a waiting thread spins before it blocks: the other side is usually microseconds away.
constexpr std::chrono::microseconds SpinTime{200};

bool IsModest(double Value)
{
    return std::abs(Value) <= ModestMagnitude; // false for NaN
}

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/// The flat copy of one pass, kept between passes so that a step allocates nothing once the
/// population has stopped growing.
class TForceBuffers
{
public:
    /// Copies the massive balls in array order; false when some value is not modest.
    bool Gather(const TBallArray& Balls, double G)
    {
        if (!IsModest(G))
            return false;
        FSlots.clear();
        for (std::vector<double>* Array : {&FX, &FY, &FZ, &FMass, &FKind, &FGMass})
            Array->clear();
        for (size_t I = 0; I < Balls.size(); ++I)
        {
            assert(Balls[I] && "a population has no empty slots");
            const TBall& Ball = *Balls[I];
            const TVector3D& P = Ball.Position;
            if (!IsModest(P.X) || !IsModest(P.Y) || !IsModest(P.Z) || !IsModest(Ball.Mass))
                return false;
            if (Ball.Mass == 0)
                continue;
            FSlots.push_back(I);
            FX.push_back(P.X);
            FY.push_back(P.Y);
            FZ.push_back(P.Z);
            FMass.push_back(Ball.Mass);
            FKind.push_back(Ball.Kind);
            FGMass.push_back(G * Ball.Mass);
        }
        const size_t Padded = PaddedCount();
        for (std::vector<double>* Array : {&FX, &FY, &FZ, &FMass, &FKind, &FGMass})
            Array->resize(Padded, 0.0);
        for (std::vector<double>* Array : {&FForceX, &FForceY, &FForceZ})
            Array->resize(Padded);
        return true;
    }

    TForceFrame Frame()
    {
        return TForceFrame{FX.data(),      FY.data(),     FZ.data(),     FMass.data(),
                           FKind.data(),   FGMass.data(), FSlots.size(), FForceX.data(),
                           FForceY.data(), FForceZ.data()};
    }

    size_t PaddedCount() const
    {
        return (FSlots.size() + ForceBlockWidth - 1) / ForceBlockWidth * ForceBlockWidth;
    }

    /// Writes every ball's Force and Acceleration; a massless ball feels exactly +0.
    void Scatter(TBallArray& Balls) const
    {
        for (auto& Ball : Balls)
            ZeroVector(Ball->Force);
        for (size_t A = 0; A < FSlots.size(); ++A)
            SetVector(Balls[FSlots[A]]->Force, FForceX[A], FForceY[A], FForceZ[A]);
        for (auto& Ball : Balls)
        {
            const double M = EffectiveMass(Ball->Mass);
            SetVector(Ball->Acceleration, Ball->Force.X / M, Ball->Force.Y / M, Ball->Force.Z / M);
        }
    }

private:
    std::vector<size_t> FSlots; ///< array index of each gathered ball
    std::vector<double> FX, FY, FZ, FMass, FKind, FGMass;
    std::vector<double> FForceX, FForceY, FForceZ;
};

/// One pass shared by the caller and the worker: both claim chunks of balls until none is left.
struct TForceJob
{
    TForceFrame Frame{};
    TForceKernelFn Kernel = nullptr;
    size_t Total = 0;
    std::atomic<size_t> Next{0};
    std::fenv_t Environment{}; ///< the caller's rounding and denormal modes, for the worker

    void Work()
    {
        for (;;)
        {
            const size_t Begin = Next.fetch_add(ChunkBalls, std::memory_order_relaxed);
            if (Begin >= Total)
                return;
            Kernel(Frame, Begin, std::min(Begin + ChunkBalls, Total));
        }
    }
};

size_t UsableCpus()
{
#ifdef __linux__
    cpu_set_t Set;
    if (sched_getaffinity(0, sizeof(Set), &Set) == 0)
        return static_cast<size_t>(CPU_COUNT(&Set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

/// The second thread of the force pass. It lives from its first use to the end of the program
/// and sleeps between passes. A thread started per pass, or one free to wander between cores,
/// wakes too late to be worth having, so it is pinned to a core other than the caller's.
class TForceWorker
{
public:
    TForceWorker()
    {
        try
        {
            FThread = std::thread([this] { Loop(); });
        }
        catch (const std::system_error&)
        {
            return; // no thread to be had: the passes run on the caller alone
        }
        PinAwayFromCaller();
    }

    ~TForceWorker()
    {
        if (!FThread.joinable())
            return;
        FStop.store(true, std::memory_order_relaxed);
        Publish(FPosted, FPosted.load(std::memory_order_relaxed) + 1);
        FThread.join();
    }

    TForceWorker(const TForceWorker&) = delete;
    TForceWorker& operator=(const TForceWorker&) = delete;

    bool Running() const { return FThread.joinable(); }

    /// Runs the kernel over all Total balls of Frame on the caller and, once it is awake, the
    /// worker. Returns when the frame's buffers are free again.
    void Share(const TForceFrame& Frame, TForceKernelFn Kernel, size_t Total)
    {
        FJob.Frame = Frame;
        FJob.Kernel = Kernel;
        FJob.Total = Total;
        FJob.Next.store(0, std::memory_order_relaxed);
        std::fegetenv(&FJob.Environment);
        const uint64_t Ticket = FPosted.load(std::memory_order_relaxed) + 1;
        Publish(FPosted, Ticket);
        FJob.Work();
        // A worker that has not woken by now would only make the caller wait: close the pass to
        // it. Otherwise it has joined and is finishing its last chunk.
        uint64_t Open = Ticket - 1;
        if (FJoined.compare_exchange_strong(Open, Ticket, std::memory_order_acq_rel))
            return;
        Await(FFinished, Ticket);
    }

private:
    void Loop()
    {
        for (uint64_t Ticket = 1;; ++Ticket)
        {
            Await(FPosted, Ticket);
            if (FStop.load(std::memory_order_relaxed))
                return;
            uint64_t Open = Ticket - 1;
            if (!FJoined.compare_exchange_strong(Open, Ticket, std::memory_order_acq_rel))
                continue; // the caller finished this pass alone
            std::fesetenv(&FJob.Environment);
            FJob.Work();
            Publish(FFinished, Ticket);
        }
    }

    void Publish(std::atomic<uint64_t>& Counter, uint64_t Value)
    {
        {
            // Under the lock, so a thread that is about to block cannot miss the change.
            std::lock_guard<std::mutex> Lock(FMutex);
            Counter.store(Value, std::memory_order_release);
        }
        FChanged.notify_all();
    }

    void Await(const std::atomic<uint64_t>& Counter, uint64_t Value)
    {
        const auto Deadline = std::chrono::steady_clock::now() + SpinTime;
        while (Counter.load(std::memory_order_acquire) < Value)
        {
            if (std::chrono::steady_clock::now() > Deadline)
            {
                std::unique_lock<std::mutex> Lock(FMutex);
                FChanged.wait(Lock,
                              [&] { return Counter.load(std::memory_order_acquire) >= Value; });
                return;
            }
            CpuRelax();
        }
    }

    void PinAwayFromCaller()
    {
#ifdef __linux__
        cpu_set_t Allowed;
        if (sched_getaffinity(0, sizeof(Allowed), &Allowed) != 0 || CPU_COUNT(&Allowed) < 2)
            return;
        const int Caller = sched_getcpu();
        for (int Cpu = 0; Cpu < CPU_SETSIZE; ++Cpu)
            if (CPU_ISSET(Cpu, &Allowed) && Cpu != Caller)
            {
                cpu_set_t One;
                CPU_ZERO(&One);
                CPU_SET(Cpu, &One);
                // Best effort: an unpinned worker still gives the right results.
                pthread_setaffinity_np(FThread.native_handle(), sizeof(One), &One);
                return;
            }
#endif
    }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::atomic<uint64_t> FPosted{0};   ///< passes offered to the worker (and one more to stop it)
    std::atomic<uint64_t> FJoined{0};   ///< the last pass the worker joined or the caller closed
    std::atomic<uint64_t> FFinished{0}; ///< the last pass the worker finished
    std::atomic<bool> FStop{false};     ///< set before the last step of FPosted
    TForceJob FJob;
    std::thread FThread;
};

/// The worker, started on first use and joined when the program ends; null without a thread.
TForceWorker* SharedWorker()
{
    static TForceWorker Worker;
    return Worker.Running() ? &Worker : nullptr;
}

TForceKernelFn KernelFunction(TForceKernel Kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    if (Kernel == TForceKernel::Avx2)
        return SumForcesAvx2;
    if (Kernel == TForceKernel::Avx512)
        return SumForcesAvx512;
#endif
    assert(Kernel == TForceKernel::Portable && "no such kernel on this processor");
    return SumForcesPortable;
}
} // namespace

bool ForceKernelSupported(TForceKernel Kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    if (Kernel == TForceKernel::Avx2)
        return __builtin_cpu_supports("avx2");
    if (Kernel == TForceKernel::Avx512)
        return __builtin_cpu_supports("avx512f");
#endif
    return Kernel == TForceKernel::Portable;
}

TForceKernel DefaultForceKernel()
{
    // Square root and division limit this loop. On the Zen 5 we measured, the divider takes
    // eight lanes as fast as four, which makes AVX-512 twice as fast as AVX2; processors that
    // split the wide division in two come out about even, so the wider kernel goes first.
    for (TForceKernel Kernel : {TForceKernel::Avx512, TForceKernel::Avx2})
        if (ForceKernelSupported(Kernel))
            return Kernel;
    return TForceKernel::Portable;
}

void ComputeForcesWith(TBallArray& Balls, double G, TForceKernel Kernel, TForceThreads Threads)
{
    assert(ForceKernelSupported(Kernel) && "the processor cannot run this kernel");
    static TForceBuffers Buffers;
    if (!Buffers.Gather(Balls, G))
    {
        ComputeForcesLiteral(Balls, G);
        return;
    }
    const TForceFrame Frame = Buffers.Frame();
    const TForceKernelFn Function = KernelFunction(Kernel);
    static const size_t Cpus = UsableCpus();
    const bool Share =
        Threads == TForceThreads::Two ||
        (Threads == TForceThreads::Auto && Cpus >= 2 && Frame.Count >= MinBallsForWorker);
    TForceWorker* Worker = Share ? SharedWorker() : nullptr;
    if (Worker)
        Worker->Share(Frame, Function, Buffers.PaddedCount());
    else
        Function(Frame, 0, Buffers.PaddedCount());
    Buffers.Scatter(Balls);
}
