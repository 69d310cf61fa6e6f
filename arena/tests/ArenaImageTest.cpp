/*
 * Checks how the arena becomes an image. ComposeArena is compared against black, and against a
 * second composition into an image that held other pixels. The scaled view is checked for its box
 * size per output, for sameness with the plain arena at scale 1, for sharp rather than blocky
 * enlargement, and for black side bars. The device-pixel helpers are checked at fractional ratios:
 * a picture is copied pixel for pixel, and a logical repaint area always holds the device area it
 * came from.
 */
#include "arena/ArenaImage.h"

#include "world/World.h"

#include <QPainter>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Compares against qRgb, whose alpha is 0xFF, which is what pixel() reports for an RGB32 image.
bool AllBlack(const QImage& Image)
{
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
            if (Image.pixel(X, Y) != qRgb(0, 0, 0))
                return false;
    return true;
}
} // namespace

TEST(ComposeArena, IsBlackUntilTheFirstPopulation)
{
    // Before its first tick the world holds no balls, and the image is white first, so an
    // all-black result shows that composing paints the background itself.
    TWorld World(TWorldSetup{7, DefaultParameters()}, TSize{640, 480});
    QImage Image(640, 480, QImage::Format_RGB32);
    Image.fill(Qt::white);
    ComposeArena(World, Image);
    EXPECT_TRUE(AllBlack(Image));
}

TEST(ComposeArena, DrawsTheWholeArenaOverWhateverTheImageHeld)
{
    TWorld World(TWorldSetup{7, DefaultParameters()}, TSize{640, 480});
    std::vector<TRect> Changed;
    World.Tick(Changed);

    QImage Fresh(640, 480, QImage::Format_RGB32);
    ComposeArena(World, Fresh);
    QImage Used(640, 480, QImage::Format_RGB32);
    Used.fill(Qt::white);
    ComposeArena(World, Used);

    EXPECT_FALSE(AllBlack(Fresh)) << "63 balls are painted";
    // Fresh was never filled, so its equality with Used shows that composing writes every pixel
    // and nothing of the earlier contents shows through.
    EXPECT_EQ(Fresh, Used);
}

namespace
{
/// The share of an image's pixels that are not black.
double LitShare(const QImage& Image)
{
    int64_t Lit = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
    {
        // The top byte of an RGB32 pixel is always 0xFF, so the mask below drops it and only
        // colour counts as lit.
        const auto* Row = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
        for (int X = 0; X < Image.width(); ++X)
            Lit += (Row[X] & 0xFFFFFF) != 0;
    }
    return static_cast<double>(Lit) / (static_cast<int64_t>(Image.width()) * Image.height());
}

QImage Composed(TWorld& World, int Width, int Height)
{
    // Left unfilled on purpose: the tests that compare these images rely on ComposeScaledArena
    // writing every pixel, the black margins included.
    QImage Image(Width, Height, QImage::Format_RGB32);
    ComposeScaledArena(World, Image);
    return Image;
}
} // namespace

TEST(ScaledView, TheBoxIs480HighWithTheOutputsAspect)
{
    const struct
    {
        int32_t Width, Height;
        // The box is 480 high and its width follows the output's aspect. For 3840 × 2160, 480 ×
        // 3840 / 2160 = 853.3 gives 853. For 1280 × 1024 it is exactly 600. A 1 × 4000 output
        // would give 0.12, and the box is still at least 1 wide.
        TSize Box;
    } Cases[] = {
        {640, 480, {640, 480}},   {3840, 2160, {853, 480}}, {1920, 1080, {853, 480}},
        {1280, 1024, {600, 480}}, {480, 1920, {120, 480}},  {1, 4000, {1, 480}},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ScaledBoxFor(Case.Width, Case.Height), Case.Box)
            << Case.Width << " x " << Case.Height;
}

TEST(ScaledView, AnOutputAsLargeAsTheBoxShowsExactlyTheArena)
{
    TWorld World(TWorldSetup{11, DefaultParameters()}, TSize{640, 480});
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < 3; ++Tick)
        World.Tick(Changed);
    QImage Arena(640, 480, QImage::Format_RGB32);
    ComposeArena(World, Arena);
    // With an output the size of the box the scale is 1, so the scaled view must equal the plain
    // arena exactly.
    EXPECT_EQ(Composed(World, 640, 480), Arena);
}

TEST(ScaledView, ShowsTheSameSceneEnlargedWithSharpCircles)
{
    TWorldParameters Parameters = DefaultParameters();
    Parameters.BallCount = 400;
    TWorld World(TWorldSetup{5, Parameters}, TSize{640, 480});
    std::vector<TRect> Changed;
    for (int Tick = 0; Tick < 20; ++Tick)
        World.Tick(Changed);

    const QImage Box = Composed(World, 640, 480);
    // 1440 / 480 = 3, so each box pixel maps to a 3 × 3 block of Large, as the loop below assumes.
    const QImage Large = Composed(World, 1920, 1440);
    // Small circles in box pixels are squarer than the same circles drawn finer: a little more lit.
    EXPECT_NEAR(LitShare(Large), LitShare(Box), 0.2 * LitShare(Box));
    // Nearest-neighbour enlargement would make every 3 × 3 block one colour.
    int64_t MixedBlocks = 0;
    for (int Y = 0; Y < 480; ++Y)
        for (int X = 0; X < 640; ++X)
        {
            const QRgb Corner = Large.pixel(3 * X, 3 * Y);
            for (int I = 0; I < 9; ++I)
                if (Large.pixel(3 * X + I % 3, 3 * Y + I / 3) != Corner)
                {
                    ++MixedBlocks;
                    break;
                }
        }
    EXPECT_GT(MixedBlocks, 100);

    // A wider output centres the box and draws nothing beside it.
    const QImage Wide = Composed(World, 2400, 1440);
    // The 640-wide arena at scale 3 is 1920 wide, which leaves (2400 − 1920) / 2 = 240 columns on
    // each side.
    const QImage Middle = Wide.copy(240, 0, 1920, 1440);
    EXPECT_EQ(Middle, Large);
    EXPECT_EQ(LitShare(Wide.copy(0, 0, 240, 1440)), 0);
    EXPECT_EQ(LitShare(Wide.copy(2160, 0, 240, 1440)), 0);
}

TEST(ScaledView, ChangedBoxRectanglesHoldWhatIsDrawnForThem)
{
    // Every ball drawn on its own: its pixels lie within the output area of its box rectangle.
    TWorld World(TWorldSetup{3, DefaultParameters()}, TSize{853, 480});
    std::vector<TRect> Changed;
    World.Tick(Changed);
    // 2160 and 1080 are 4.5 and 2.25 times 480, and 1000 gives no simple factor, so the rounding
    // of a fractional scale is checked as well.
    for (const double Height : {2160.0, 1080.0, 1000.0})
    {
        const auto OutHeight = static_cast<int32_t>(Height);
        const TScaledPlacement Placement = ScaledPlacementFor(TSize{853, 480}, 3840, OutHeight);
        for (const auto& Ball : World.Balls())
        {
            TRect Box;
            // After a tick, every ball of this world is expected to have a screen rectangle.
            ASSERT_TRUE(BallScreenRect(*Ball, Box));
            const TRect Area = ScaledRect(Box, Placement);
            const double Scale = Placement.Scale;
            // Each edge must lie at least one output pixel beyond the ball's scaled extent, so the
            // repaint area also covers the pixels that rounding spills over the rim.
            EXPECT_LE(Area.Left, std::floor((Ball->Position.X - Ball->Radius) * Scale) +
                                     Placement.OffsetX - 1);
            EXPECT_GE(Area.Right,
                      std::ceil((Ball->Position.X + Ball->Radius) * Scale) + Placement.OffsetX + 1);
            EXPECT_LE(Area.Top, std::floor((Ball->Position.Y - Ball->Radius) * Scale) - 1);
            EXPECT_GE(Area.Bottom, std::ceil((Ball->Position.Y + Ball->Radius) * Scale) + 1);
        }
    }
}

TEST(ScaledView, ComposesAtTheImagesOwnPixelsWhateverRatioAScreenGaveIt)
{
    TWorld World(TWorldSetup{5, DefaultParameters()}, TSize{640, 480});
    std::vector<TRect> Changed;
    World.Tick(Changed);
    const QImage Fresh = Composed(World, 960, 720);
    // An image a screen of ratio 1.5 showed, composed again: the same picture, not its top left
    // two thirds enlarged once more.
    QImage Shown = Composed(World, 960, 720);
    Shown.setDevicePixelRatio(1.5);
    ComposeScaledArena(World, Shown);
    // Composing resets the ratio to 1 and works in the image's 960 × 720 own pixels.
    EXPECT_EQ(Shown.devicePixelRatio(), 1);
    EXPECT_EQ(Shown, Fresh);
}

TEST(DevicePixels, APictureDrawnAtDevicePixelsIsCopiedPixelForPixelAtAFractionalRatio)
{
    // A widget 2 logical pixels into a window on a screen of ratio 1.5: its corner falls on
    // device pixel 3.
    QImage Window(400, 300, QImage::Format_RGB32);
    Window.setDevicePixelRatio(1.5);
    Window.fill(Qt::white);
    QImage Picture(150, 120, QImage::Format_RGB32);
    // With X below 150 and Y below 120, red and green differ from pixel to pixel, so any shift or
    // scaling breaks the equality below.
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            Picture.setPixel(X, Y, qRgb(X, Y, (X * Y) & 0xFF));
    QPainter Painter(&Window);
    Painter.translate(2, 2);
    const QRect Device = DevicePixelRect(Painter.deviceTransform(), QRectF(0, 0, 100, 80));
    // The 2-pixel logical offset times 1.5 gives 3, and 100 × 80 gives 150 × 120 device pixels.
    EXPECT_EQ(Device, QRect(3, 3, 150, 120));
    DrawAtDevicePixels(Painter, Picture, Device.topLeft());
    Painter.end();
    EXPECT_EQ(Window.copy(Device), Picture);
    // The pixels just before the corner and just past the far corner (3 + 150 = 153) stay white,
    // so nothing was drawn beside the picture.
    EXPECT_EQ(Window.pixel(2, 2), qRgb(255, 255, 255));
    EXPECT_EQ(Window.pixel(153, 123), qRgb(255, 255, 255));
}

TEST(DevicePixels, TheLogicalAreaOfADeviceAreaHoldsItAtEveryRatio)
{
    for (const double Ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0})
        for (int32_t Left = 0; Left < 12; ++Left)
            for (int32_t Width = 1; Width < 12; ++Width)
            {
                // The top is one more than the left, so a swap of the axes would show.
                const TRect Device{Left, Left + 1, Left + Width, Left + 1 + Width};
                const QRect Logical = LogicalRectHolding(Device, Ratio);
                // Rounded to device pixels as Qt rounds a repaint.
                const QRect Repainted =
                    DevicePixelRect(QTransform::fromScale(Ratio, Ratio), QRectF(Logical));
                EXPECT_TRUE(
                    Repainted.contains(QRect(Device.Left, Device.Top, Device.Right - Device.Left,
                                             Device.Bottom - Device.Top)))
                    << Ratio << ": " << Left << " + " << Width;
            }
    // At ratio 2, device columns 4 to 10 are logical 2 to 5 and rows 6 to 12 are 3 to 6, which
    // gives a 3 × 3 logical area.
    EXPECT_EQ(LogicalRectHolding(TRect{4, 6, 10, 12}, 2), QRect(2, 3, 3, 3));
}
