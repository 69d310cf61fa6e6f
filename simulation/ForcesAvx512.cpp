// Compiled with -mavx512f. The instruction set includes fused multiply-add, but the kernel never
// asks for it and -ffp-contract=off keeps the compiler from forming it.

#include "simulation/ForcesKernel.h"

#include <immintrin.h>

namespace
{
struct TAvx512Lanes
{
    using TVec = __m512d;
    static constexpr size_t Width = 8;

    static TVec Load(const double* P) { return _mm512_loadu_pd(P); }
    static void Store(double* P, TVec V) { _mm512_storeu_pd(P, V); }
    static TVec Splat(double X) { return _mm512_set1_pd(X); }
    static TVec Add(TVec A, TVec B) { return _mm512_add_pd(A, B); }
    static TVec Sub(TVec A, TVec B) { return _mm512_sub_pd(A, B); }
    static TVec Mul(TVec A, TVec B) { return _mm512_mul_pd(A, B); }
    static TVec Div(TVec A, TVec B) { return _mm512_div_pd(A, B); }
    // The masked form with every lane set is the plain instruction; the unmasked intrinsic trips
    // a false uninitialised-value warning in this compiler's header.
    static TVec Sqrt(TVec A) { return _mm512_mask_sqrt_pd(A, 0xFF, A); }

    static TVec AtLeastOne(TVec R)
    {
        const __mmask8 Below = _mm512_cmp_pd_mask(R, _mm512_set1_pd(1.0), _CMP_LT_OQ);
        return _mm512_mask_mov_pd(R, Below, _mm512_set1_pd(0.01));
    }

    static TVec Signed(TVec K, TVec KindI, TVec KindJ)
    {
        const TVec Apart = _mm512_abs_pd(_mm512_sub_pd(KindI, KindJ));
        const __mmask8 Attract = _mm512_cmp_pd_mask(Apart, _mm512_set1_pd(7.0), _CMP_LT_OQ);
        // Plain AVX-512F has no floating-point xor; the integer one flips the same bit.
        const __m512i Bits = _mm512_castpd_si512(K);
        const __m512i SignBit = _mm512_castpd_si512(_mm512_set1_pd(-0.0));
        return _mm512_castsi512_pd(_mm512_mask_xor_epi64(Bits, Attract, Bits, SignBit));
    }
};
} // namespace

void SumForcesAvx512(const TForceFrame& Frame, size_t Begin, size_t End)
{
    SumForcesOver<TAvx512Lanes>(Frame, Begin, End);
}
