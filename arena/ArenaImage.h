#pragma once

#include <QImage>

class TWorld;

/// Composes the whole arena into Image as every front end shows it: black, then the world's balls
/// back to front. Image is Format_RGB32 and as large as the world's arena. Needs no display.
void ComposeArena(TWorld& World, QImage& Image);
