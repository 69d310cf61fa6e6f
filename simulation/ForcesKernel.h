#pragma once

// Shared by the per-instruction-set units of the fast force pass. Those units are compiled with
// their own target flags, so this header must not pull in library code that the linker could
// merge across them: it uses plain pointers and sizes only.

#include <cstddef>

/// The balls that take part in the sums (those with mass), gathered into flat arrays in array
/// order. Every array holds Count entries plus padding up to a multiple of ForceBlockWidth;
/// padding balls sit at the origin without mass, so their lanes compute harmless finite values.
struct TForceFrame
{
    const double* X;
    const double* Y;
    const double* Z;
    const double* Mass;
    const double* Kind;
    const double* GMass; ///< G × Mass, the first product of every pair strength
    size_t Count;
    double* ForceX;
    double* ForceY;
    double* ForceZ;
};

/// The widest block of balls any kernel sums at once; frames are padded to a multiple of it.
constexpr size_t ForceBlockWidth = 8;

/// Sums the forces on the frame's balls Begin..End-1 (both multiples of ForceBlockWidth) over all
/// Count balls, each lane in the same operations and order as PairForce and the literal pass.
using TForceKernelFn = void (*)(const TForceFrame& Frame, size_t Begin, size_t End);

void SumForcesPortable(const TForceFrame& Frame, size_t Begin, size_t End);
void SumForcesAvx2(const TForceFrame& Frame, size_t Begin, size_t End);
void SumForcesAvx512(const TForceFrame& Frame, size_t Begin, size_t End);

/// The loop every kernel shares, written once over a lane type. TLanes supplies Width, the
/// vector type TVec and exact lane-wise Load, Store, Splat, Add, Sub, Mul, Div and Sqrt, plus
/// AtLeastOne (R below 1 becomes 0.01) and Signed (-K where the kinds attract, K where they
/// repel). Each lane is one ball I and ball J is broadcast, so every lane adds its terms in J
/// order. The lane of ball I also meets J == I, but that term is an exact zero (d is zero and
/// the strength finite), and adding a zero changes no bit of a sum that started at +0.
template <class TLanes>
inline void SumForcesOver(const TForceFrame& Frame, size_t Begin, size_t End)
{
    using TVec = typename TLanes::TVec;
    static_assert(ForceBlockWidth % TLanes::Width == 0, "blocks must tile the padded frame");
    for (size_t I = Begin; I < End; I += TLanes::Width)
    {
        const TVec XI = TLanes::Load(Frame.X + I);
        const TVec YI = TLanes::Load(Frame.Y + I);
        const TVec ZI = TLanes::Load(Frame.Z + I);
        const TVec GMI = TLanes::Load(Frame.GMass + I);
        const TVec KindI = TLanes::Load(Frame.Kind + I);
        // The sums start at +0 like the literal pass. Such a sum never becomes -0, which is why
        // leaving out terms that are exact zeros of either sign changes no bit.
        TVec FX = TLanes::Splat(0.0);
        TVec FY = FX;
        TVec FZ = FX;
        for (size_t J = 0; J < Frame.Count; ++J)
        {
            const TVec DX = TLanes::Sub(XI, TLanes::Splat(Frame.X[J]));
            const TVec DY = TLanes::Sub(YI, TLanes::Splat(Frame.Y[J]));
            const TVec DZ = TLanes::Sub(ZI, TLanes::Splat(Frame.Z[J]));
            const TVec K = TLanes::Mul(GMI, TLanes::Splat(Frame.Mass[J]));
            const TVec R2 = TLanes::Add(TLanes::Add(TLanes::Mul(DX, DX), TLanes::Mul(DY, DY)),
                                        TLanes::Mul(DZ, DZ));
            const TVec R = TLanes::AtLeastOne(TLanes::Sqrt(R2));
            const TVec S = TLanes::Signed(TLanes::Div(K, R), KindI, TLanes::Splat(Frame.Kind[J]));
            FX = TLanes::Add(FX, TLanes::Mul(S, DX));
            FY = TLanes::Add(FY, TLanes::Mul(S, DY));
            FZ = TLanes::Add(FZ, TLanes::Mul(S, DZ));
        }
        TLanes::Store(Frame.ForceX + I, FX);
        TLanes::Store(Frame.ForceY + I, FY);
        TLanes::Store(Frame.ForceZ + I, FZ);
    }
}
