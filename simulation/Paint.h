#pragma once

#include "platform/Canvas.h"
#include "simulation/Balls.h"

#include <cstdint>

/// The ball palette, indexed by a ball's Kind (fill) and OutlineIndex (outline). Kinds and
/// outline indexes are 0..9, so the last two entries are never drawn.
extern const TColor BallColors[12];

/// Color darkened for depth Z: full at Z <= 0, one sixth at Z = Reference, black from
/// Z = 1.2 × Reference on. Each channel is rounded half to even.
TColor ShadeColor(TColor Color, double Z, double Reference);

/// Draws the ball as a circle shaded for its depth, unless its screen rectangle misses the
/// canvas's clip rectangle or cannot be held in 32-bit integers. A radius-0 ball is never drawn.
/// Scale enlarges the picture: the rectangle is the ball's box coordinates times Scale, rounded
/// at the canvas's own pixels, and the outline is Scale pixels wide (at least one), so an
/// enlarged arena is drawn sharp rather than blown up. Scale 1 is the box itself.
void DrawBall(const TBall& Ball, ICanvas& Canvas, double Scale = 1);

/// Reorders the first Count balls in place so that Z does not increase along the array: the
/// farthest ball comes first. Not stable: balls of equal depth end in no particular order, which
/// depends on the order they had, so the next step's sums depend on it too.
void SortBallsByDepth(TBallArray& Balls, int32_t Count);

/// Draws every ball in the array's order, enlarged by Scale as DrawBall does: back to front when
/// the array is sorted by depth, as a world's tick leaves it. Painting never reorders, so whether
/// or how often a picture is painted cannot change the motion.
void PaintBalls(const TBallArray& Balls, ICanvas& Canvas, double Scale = 1);
