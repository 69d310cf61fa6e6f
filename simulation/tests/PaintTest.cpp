/*
 * Tests depth shading, the drawing of single balls, depth sorting and painting against a
 * TRecordingCanvas, which records each call for later comparison. ShadeColor is checked on its own
 * with channel-by-channel numbers. DrawBall is checked for its rounded rectangle, its colours, its
 * pen width and its clipping. SortBallsByDepth and PaintBalls are checked together to show that
 * painting draws in array order and that the sort alone sets that order.
 */
#include "simulation/Paint.h"

#include "platform/Random.h"
#include "testing/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace
{
// Kind and OutlineIndex default to values that the tests not about colour leave alone.
std::unique_ptr<TBall> MakeBall(double X, double Y, double Z, int32_t Radius, int32_t Kind = 2,
                                int32_t OutlineIndex = 9)
{
    TVector3D Position, Velocity;
    SetVector(Position, X, Y, Z);
    return std::make_unique<TBall>(Position, Velocity, Kind, OutlineIndex, Radius);
}

using TKind = TCanvasCall::TKind;
} // namespace

// The expected values fit a strength that falls in a straight line with depth. Z 255 keeps 7/12 of
// each channel, Z 510 keeps 1/6, Z 600 keeps 5 out of 255, and Z 612 or deeper keeps nothing.
// Depths in front of zero clamp to the full colour, and NaN comes out black.
TEST(ShadeColor, DarkensWithDepthAndClampsAtBothEnds)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    struct TCase
    {
        TColor Color;
        double Z;
        TColor Expected;
    };
    const TCase Cases[] = {
        {0xFFFFFF, 0, 0xFFFFFF},       {0xFFFFFF, 255, 0x959595}, // 255 × 0.5833… = 148.75
        {0xFFFFFF, 510, 0x2A2A2A},                                // 42.5 rounds half to even
        {0xFFFFFF, -1, 0xFFFFFF}, // nearer than the front wall: clamped to full colour
        {0xFFFFFF, -Inf, 0xFFFFFF},    {0xFFFFFF, 600, 0x050505}, {0xFFFFFF, 612, 0x000000},
        {0xFFFFFF, 5000, 0x000000},    {0xFFFFFF, Inf, 0x000000}, {0xFFFFFF, NaN, 0x000000},
        {0x008000FF, 255, 0x004B0095}, // channels shaded separately: 128 → 74.67, 255 → 148.75
        {0x00000080, 510, 0x00000015}, // red sits in the lowest byte: 128 / 6 = 21.33
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ShadeColor(Case.Color, Case.Z, ArenaDepth), Case.Expected)
            << std::hex << Case.Color << " at Z " << Case.Z;
}

// The pen width is set to 7 first, yet the recorded call carries 1, so DrawBall sets the pen for
// itself. Y 50 ± 3 gives 47 and 53 exactly, and only X meets halves.
TEST(DrawBall, DrawsTheCircleShadedByDepth)
{
    TRecordingCanvas Canvas;
    Canvas.SetPenWidth(7);
    const auto Ball = MakeBall(100.5, 50, 255, 3, 8, 1);
    DrawBall(*Ball, Canvas);
    // 97.5 and 103.5 round half to even; outline 0xFF8080 and fill 0x0000FF at 7/12 strength.
    const TCanvasCall Expected{TKind::Ellipse, 98, 47, 104, 53, 1, 0x954B4B, 0x000095};
    EXPECT_EQ(Canvas.Calls, std::vector<TCanvasCall>{Expected});
}

// The clip rectangle is 640 × 480, and a ball covers X ± radius with its far edge left out. So a
// ball at X -5 with radius 5 spans -10..0 and touches the edge without covering a column. Huge or
// NaN coordinates must neither throw nor draw.
TEST(DrawBall, SkipsBallsWithNothingInsideTheClipRectangle)
{
    const double Huge = 1e12;
    struct TCase
    {
        double X, Y;
        int32_t Radius;
        bool Drawn;
    };
    const TCase Cases[] = {
        {320, 240, 0, false},  // radius 0: an empty rectangle
        {-5, 240, 5, false},   // touches the left edge from outside
        {-4, 240, 5, true},    // one column inside
        {320, 485, 5, false},  // touches the bottom edge from outside
        {645, 240, 5, false},  // touches the right edge from outside
        {644, 240, 5, true},   // one column inside
        {Huge, 240, 5, false}, // beyond 32-bit screen coordinates
        {320, -Huge, 5, false}, {std::numeric_limits<double>::quiet_NaN(), 240, 5, false},
    };
    for (const TCase& Case : Cases)
    {
        TRecordingCanvas Canvas(TRect{0, 0, 640, 480});
        EXPECT_NO_THROW(DrawBall(*MakeBall(Case.X, Case.Y, 100, Case.Radius), Canvas));
        EXPECT_EQ(Canvas.Calls.size(), Case.Drawn ? 1u : 0u) << Case.X << ", " << Case.Y;
    }
}

// Comparing the sets of pointers before and after shows the sort only permutes the array, losing
// and duplicating no ball. is_sorted with a greater-than test then checks that depth never
// increases along the array.
TEST(SortBallsByDepth, OrdersByNonIncreasingDepthAndKeepsEveryBall)
{
    TRandom Generator(77);
    for (int32_t Count : {1, 2, 3, 63, 2000})
        for (int32_t Depths : {1, 3, 510}) // all equal, many equal, mostly distinct
        {
            TBallArray Balls;
            for (int32_t I = 0; I < Count; ++I)
                Balls.push_back(MakeBall(0, 0, Generator.Random(Depths), 1));
            std::set<const TBall*> Before;
            for (const auto& Ball : Balls)
                Before.insert(Ball.get());

            SortBallsByDepth(Balls, Count);

            std::set<const TBall*> After;
            for (const auto& Ball : Balls)
                After.insert(Ball.get());
            EXPECT_EQ(After, Before);
            EXPECT_TRUE(std::is_sorted(
                Balls.begin(), Balls.end(),
                [](const auto& A, const auto& B) { return A->Position.Z > B->Position.Z; }))
                << Count << " balls over " << Depths << " depths";
        }
}

// Painting draws in the array's order and reorders nothing: the order is the tick's to make (a
// sorted array is drawn from the farthest to the nearest).
TEST(PaintBalls, DrawsInTheArraysOrderAndLeavesItAsItWas)
{
    // Each ball has radius 4, so the drawn left edges are X - 4: 96, 106 and 116. The ball at X
    // -50 is off screen and never drawn.
    TBallArray Balls;
    Balls.push_back(MakeBall(100, 100, 10, 4, 0));
    Balls.push_back(MakeBall(110, 100, 400, 4, 1));
    Balls.push_back(MakeBall(-50, 100, 500, 4, 2)); // off screen: not drawn
    Balls.push_back(MakeBall(120, 100, 200, 4, 3));
    const auto Depths = [&Balls] {
        std::vector<double> Result;
        for (const auto& Ball : Balls)
            Result.push_back(Ball->Position.Z);
        return Result;
    };
    const auto DrawnLeft = [](const TRecordingCanvas& Canvas) {
        std::vector<int32_t> Result;
        for (const TCanvasCall& Call : Canvas.CallsOf(TKind::Ellipse))
            Result.push_back(Call.X1);
        return Result;
    };

    TRecordingCanvas AsGiven;
    PaintBalls(Balls, AsGiven);
    EXPECT_EQ(DrawnLeft(AsGiven), (std::vector<int32_t>{96, 106, 116}));
    EXPECT_EQ(Depths(), (std::vector<double>{10, 400, 500, 200}));

    // After the sort the depths run 500, 400, 200, 10. The drawing order therefore becomes the
    // balls at 400, 200 and 10, that is 106, 116, 96, while the off-screen ball stays undrawn.
    SortBallsByDepth(Balls, static_cast<int32_t>(Balls.size()));
    TRecordingCanvas Sorted;
    PaintBalls(Balls, Sorted);
    EXPECT_EQ(DrawnLeft(Sorted), (std::vector<int32_t>{106, 116, 96}));
    EXPECT_EQ(Sorted.Calls.size(), 3u);
    EXPECT_EQ(Depths(), (std::vector<double>{500, 400, 200, 10}));
}

TEST(DrawBall, EnlargedBallsAreRoundedAtTheCanvasPixelsWithAnOutlineAsWideAsABoxPixel)
{
    const struct
    {
        double X, Y, Scale;
        int32_t Radius;
        TRect Expected;
        int32_t PenWidth;
    } Cases[] = {
        {100, 50, 1, 10, {90, 40, 110, 60}, 1},
        {100.4, 50, 3, 10, {271, 120, 331, 180}, 3},  // 90.4 × 3 = 271.2
        {100, 50.5, 4.5, 2, {441, 218, 459, 236}, 4}, // 48.5 × 4.5 = 218.25; 4.5 to even
        {10, 10, 1.5, 3, {10, 10, 20, 20}, 2},        // 10.5 is rounded half to even
        {10, 10, 0.5, 3, {4, 4, 6, 6}, 1},            // never thinner than one pixel
    };
    for (const auto& Case : Cases)
    {
        TRecordingCanvas Canvas(TRect{0, 0, 4000, 4000});
        DrawBall(*MakeBall(Case.X, Case.Y, 0, Case.Radius), Canvas, Case.Scale);
        ASSERT_EQ(Canvas.Calls.size(), 1u) << Case.Scale;
        const TCanvasCall& Call = Canvas.Calls[0];
        EXPECT_EQ((TRect{Call.X1, Call.Y1, Call.X2, Call.Y2}), Case.Expected) << Case.Scale;
        EXPECT_EQ(Call.PenWidth, Case.PenWidth) << Case.Scale;
    }
}
