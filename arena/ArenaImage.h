#pragma once

#include "platform/Rect.h"
#include "world/World.h"

#include <QImage>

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
/// beside the box. A box as large as Image gives exactly ComposeArena's pixels.
void ComposeScaledArena(const TWorld& World, QImage& Image);

/// The output area that holds whatever is drawn for the box rectangle Rect when the box is shown
/// as Placement says, rounding included.
TRect ScaledRect(const TRect& Rect, const TScaledPlacement& Placement);
