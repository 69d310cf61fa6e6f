// Compiled with -mavx2 and nothing more: fused multiply-add would change the results.

#include "simulation/ForcesKernel.h"

#include <immintrin.h>

namespace
{
// Supplies the four-lane double operations that SumForcesOver is built on; each one mirrors a
// scalar step of PairForce, with multiply and add kept separate.
struct TAvx2Lanes
{
    using TVec = __m256d;
    static constexpr size_t Width = 4;

    static TVec Load(const double* P) { return _mm256_loadu_pd(P); }
    static void Store(double* P, TVec V) { _mm256_storeu_pd(P, V); }
    static TVec Splat(double X) { return _mm256_set1_pd(X); }
    static TVec Add(TVec A, TVec B) { return _mm256_add_pd(A, B); }
    static TVec Sub(TVec A, TVec B) { return _mm256_sub_pd(A, B); }
    static TVec Mul(TVec A, TVec B) { return _mm256_mul_pd(A, B); }
    static TVec Div(TVec A, TVec B) { return _mm256_div_pd(A, B); }
    static TVec Sqrt(TVec A) { return _mm256_sqrt_pd(A); }

    // An ordered less-than compare picks the lanes below 1 and replaces them with 0.01, as the
    // scalar PairForce does.
    static TVec AtLeastOne(TVec R)
    {
        const TVec Below = _mm256_cmp_pd(R, _mm256_set1_pd(1.0), _CMP_LT_OQ);
        return _mm256_blendv_pd(R, _mm256_set1_pd(0.01), Below);
    }

    // Clearing the sign bit of KindI - KindJ gives the absolute difference; where it is below 7,
    // an xor with -0.0 flips K to negative, matching the scalar attract branch.
    static TVec Signed(TVec K, TVec KindI, TVec KindJ)
    {
        const TVec SignBit = _mm256_set1_pd(-0.0);
        const TVec Apart = _mm256_andnot_pd(SignBit, _mm256_sub_pd(KindI, KindJ));
        const TVec Attract = _mm256_cmp_pd(Apart, _mm256_set1_pd(7.0), _CMP_LT_OQ);
        return _mm256_xor_pd(K, _mm256_and_pd(Attract, SignBit));
    }
};
} // namespace

void SumForcesAvx2(const TForceFrame& Frame, size_t Begin, size_t End)
{
    SumForcesOver<TAvx2Lanes>(Frame, Begin, End);
}
