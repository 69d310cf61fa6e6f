#pragma once

#include "platform/Rect.h"
#include "world/World.h"

#include <QImage>
#include <QRect>

class QPainter;
class QTransform;

/// Composes the whole arena into Image as every front end shows it: black, then the world's balls
/// back to front. Image is Format_RGB32 and as large as the world's arena. Needs no display.
void ComposeArena(const TWorld& World, QImage& Image);

/// The scaled view: whatever the output's size, the world's box is ScaledBoxHeight high and of the
/// output's aspect, and the output shows it enlarged, so the scene looks the same on every screen
/// and the physics never depends on the screen.
constexpr int32_t ScaledBoxHeight = 480;

/// The box the scaled view shows on an output of Width × Height pixels: ScaledBoxHeight high and
/// ScaledBoxHeight × Width / Height wide, rounded half to even, at least 1.
TSize ScaledBoxFor(int32_t Width, int32_t Height);

/// Where a box lands on an output: enlarged by Scale (the output's height over the box's) and
/// moved OffsetX pixels to the right, so that it is centred across the output.
struct TScaledPlacement
{
    double Scale = 1;
    int32_t OffsetX = 0;
};
TScaledPlacement ScaledPlacementFor(TSize Box, int32_t Width, int32_t Height);

/// Composes the world's box enlarged to Image's height and centred across its width: black, then
/// the balls drawn at Image's own pixels (sharp circles, not enlarged pixels); nothing is drawn
/// beside the box. A box as large as Image gives exactly ComposeArena's pixels. Image's device
/// pixel ratio is set to 1: the composition is in its pixels, whatever a screen made of it before.
void ComposeScaledArena(const TWorld& World, QImage& Image);

/// The output area that holds whatever is drawn for the box rectangle Rect when the box is shown
/// as Placement says, rounding included.
TRect ScaledRect(const TRect& Rect, const TScaledPlacement& Placement);

/// The device pixels that show the logical rectangle Rect of a painter whose logical coordinates
/// ToDevice maps to its device's: the corners mapped and rounded, as Qt rounds the area of a
/// widget or of a repaint on a screen of a fractional scale.
QRect DevicePixelRect(const QTransform& ToDevice, const QRectF& Rect);

/// The smallest logical rectangle whose device pixels, at Ratio device pixels to the logical one,
/// hold the device rectangle Device.
QRect LogicalRectHolding(const TRect& Device, double Ratio);

/// Draws Image pixel for pixel with its top left corner at the device pixel Origin of Painter's
/// device, whatever the painter's scale: a picture composed at device pixels is not enlarged again.
void DrawAtDevicePixels(QPainter& Painter, const QImage& Image, QPoint Origin);
