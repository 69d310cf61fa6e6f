#pragma once

#include "platform/Canvas.h"

#include <QPainter>
#include <QPen>
#include <QPoint>

/// The canvas on a QPainter, without antialiasing, so every painted pixel is exactly the pen or
/// the brush colour. With a one-pixel pen, rectangles and circles cover exactly the pixels of
/// [X1, X2) × [Y1, Y2); flat ellipses follow Qt's rasteriser, which can overrun their ends by a
/// few pixels. A wider pen stays inside the rectangle too, so an outline of width W is the outer W
/// pixels of the shape. Pen width 0 is Qt's cosmetic pen, one pixel wide. The painter's state is
/// saved on construction and restored on destruction.
class TPainterCanvas : public ICanvas
{
public:
    /// Drawing is confined to ClipRect. A fresh canvas has a black pen one pixel wide and a white
    /// brush.
    TPainterCanvas(QPainter& Painter, const TRect& ClipRect);
    ~TPainterCanvas() override;
    TPainterCanvas(const TPainterCanvas&) = delete;
    TPainterCanvas& operator=(const TPainterCanvas&) = delete;

    TRect GetClipRect() const override;
    void SetPenWidth(int32_t Width) override;
    void SetPenColor(TColor Color) override;
    void SetBrushColor(TColor Color) override;
    void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) override;
    void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) override;
    void MoveTo(int32_t X, int32_t Y) override;
    void LineTo(int32_t X, int32_t Y) override;

private:
    QPainter& FPainter;
    TRect FClipRect;
    QPen FPen;
    QPoint FPenPos;
};

/// 0x00BBGGRR as a Qt colour.
QColor ToQColor(TColor Color);
