/*
 * Checks that TPainterCanvas paints exact pixels with no antialiasing. Circles fill exactly their
 * rectangle, rectangles and lines share the same inscribed pixels, and drawing stays inside the
 * clip rectangle while the painter's own state comes back. Wide pens stay inside the shape. Balls
 * painted through the canvas in depth order let the nearer ball cover the farther one. Every check
 * reads pixels back and compares them with the pen and brush colours, converted the same way the
 * canvas converts them.
 */
#include "arena/PainterCanvas.h"

#include "simulation/Paint.h"

#include <gtest/gtest.h>

#include <QImage>

namespace
{
constexpr TColor Pen = 0x0000FF;   // red
constexpr TColor Brush = 0x804020; // red 32, green 64, blue 128: catches swapped channels
const QRgb Black = qRgb(0, 0, 0);

QRgb Rgb(TColor Color)
{
    // Expected colours go through the canvas's own conversion, so the tests compare like with
    // like.
    return ToQColor(Color).rgb();
}

QImage BlackImage(int Width = 640, int Height = 480)
{
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Black);
    return Image;
}

/// The bounding box of the pixels that are not black, and whether all of them are Pen or Brush.
struct TPainted
{
    // The box starts inverted, so the first painted pixel sets every edge; if nothing is painted
    // it stays inverted.
    TRect Box{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    bool OnlyPenAndBrush = true;
};

TPainted FindPainted(const QImage& Image)
{
    TPainted Result;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
        {
            const QRgb Pixel = Image.pixel(X, Y);
            if (Pixel == Black)
                continue;
            // Once one stray colour is found the flag stays false.
            Result.OnlyPenAndBrush &= Pixel == Rgb(Pen) || Pixel == Rgb(Brush);
            Result.Box.Left = std::min(Result.Box.Left, X);
            Result.Box.Top = std::min(Result.Box.Top, Y);
            Result.Box.Right = std::max(Result.Box.Right, X + 1);
            Result.Box.Bottom = std::max(Result.Box.Bottom, Y + 1);
        }
    return Result;
}

std::unique_ptr<TBall> MakeBall(double X, double Y, double Z, int32_t Radius, int32_t Kind,
                                int32_t OutlineIndex)
{
    TVector3D Position, Velocity;
    SetVector(Position, X, Y, Z);
    return std::make_unique<TBall>(Position, Velocity, Kind, OutlineIndex, Radius);
}
} // namespace

TEST(TPainterCanvas, CirclesCoverExactlyTheirRectangleInPenAndBrushOnly)
{
    for (int32_t Diameter = 2; Diameter <= 200; ++Diameter)
    {
        // A black margin of 3 pixels on each side lets any overrun of the circle show in the box.
        QImage Image = BlackImage(Diameter + 6, Diameter + 6);
        {
            QPainter Painter(&Image);
            TPainterCanvas Canvas(Painter, TRect{0, 0, Image.width(), Image.height()});
            Canvas.SetPenColor(Pen);
            Canvas.SetBrushColor(Brush);
            Canvas.Ellipse(3, 3, 3 + Diameter, 3 + Diameter);
        }
        const TPainted Painted = FindPainted(Image);
        EXPECT_EQ(Painted.Box, (TRect{3, 3, 3 + Diameter, 3 + Diameter})) << Diameter;
        EXPECT_TRUE(Painted.OnlyPenAndBrush) << Diameter;
        const int Middle = 3 + Diameter / 2;
        // The leftmost column of the circle at its middle row belongs to the outline.
        EXPECT_EQ(Image.pixel(3, Middle), Rgb(Pen)) << Diameter;
        if (Diameter >= 3) // a 2-pixel circle is all outline
        {
            EXPECT_EQ(Image.pixel(Middle, Middle), Rgb(Brush)) << Diameter;
        }
    }
}

TEST(TPainterCanvas, RectanglesAndLinesUseTheSameInscribedPixels)
{
    QImage Image = BlackImage(40, 30);
    {
        QPainter Painter(&Image);
        TPainterCanvas Canvas(Painter, TRect{0, 0, 40, 30});
        Canvas.SetPenColor(Pen);
        Canvas.SetBrushColor(Brush);
        // This covers columns 2 to 11 and rows 3 to 8, with the pen on the outer ring and the
        // brush inside, as the loop below checks.
        Canvas.Rectangle(2, 3, 12, 9);
        Canvas.MoveTo(20, 20);
        Canvas.LineTo(30, 20);
        Canvas.Ellipse(35, 5, 35, 15); // empty: nothing
    }
    for (int X = 0; X < 14; ++X)
        for (int Y = 0; Y < 11; ++Y)
        {
            const bool Inside = X >= 2 && X < 12 && Y >= 3 && Y < 9;
            const bool Edge = X == 2 || X == 11 || Y == 3 || Y == 8;
            EXPECT_EQ(Image.pixel(X, Y), !Inside ? Black
                                         : Edge  ? Rgb(Pen)
                                                 : Rgb(Brush))
                << X << ", " << Y;
        }
    // The line includes both of its end points.
    for (int X = 20; X <= 30; ++X)
        EXPECT_EQ(Image.pixel(X, 20), Rgb(Pen)) << X;
    // The line is one pixel thick.
    EXPECT_EQ(Image.pixel(25, 19), Black);
    EXPECT_EQ(Image.pixel(25, 21), Black);
    EXPECT_EQ(Image.pixel(35, 10), Black);
}

TEST(TPainterCanvas, PaintsNothingOutsideItsClipRectangleAndRestoresThePainter)
{
    QImage Image = BlackImage(40, 40);
    QPainter Painter(&Image);
    // Antialiasing is switched on before the canvas is made, so the check below shows that the
    // canvas's destructor restores it.
    Painter.setRenderHint(QPainter::Antialiasing, true);
    {
        TPainterCanvas Canvas(Painter, TRect{10, 10, 20, 20});
        EXPECT_EQ(Canvas.GetClipRect(), (TRect{10, 10, 20, 20}));
        Canvas.SetPenColor(Pen);
        Canvas.SetBrushColor(Brush);
        // The rectangle's outline at columns 0 and 39 lies outside the clip, so everything that is
        // painted is brush, as the check at the centre expects.
        Canvas.Rectangle(0, 0, 40, 40);
    }
    EXPECT_FALSE(Painter.hasClipping());
    EXPECT_TRUE(Painter.testRenderHint(QPainter::Antialiasing));
    Painter.end();
    const TPainted Painted = FindPainted(Image);
    EXPECT_EQ(Painted.Box, (TRect{10, 10, 20, 20}));
    EXPECT_EQ(Image.pixel(15, 15), Rgb(Brush));
}

TEST(PaintBalls, ANearerBallCoversAFartherOneInTheArenaImage)
{
    TBallArray Balls;
    Balls.push_back(MakeBall(300, 200, 50, 10, 8, 8));   // near, red
    Balls.push_back(MakeBall(-50, 200, 0, 10, 1, 1));    // off screen
    Balls.push_back(MakeBall(290, 200, 400, 30, 2, 3));  // far, white with grey outline
    Balls.push_back(MakeBall(100, 100, 255, 0, 4, 4));   // radius 0
    Balls.push_back(MakeBall(639.5, 479.5, 0, 5, 7, 7)); // in the corner, cut by the image edge
    QImage Image = BlackImage();
    {
        QPainter Painter(&Image);
        TPainterCanvas Canvas(Painter, TRect{0, 0, 640, 480});
        // A smaller Z is nearer, so the ball at depth 50 must be drawn after the one at 400.
        SortBallsByDepth(Balls, static_cast<int32_t>(Balls.size())); // as a tick leaves them
        PaintBalls(Balls, Canvas);
    }
    const auto Shade = [](TColor Color, double Z) { return Rgb(ShadeColor(Color, Z, ArenaDepth)); };
    EXPECT_EQ(Image.pixel(300, 200), Shade(0x0000FF, 50));       // the near ball's centre
    // The pixel (295, 200) lies inside both balls, so it shows the near one.
    EXPECT_EQ(Image.pixel(295, 200), Shade(0x0000FF, 50));       // where it covers the far one
    // The pixel (290, 180) is about 22 pixels from the near ball's centre, beyond its radius of
    // 10, so it shows the far ball's fill.
    EXPECT_EQ(Image.pixel(290, 200 - 20), Shade(0xFFFFFF, 400)); // the far ball beside it
    // This pixel is 30 pixels left of the far ball's centre, on its rim.
    EXPECT_EQ(Image.pixel(290 - 30, 200), Shade(0x555555, 400)); // the far ball's outline
    // A ball of radius 0 paints nothing.
    EXPECT_EQ(Image.pixel(100, 100), Black);
    EXPECT_EQ(Image.pixel(639, 479), Rgb(0x00FF00));
    // The pixel (633, 479) is 6.5 pixels from the corner ball's centre, beyond its radius of 5.
    EXPECT_EQ(Image.pixel(633, 479), Black);
}

TEST(TPainterCanvas, AWidePenOutlinesInsideTheRectangle)
{
    for (int32_t Width : {2, 3, 4, 5})
        for (int32_t Diameter = 1; Diameter <= 80; ++Diameter)
        {
            QImage Image = BlackImage(Diameter + 6, Diameter + 6);
            {
                QPainter Painter(&Image);
                TPainterCanvas Canvas(Painter, TRect{0, 0, Image.width(), Image.height()});
                Canvas.SetPenWidth(Width);
                Canvas.SetPenColor(Pen);
                Canvas.SetBrushColor(Brush);
                Canvas.Ellipse(3, 3, 3 + Diameter, 3 + Diameter);
            }
            const TPainted Painted = FindPainted(Image);
            const std::string Case = std::to_string(Width) + " " + std::to_string(Diameter);
            EXPECT_TRUE(Painted.OnlyPenAndBrush) << Case;
            // Within the rectangle, and filling it but for rounding at the rim.
            EXPECT_GE(Painted.Box.Left, 3) << Case;
            EXPECT_GE(Painted.Box.Top, 3) << Case;
            EXPECT_LE(Painted.Box.Right, 3 + Diameter) << Case;
            EXPECT_LE(Painted.Box.Bottom, 3 + Diameter) << Case;
            // At the rims the shape may fall one pixel short of its rectangle, but no more.
            EXPECT_LE(Painted.Box.Left, 4) << Case;
            EXPECT_GE(Painted.Box.Right, 2 + Diameter) << Case;
            const int Middle = 3 + Diameter / 2;
            // Only with more than 2W + 2 pixels across is there room for brush inside the outline.
            // For W = 3 and D = 10, the outline is columns 3 to 5 and column 6 is brush.
            if (Diameter > 2 * Width + 2)
            {
                EXPECT_EQ(Image.pixel(Painted.Box.Left + Width - 1, Middle), Rgb(Pen)) << Case;
                EXPECT_EQ(Image.pixel(Middle, Middle), Rgb(Brush)) << Case;
            }
        }
}
