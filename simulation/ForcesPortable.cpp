// The kernel for any processor: one ball per lane, in the baseline instruction set.

#include "simulation/ForcesKernel.h"

#include <cmath>

namespace
{
struct TScalarLanes
{
    using TVec = double;
    static constexpr size_t Width = 1;

    static TVec Load(const double* P) { return *P; }
    static void Store(double* P, TVec V) { *P = V; }
    static TVec Splat(double X) { return X; }
    static TVec Add(TVec A, TVec B) { return A + B; }
    static TVec Sub(TVec A, TVec B) { return A - B; }
    static TVec Mul(TVec A, TVec B) { return A * B; }
    static TVec Div(TVec A, TVec B) { return A / B; }
    static TVec Sqrt(TVec A) { return std::sqrt(A); }
    static TVec AtLeastOne(TVec R) { return R < 1 ? 0.01 : R; }
    static TVec Signed(TVec K, TVec KindI, TVec KindJ)
    {
        // Kinds 3 and 9 differ by 6 and get -K, so they attract. Kinds 1 and 9 differ by 8 and get
        // K, so they repel.
        return std::abs(KindI - KindJ) < 7 ? -K : K;
    }
};
} // namespace

void SumForcesPortable(const TForceFrame& Frame, size_t Begin, size_t End)
{
    SumForcesOver<TScalarLanes>(Frame, Begin, End);
}
