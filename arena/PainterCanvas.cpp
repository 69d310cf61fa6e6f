#include "arena/PainterCanvas.h"

#include <cassert>

QColor ToQColor(TColor Color)
{
    assert((Color >> 24) == 0 && "system colours are resolved before they reach the canvas");
    return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

namespace
{
/// Qt's outlined shapes reach one pixel beyond the right and bottom of their QRect, so the rect
/// that covers [X1, X2) × [Y1, Y2) is one pixel smaller than it.
QRect OutlinedRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
    return QRect(QPoint(X1, Y1), QPoint(X2 - 2, Y2 - 2));
}
} // namespace

TPainterCanvas::TPainterCanvas(QPainter& Painter, const TRect& ClipRect)
    : FPainter(Painter), FClipRect(ClipRect), FPen(QColor(0, 0, 0), 1)
{
    FPainter.save();
    FPainter.setPen(FPen);
    FPainter.setBrush(QColor(255, 255, 255));
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    FPainter.setClipRect(QRect(QPoint(ClipRect.Left, ClipRect.Top),
                               QPoint(ClipRect.Right - 1, ClipRect.Bottom - 1)));
}

TPainterCanvas::~TPainterCanvas()
{
    FPainter.restore();
}

TRect TPainterCanvas::GetClipRect() const
{
    return FClipRect;
}

void TPainterCanvas::SetPenWidth(int32_t Width)
{
    assert(Width >= 0 && "a pen has no negative width");
    FPen.setWidth(Width);
    FPainter.setPen(FPen);
}

void TPainterCanvas::SetPenColor(TColor Color)
{
    FPen.setColor(ToQColor(Color));
    FPainter.setPen(FPen);
}

void TPainterCanvas::SetBrushColor(TColor Color)
{
    FPainter.setBrush(ToQColor(Color));
}

void TPainterCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
    if (X2 <= X1 || Y2 <= Y1)
        return;
    const int32_t Width = FPen.width();
    if (Width <= 1)
    {
        FPainter.drawEllipse(OutlinedRect(X1, Y1, X2, Y2));
        return;
    }
    // A wide pen is stroked centred on the path: the path runs half a pen inside the rectangle.
    const double Half = Width / 2.0;
    if (X2 - X1 <= Width || Y2 - Y1 <= Width)
    {
        // All outline: a disc in the pen's colour.
        FPainter.save();
        FPainter.setPen(Qt::NoPen);
        FPainter.setBrush(FPen.color());
        // Qt's rasteriser leaves out ellipses this small; they are their square.
        if (X2 - X1 <= 2 || Y2 - Y1 <= 2)
            FPainter.drawRect(QRect(X1, Y1, X2 - X1, Y2 - Y1));
        else
            FPainter.drawEllipse(QRectF(X1, Y1, X2 - X1, Y2 - Y1));
        FPainter.restore();
        return;
    }
    FPainter.drawEllipse(QRectF(X1 + Half, Y1 + Half, X2 - X1 - Width, Y2 - Y1 - Width));
}

void TPainterCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
    if (X2 <= X1 || Y2 <= Y1)
        return;
    FPainter.drawRect(OutlinedRect(X1, Y1, X2, Y2));
}

void TPainterCanvas::MoveTo(int32_t X, int32_t Y)
{
    FPenPos = QPoint(X, Y);
}

void TPainterCanvas::LineTo(int32_t X, int32_t Y)
{
    const QPoint Target(X, Y);
    FPainter.drawLine(FPenPos, Target);
    FPenPos = Target;
}
