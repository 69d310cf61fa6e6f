/*
 * Turns a worm's gene bytes into a drawing. Each byte picks the heading of one unit step, the
 * walk's points are scaled into the area inside the margin, and the result is painted as a framed
 * background, an optional polyline and circles. TGene owns the byte block. TWorm holds one TGene,
 * a pointer to a caller's generator that every gene redraw consumes one draw per gene from, and
 * settings that only Draw reads.
 */
#include "worms/Worms.h"

#include "platform/Checked.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

TGene::TGene(const TWorm* Source)
{
    if (!Source)
        return;
    const TGene& Other = Source->Gene();
    // The fresh block takes Other's length before the bytes are copied, so the two genes share no
    // storage afterwards.
    SetLength(Other.Length());
    std::copy_n(Other.FData.get(), FLength, FData.get());
}

void TGene::SetLength(int32_t NewLength)
{
    assert(NewLength >= 0 && "a gene length is a count");
    if (NewLength == FLength)
        return;
    FData.reset();
    FLength = NewLength;
    if (FLength > 0)
        FData = std::make_unique<uint8_t[]>(static_cast<size_t>(FLength));
}

uint8_t TGene::GetByte(int32_t Index) const
{
    assert(Index >= 0 && Index < FLength && "gene index out of range");
    return FData[static_cast<size_t>(Index)];
}

void TGene::SetByte(int32_t Index, uint8_t Value)
{
    assert(Index >= 0 && Index < FLength && "gene index out of range");
    FData[static_cast<size_t>(Index)] = Value;
}

TWorm::TWorm(TRandom& Random) : FRandom(&Random)
{
    // The genes are drawn twice on purpose: the number of draws is part of the random sequence
    // that a fixed seed reproduces.
    SetGeneLength(120);
    SetMargin(10);
    SetBackColor(0xFFFFFF);
    SetFrameColor(0x808080);
    SetLineColor(0);
    SetShowLine(true);
    SetCircleSize(2);
    RandomizeGenes();
}

void TWorm::SetGeneLength(int32_t Count)
{
    FGene.SetLength(Count);
    // This runs even when SetLength kept the old block, so a repeated length still consumes Count
    // draws and replaces every gene.
    RandomizeGenes();
}

void TWorm::SetMargin(uint8_t Value)
{
    FMargin = Value;
}

void TWorm::SetBackColor(TColor Value)
{
    FBackColor = Value;
}

void TWorm::SetFrameColor(TColor Value)
{
    FFrameColor = Value;
}

void TWorm::SetLineColor(TColor Value)
{
    FLineColor = Value;
}

void TWorm::SetShowLine(bool Value)
{
    FShowLine = Value;
}

void TWorm::SetCircleSize(int32_t Value)
{
    FCircleSize = Value;
}

void TWorm::SetLineWidth(int32_t Value)
{
    FLineWidth = Value;
}

void TWorm::RandomizeGenes()
{
    for (int32_t I = 0; I < GeneLength(); ++I)
        FGene.SetByte(I, static_cast<uint8_t>(FRandom->Random(256)));
}

namespace
{
struct TWormPoint
{
    double X = 0;
    double Y = 0;
};

int32_t CheckedSub(int32_t A, int32_t B)
{
    int32_t Result;
    if (__builtin_sub_overflow(A, B, &Result))
        throw EOverflowError();
    return Result;
}
} // namespace

void TWorm::Draw(ICanvas& Canvas)
{
    const int32_t N = GeneLength();
    std::vector<TWormPoint> P(static_cast<size_t>(N) + 1);

    // Every gene is an absolute heading and every step has length 1; y grows downwards.
    double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    for (int32_t I = 0; I < N; ++I)
    {
        // A byte is in 256ths of a turn. 64 gives pi/2, so sin 1 and cos 0, which is a step right;
        // 0 is a step down because y takes the cosine.
        const double Theta = FGene.GetByte(I) * 2 * std::numbers::pi / 256;
        const double X = P[I].X + std::sin(Theta);
        const double Y = P[I].Y + std::cos(Theta);
        // The extremes start at 0, so the origin P[0] always lies inside the box, even when the
        // walk only leaves it in one direction.
        MaxX = std::max(MaxX, X);
        MinX = std::min(MinX, X);
        MaxY = std::max(MaxY, Y);
        MinY = std::min(MinY, Y);
        P[I + 1] = TWormPoint{X, Y};
    }

    // One scale for both axes, each stretched to its own extent; a span below 1 (a straight or
    // empty walk) counts as 1 so the division stays finite.
    const double S = std::max({MaxX - MinX, MaxY - MinY, 1.0});
    const int32_t ExtentX = CheckedSub(Width, 2 * FMargin);
    const int32_t ExtentY = CheckedSub(Height, 2 * FMargin);
    for (TWormPoint& Point : P)
    {
        // Example: genes 64, 64, 0 in 640 × 480 with margin 35 give S 2, ExtentX 570 and ExtentY
        // 410, so the last point (2, 1) maps to (605, 240).
        Point.X = (Point.X - MinX) / S * ExtentX + FMargin;
        Point.Y = (Point.Y - MinY) / S * ExtentY + FMargin;
    }

    Canvas.SetBrushColor(FBackColor);
    Canvas.SetPenColor(FFrameColor);
    Canvas.SetPenWidth(4);
    Canvas.Rectangle(1, 1, Width, Height);

    Canvas.SetPenColor(FLineColor);
    Canvas.SetPenWidth(FLineWidth);
    Canvas.SetBrushColor(0x000080);

    if (FShowLine)
    {
        Canvas.MoveTo(RoundToInt(P[0].X), RoundToInt(P[0].Y));
        for (int32_t I = 1; I <= N; ++I)
            Canvas.LineTo(RoundToInt(P[I].X), RoundToInt(P[I].Y));
    }

    // The ends get no circle; the inner ones grow towards just under CircleSize / 2.
    for (int32_t I = 1; I < N; ++I)
    {
        // The radius grows linearly with the point index: CircleSize 25 and N 3 give 25/6 ≈ 4 at
        // point 1 and 50/6 ≈ 8 at point 2.
        const int32_t R =
            RoundToInt(static_cast<double>(CheckedMul(FCircleSize, I)) / CheckedMul(2, N));
        const int32_t CX = RoundToInt(P[I].X);
        const int32_t CY = RoundToInt(P[I].Y);
        Canvas.Ellipse(CheckedSub(CX, R), CheckedSub(CY, R), CheckedAdd(CX, R), CheckedAdd(CY, R));
    }
}
