#pragma once

#include "platform/Canvas.h"

#include <cstdint>
#include <vector>

/// One drawing call seen by TRecordingCanvas, with the pen and brush in force when it was made.
/// Ellipse and Rectangle keep their corners; MoveTo keeps its point in both corners; LineTo keeps
/// the segment, from the current point (X1, Y1) to its target (X2, Y2).
struct TCanvasCall
{
    enum class TKind
    {
        Ellipse,
        Rectangle,
        MoveTo,
        LineTo
    };

    TKind Kind = TKind::Ellipse;
    int32_t X1 = 0;
    int32_t Y1 = 0;
    int32_t X2 = 0;
    int32_t Y2 = 0;
    int32_t PenWidth = 0;
    TColor PenColor = 0;
    TColor BrushColor = 0;

    friend bool operator==(const TCanvasCall&, const TCanvasCall&) = default;
};

/// A canvas for tests: draws nothing and records every drawing call in order.
class TRecordingCanvas : public ICanvas
{
public:
    explicit TRecordingCanvas(const TRect& ClipRect = TRect{0, 0, 640, 480}) : FClipRect(ClipRect)
    {
    }

    std::vector<TCanvasCall> Calls;

    /// The calls of one kind, in order.
    std::vector<TCanvasCall> CallsOf(TCanvasCall::TKind Kind) const
    {
        std::vector<TCanvasCall> Result;
        for (const TCanvasCall& Call : Calls)
            if (Call.Kind == Kind)
                Result.push_back(Call);
        return Result;
    }

    TRect GetClipRect() const override { return FClipRect; }
    void SetPenWidth(int32_t Width) override { FPenWidth = Width; }
    void SetPenColor(TColor Color) override { FPenColor = Color; }
    void SetBrushColor(TColor Color) override { FBrushColor = Color; }
    void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) override
    {
        Record(TCanvasCall::TKind::Ellipse, X1, Y1, X2, Y2);
    }
    void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) override
    {
        Record(TCanvasCall::TKind::Rectangle, X1, Y1, X2, Y2);
    }
    void MoveTo(int32_t X, int32_t Y) override
    {
        Record(TCanvasCall::TKind::MoveTo, X, Y, X, Y);
        FPenX = X;
        FPenY = Y;
    }
    void LineTo(int32_t X, int32_t Y) override
    {
        Record(TCanvasCall::TKind::LineTo, FPenX, FPenY, X, Y);
        FPenX = X;
        FPenY = Y;
    }

private:
    void Record(TCanvasCall::TKind Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
    {
        Calls.push_back(TCanvasCall{Kind, X1, Y1, X2, Y2, FPenWidth, FPenColor, FBrushColor});
    }

    TRect FClipRect;
    // A fresh canvas draws with a black pen one pixel wide and a white brush.
    int32_t FPenWidth = 1;
    TColor FPenColor = 0;
    TColor FBrushColor = 0xFFFFFF;
    int32_t FPenX = 0;
    int32_t FPenY = 0;
};
