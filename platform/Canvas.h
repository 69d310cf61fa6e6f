#pragma once

#include "platform/Rect.h"

#include <cstdint>

/// A colour as 0x00BBGGRR: red in the lowest byte.
using TColor = uint32_t;

/// What the Qt-free code needs of a drawing surface. Shapes are not antialiased: every painted
/// pixel is exactly the pen or the brush colour.
class ICanvas
{
public:
    virtual ~ICanvas() = default;

    /// The area drawing is confined to.
    virtual TRect GetClipRect() const = 0;
    virtual void SetPenWidth(int32_t Width) = 0;
    virtual void SetPenColor(TColor Color) = 0;
    virtual void SetBrushColor(TColor Color) = 0;
    /// The ellipse inscribed in [X1, X2) × [Y1, Y2), outlined with the pen, filled with the brush.
    virtual void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) = 0;
    /// The rectangle [X1, X2) × [Y1, Y2), outlined with the pen, filled with the brush.
    virtual void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) = 0;
    virtual void MoveTo(int32_t X, int32_t Y) = 0;
    /// A line with the pen from the current point to (X, Y), which becomes the current point.
    virtual void LineTo(int32_t X, int32_t Y) = 0;
};
