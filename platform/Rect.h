#pragma once

#include <cstdint>

/// A screen rectangle in pixels: [Left, Right) × [Top, Bottom), Y growing downward.
struct TRect
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    friend bool operator==(const TRect&, const TRect&) = default;
};

/// True when the two rectangles share an area of positive width and height.
inline bool RectsIntersect(const TRect& A, const TRect& B)
{
    const int32_t Left = A.Left > B.Left ? A.Left : B.Left;
    const int32_t Right = A.Right < B.Right ? A.Right : B.Right;
    const int32_t Top = A.Top > B.Top ? A.Top : B.Top;
    const int32_t Bottom = A.Bottom < B.Bottom ? A.Bottom : B.Bottom;
    return Left < Right && Top < Bottom;
}
