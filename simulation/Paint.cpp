/*
 * Draws balls onto a canvas with fill and outline colours taken from the palette and darkened by
 * depth, and orders a population from far to near. DrawBall finds the screen rectangle, either
 * through BallScreenRect at scale 1 or by rounding scaled box coordinates itself. It skips balls
 * outside the clip rectangle, then sets pen width and both colours before drawing the ellipse.
 * SortBallsByDepth permutes the array itself through IndexQuickSort. PaintBalls only reads the
 * array, in its current order.
 */
#include "simulation/Paint.h"

#include "platform/Checked.h"
#include "simulation/IndexQuickSort.h"

#include <algorithm>
#include <cassert>
#include <utility>

const TColor BallColors[12] = {0x008000FF, 0x00FF8080, 0x00FFFFFF, 0x00555555,
                               0x0000FFFF, 0x00FF00FF, 0x00FF0000, 0x0000FF00,
                               0x000000FF, 0x00FFFFFF, 0x00008000, 0x00000080};

TColor ShadeColor(TColor Color, double Z, double Reference)
{
    assert((Color >> 24) == 0 && "system colours have no channels to shade");
    // With Reference 510 and Z 255, C is (510 - 212.5) / 510 ≈ 0.583, so a 0xFF channel becomes
    // RoundToInt(148.75) = 149; Z below 0 or beyond 1.2 × Reference is clamped below.
    double C = (Reference - Z / 1.2) / Reference;
    // A ball whose depth has run away to NaN is drawn black rather than failing every repaint.
    if (!(C >= 0))
        C = 0;
    else if (C > 1)
        C = 1;
    const auto Channel = [&](int Shift) {
        // C is at most 1, so a scaled channel stays within 0..255 and never spills into the next
        // byte.
        return static_cast<TColor>(RoundToInt(((Color >> Shift) & 0xFF) * C)) << Shift;
    };
    return Channel(0) | Channel(8) | Channel(16);
}

namespace
{
TColor PaletteColor(int32_t Index)
{
    assert(Index >= 0 && Index < 12 && "kinds and outline indexes are 0..9");
    return BallColors[Index];
}
} // namespace

namespace
{
/// The ball's rectangle at Scale, rounded half to even; false when it cannot be held.
bool ScaledScreenRect(const TBall& Ball, double Scale, TRect& Rect)
{
    const double X = Ball.Position.X, Y = Ball.Position.Y, R = Ball.Radius;
    TRect Result;
    if (!TryRoundToInt((X - R) * Scale, Result.Left) ||
        !TryRoundToInt((Y - R) * Scale, Result.Top) ||
        !TryRoundToInt((X + R) * Scale, Result.Right) ||
        !TryRoundToInt((Y + R) * Scale, Result.Bottom))
        return false;
    Rect = Result;
    return true;
}
} // namespace

void DrawBall(const TBall& Ball, ICanvas& Canvas, double Scale)
{
    assert(Scale > 0 && "an enlargement is positive");
    TRect Rect;
    // Scaling before rounding puts the edges on the canvas's own pixels instead of enlarging a
    // rectangle already rounded in box units.
    const bool Held = Scale == 1 ? BallScreenRect(Ball, Rect) : ScaledScreenRect(Ball, Scale, Rect);
    if (!Held || !RectsIntersect(Rect, Canvas.GetClipRect()))
        return;
    // The outline is one pixel of the box, however large the box is shown.
    Canvas.SetPenWidth(Scale == 1 ? 1 : std::max(1, RoundToInt(Scale)));
    Canvas.SetPenColor(ShadeColor(PaletteColor(Ball.OutlineIndex), Ball.Position.Z, ArenaDepth));
    Canvas.SetBrushColor(ShadeColor(PaletteColor(Ball.Kind), Ball.Position.Z, ArenaDepth));
    Canvas.Ellipse(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
}

void SortBallsByDepth(TBallArray& Balls, int32_t Count)
{
    assert(Count >= 0 && static_cast<size_t>(Count) <= Balls.size() && "Count is the population");
    // IndexQuickSort asserts a non-empty range, so an empty population must return before Count -
    // 1 becomes -1.
    if (Count == 0)
        return;
    IndexQuickSort(
        0, Count - 1,
        [&Balls](int32_t I, int32_t J) {
            const double ZI = Balls[I]->Position.Z;
            const double ZJ = Balls[J]->Position.Z;
            // Answering 1 when ZI < ZJ puts the larger Z first, giving far-to-near order; a NaN
            // depth compares neither way and counts as equal.
            return ZI < ZJ ? 1 : ZI > ZJ ? -1 : 0;
        },
        [&Balls](int32_t I, int32_t J) { std::swap(Balls[I], Balls[J]); });
}

void PaintBalls(const TBallArray& Balls, ICanvas& Canvas, double Scale)
{
    for (const auto& Ball : Balls)
    {
        assert(Ball && "a population has no empty slots");
        DrawBall(*Ball, Canvas, Scale);
    }
}
