#include "arena/ArenaImage.h"

#include "arena/PainterCanvas.h"
#include "world/World.h"

#include <QPainter>

#include <cassert>

void ComposeArena(TWorld& World, QImage& Image)
{
    assert(Image.format() == QImage::Format_RGB32 && "the arena is composed in 32 bits");
    Image.fill(Qt::black);
    if (World.ResetPending())
        return; // nothing to draw: spare the painter
    QPainter Painter(&Image);
    TPainterCanvas Canvas(Painter, TRect{0, 0, Image.width(), Image.height()});
    World.Paint(Canvas);
}
