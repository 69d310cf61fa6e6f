#pragma once

#include "simulation/Balls.h"

/// The instruction sets the fast force pass has kernels for.
enum class TForceKernel
{
    Portable,
    Avx2,
    Avx512,
};

/// How the fast force pass shares its work: Auto offers it to the worker thread on the second
/// core when there is one and the population is large enough to pay for waking it; Two always
/// offers it, even on one core.
enum class TForceThreads
{
    Auto,
    One,
    Two,
};

/// True when this processor can run Kernel.
bool ForceKernelSupported(TForceKernel Kernel);

/// The kernel ComputeForces uses on this processor.
TForceKernel DefaultForceKernel();

/// ComputeForces with the kernel and threading chosen by the caller, so that every variant can
/// be compared with the literal pass. Kernel must be supported. Call from one thread at a time.
void ComputeForcesWith(TBallArray& Balls, double G, TForceKernel Kernel, TForceThreads Threads);
