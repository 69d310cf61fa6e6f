#include "arena/ArenaImage.h"

#include "arena/PainterCanvas.h"
#include "platform/Checked.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cassert>
#include <cmath>

void ComposeArena(const TWorld& World, QImage& Image)
{
    assert(Image.format() == QImage::Format_RGB32 && "the arena is composed in 32 bits");
    Image.fill(Qt::black);
    if (World.ResetPending())
        return; // nothing to draw: spare the painter
    QPainter Painter(&Image);
    TPainterCanvas Canvas(Painter, TRect{0, 0, Image.width(), Image.height()});
    World.Paint(Canvas);
}

TSize ScaledBoxFor(int32_t Width, int32_t Height)
{
    assert(Width > 0 && Height > 0 && "an output has pixels");
    const double BoxWidth = static_cast<double>(ScaledBoxHeight) * Width / Height;
    return TSize{std::max(1, RoundToInt(BoxWidth)), ScaledBoxHeight};
}

TScaledPlacement ScaledPlacementFor(TSize Box, int32_t Width, int32_t Height)
{
    assert(Box.Width > 0 && Box.Height > 0 && "a box has a size");
    const double Scale = static_cast<double>(Height) / Box.Height;
    return TScaledPlacement{Scale, RoundToInt((Width - Box.Width * Scale) / 2)};
}

void ComposeScaledArena(const TWorld& World, QImage& Image)
{
    assert(Image.format() == QImage::Format_RGB32 && "the arena is composed in 32 bits");
    // A painter on an image of a ratio above 1 enlarges everything by it: the scene, already
    // enlarged to the image's pixels, would show its top left part only.
    Image.setDevicePixelRatio(1);
    Image.fill(Qt::black);
    if (World.ResetPending())
        return;
    const TSize Box = World.ArenaSize();
    const TScaledPlacement Placement = ScaledPlacementFor(Box, Image.width(), Image.height());
    QPainter Painter(&Image);
    Painter.translate(Placement.OffsetX, 0);
    // The box's own area on the output, in the translated coordinates; balls beyond the box are
    // cut at its edge as the window's arena cuts them.
    const TRect Output{-Placement.OffsetX, 0, Image.width() - Placement.OffsetX, Image.height()};
    const TRect Shown{0, 0, RoundToInt(Box.Width * Placement.Scale), Image.height()};
    const TRect Clip{std::max(Output.Left, Shown.Left), 0, std::min(Output.Right, Shown.Right),
                     Image.height()};
    if (Clip.Left >= Clip.Right)
        return;
    TPainterCanvas Canvas(Painter, Clip);
    World.Paint(Canvas, Placement.Scale);
}

TRect ScaledRect(const TRect& Rect, const TScaledPlacement& Placement)
{
    // The ball's own rectangle is rounded in the box and again on the output: half a box pixel and
    // one output pixel each way hold both.
    const double Margin = Placement.Scale / 2 + 1;
    const auto Scaled = [&](int32_t Value, double Extra) {
        return Value * Placement.Scale + Extra;
    };
    const auto Clamp = [](double Value) {
        return static_cast<int32_t>(std::clamp(Value, -1e9, 1e9));
    };
    return TRect{Clamp(std::floor(Scaled(Rect.Left, -Margin))) + Placement.OffsetX,
                 Clamp(std::floor(Scaled(Rect.Top, -Margin))),
                 Clamp(std::ceil(Scaled(Rect.Right, Margin))) + Placement.OffsetX,
                 Clamp(std::ceil(Scaled(Rect.Bottom, Margin)))};
}

QRect DevicePixelRect(const QTransform& ToDevice, const QRectF& Rect)
{
    const QRectF Mapped = ToDevice.mapRect(Rect);
    const QPoint TopLeft(qRound(Mapped.left()), qRound(Mapped.top()));
    const QPoint BottomRight(qRound(Mapped.right()), qRound(Mapped.bottom()));
    return QRect(TopLeft, QSize(BottomRight.x() - TopLeft.x(), BottomRight.y() - TopLeft.y()));
}

QRect LogicalRectHolding(const TRect& Device, double Ratio)
{
    assert(Ratio > 0 && "a screen has pixels");
    // Rounded outward: the logical rectangle's own device pixels, rounded as DevicePixelRect
    // rounds them, then reach at least as far.
    const auto Clamp = [](double Value) { return static_cast<int>(std::clamp(Value, -1e9, 1e9)); };
    const int Left = Clamp(std::floor(Device.Left / Ratio));
    const int Top = Clamp(std::floor(Device.Top / Ratio));
    const int Right = Clamp(std::ceil(Device.Right / Ratio));
    const int Bottom = Clamp(std::ceil(Device.Bottom / Ratio));
    return QRect(Left, Top, Right - Left, Bottom - Top);
}

void DrawAtDevicePixels(QPainter& Painter, const QImage& Image, QPoint Origin)
{
    Painter.save();
    // The painter's coordinates become its device's own pixels.
    Painter.setWorldTransform(Painter.deviceTransform().inverted(), true);
    Painter.drawImage(Origin, Image);
    Painter.restore();
}
