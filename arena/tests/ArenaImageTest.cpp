#include "arena/ArenaImage.h"

#include "world/World.h"

#include <gtest/gtest.h>

namespace
{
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
    EXPECT_EQ(Fresh, Used);
}
