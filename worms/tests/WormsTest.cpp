/*
 * Checks TWorm's drawing and its use of the random generator. Each test records the calls Draw
 * makes on a TRecordingCanvas and compares points, radii and counts with values traced by hand.
 * Configure sets a fixed 640 × 480 setup with margin 35, so the drawable extents are 570 by 410.
 * The generator tests reseed the TRandom the worm points at by assigning a new value to that same
 * object, which works because the worm keeps a pointer to it. They then replay draws with
 * NextDraws to count how many the worm consumed.
 */
#include "worms/Worms.h"

#include "platform/Checked.h"
#include "platform/Random.h"
#include "testing/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using TKind = TCanvasCall::TKind;

/// The worm as the window configures it, with all genes set to Gene.
void Configure(TWorm& Worm, int32_t Length, uint8_t Gene)
{
    Worm.Width = 640;
    Worm.Height = 480;
    Worm.SetMargin(35);
    Worm.SetFrameColor(0);
    Worm.SetBackColor(0);
    Worm.SetLineColor(0x808080);
    Worm.SetCircleSize(25);
    Worm.SetLineWidth(3);
    // SetGeneLength must come before the loop, because it redraws every gene from the generator
    // and would overwrite the fixed values.
    Worm.SetGeneLength(Length);
    for (int32_t I = 0; I < Length; ++I)
        Worm.Gene().SetByte(I, Gene);
}

/// The points the line runs through: the MoveTo, then the end of every LineTo.
std::vector<std::pair<int32_t, int32_t>> LinePoints(const TRecordingCanvas& Canvas)
{
    std::vector<std::pair<int32_t, int32_t>> Points;
    for (const TCanvasCall& Call : Canvas.Calls)
        if (Call.Kind == TKind::MoveTo || Call.Kind == TKind::LineTo)
            Points.emplace_back(Call.X2, Call.Y2);
    return Points;
}

std::vector<uint8_t> Genes(const TGene& Gene)
{
    std::vector<uint8_t> Result;
    for (int32_t I = 0; I < Gene.Length(); ++I)
        Result.push_back(Gene.GetByte(I));
    return Result;
}

std::vector<uint8_t> NextDraws(TRandom& Generator, int32_t Count)
{
    std::vector<uint8_t> Result;
    for (int32_t I = 0; I < Count; ++I)
        Result.push_back(static_cast<uint8_t>(Generator.Random(256)));
    return Result;
}
} // namespace

TEST(TWorm, DrawsTheThreeStepWormOfTheWindow)
{
    TRandom Generator(1);
    TWorm Worm(Generator);
    Configure(Worm, 3, 0);
    TRecordingCanvas Canvas;
    Worm.Draw(Canvas);

    // Three steps of gene 0 go straight down, so S is 3 and y runs 35, 35 + 410/3 ≈ 172, 308 and
    // 445 while x stays at the margin. The radii are round(25·1/6) = 4 and round(25·2/6) = 8.
    const std::vector<TCanvasCall> Expected = {
        {TKind::Rectangle, 1, 1, 640, 480, 4, 0, 0},
        {TKind::MoveTo, 35, 35, 35, 35, 3, 0x808080, 0x000080},
        {TKind::LineTo, 35, 35, 35, 172, 3, 0x808080, 0x000080},
        {TKind::LineTo, 35, 172, 35, 308, 3, 0x808080, 0x000080},
        {TKind::LineTo, 35, 308, 35, 445, 3, 0x808080, 0x000080},
        {TKind::Ellipse, 35 - 4, 172 - 4, 35 + 4, 172 + 4, 3, 0x808080, 0x000080},
        {TKind::Ellipse, 35 - 8, 308 - 8, 35 + 8, 308 + 8, 3, 0x808080, 0x000080},
    };
    EXPECT_EQ(Canvas.Calls, Expected);
}

TEST(TWorm, StraightWormsSpanTheMarginsWithEvenSpacing)
{
    TRandom Generator(1);
    for (int32_t Length : {1, 2, 3, 7, 120})
        for (const bool Right : {true, false})
        {
            TWorm Worm(Generator);
            Configure(Worm, Length, Right ? 64 : 0);
            TRecordingCanvas Canvas;
            Worm.Draw(Canvas);

            std::vector<std::pair<int32_t, int32_t>> Expected;
            const int32_t Extent = Right ? 640 - 70 : 480 - 70;
            for (int32_t I = 0; I <= Length; ++I)
            {
                const int32_t Along = RoundToInt(static_cast<double>(I) / Length * Extent + 35);
                Expected.emplace_back(Right ? Along : 35, Right ? 35 : Along);
            }
            EXPECT_EQ(LinePoints(Canvas), Expected) << Length << (Right ? " right" : " down");
            EXPECT_EQ(Expected.back(), Right ? std::make_pair(605, 35) : std::make_pair(35, 445));
        }
}

TEST(TWorm, BentWormsFitTheBoxOfTheirWalk)
{
    TRandom Generator(1);
    using TPoints = std::vector<std::pair<int32_t, int32_t>>;
    struct TCase
    {
        std::vector<uint8_t> Genes;
        TPoints Points;
    };
    // In the diagonal case sin and cos of pi/4 are both about 0.707, below the floor of 1, so S is
    // 1 and the end lands at 0.707·570 + 35 ≈ 438 and 0.707·410 + 35 ≈ 325. With 64, 64, 0, S is 2
    // and the one step down covers only half the height.
    const TCase Cases[] = {
        {{64, 0}, {{35, 35}, {605, 35}, {605, 445}}},    // right, then down
        {{128, 192}, {{605, 445}, {605, 35}, {35, 35}}}, // up, then left: the start is the corner
        {{32}, {{35, 35}, {438, 325}}},                  // one diagonal step: spans below 1
        {{64, 64, 0}, {{35, 35}, {320, 35}, {605, 35}, {605, 240}}}, // one scale for both axes
    };
    for (const TCase& Case : Cases)
    {
        TWorm Worm(Generator);
        Configure(Worm, static_cast<int32_t>(Case.Genes.size()), 0);
        for (size_t I = 0; I < Case.Genes.size(); ++I)
            Worm.Gene().SetByte(static_cast<int32_t>(I), Case.Genes[I]);
        TRecordingCanvas Canvas;
        Worm.Draw(Canvas);
        EXPECT_EQ(LinePoints(Canvas), Case.Points) << static_cast<int>(Case.Genes[0]);
    }
}

TEST(TWorm, ShortWormsDrawOnlyWhatTheyHave)
{
    TRandom Generator(1);
    struct TCase
    {
        int32_t Length;
        size_t Lines;
        size_t Circles;
    };
    // Length 0 still draws the frame and a MoveTo to the origin. Each step adds one LineTo, and
    // circles appear only at the N − 1 inner points.
    for (const TCase& Case : {TCase{0, 0, 0}, TCase{1, 1, 0}, TCase{2, 2, 1}})
    {
        TWorm Worm(Generator);
        Configure(Worm, Case.Length, 0);
        TRecordingCanvas Canvas;
        Worm.Draw(Canvas);
        EXPECT_EQ(Canvas.CallsOf(TKind::Rectangle).size(), 1u);
        ASSERT_EQ(Canvas.CallsOf(TKind::MoveTo).size(), 1u);
        EXPECT_EQ(Canvas.CallsOf(TKind::MoveTo)[0].X1, 35);
        EXPECT_EQ(Canvas.CallsOf(TKind::MoveTo)[0].Y1, 35);
        EXPECT_EQ(Canvas.CallsOf(TKind::LineTo).size(), Case.Lines) << Case.Length;
        EXPECT_EQ(Canvas.CallsOf(TKind::Ellipse).size(), Case.Circles) << Case.Length;
    }
}

TEST(TWorm, HiddenLineLeavesOnlyBackgroundAndCircles)
{
    TRandom Generator(1);
    TWorm Worm(Generator);
    Configure(Worm, 5, 64);
    Worm.SetShowLine(false);
    TRecordingCanvas Canvas;
    Worm.Draw(Canvas);
    EXPECT_EQ(Canvas.CallsOf(TKind::MoveTo).size() + Canvas.CallsOf(TKind::LineTo).size(), 0u);
    // Five genes have four inner points, and hiding the line leaves the circles as they are.
    EXPECT_EQ(Canvas.CallsOf(TKind::Ellipse).size(), 4u);
}

TEST(TWorm, DefaultWormHasSmallCirclesThatGrowToRadiusOne)
{
    TRandom Generator(5);
    TWorm Worm(Generator);
    EXPECT_EQ(Worm.GeneLength(), 120);
    EXPECT_EQ(Worm.CircleSize(), 2);
    Worm.Width = 300;
    Worm.Height = 200;
    TRecordingCanvas Canvas;
    Worm.Draw(Canvas);

    const std::vector<TCanvasCall> Circles = Canvas.CallsOf(TKind::Ellipse);
    // Here the margin is 10 and the size 300 × 200. The radius is round(2·I/240), so it is 0 up to
    // point 60 and 1 after it.
    ASSERT_EQ(Circles.size(), 119u);
    for (size_t I = 0; I < Circles.size(); ++I)
    {
        const int32_t Point = static_cast<int32_t>(I) + 1;
        // Point 60 gives exactly 0.5, which rounds to 0.
        EXPECT_EQ(Circles[I].X2 - Circles[I].X1, Point <= 60 ? 0 : 2) << Point;
        EXPECT_EQ(Circles[I].Y2 - Circles[I].Y1, Point <= 60 ? 0 : 2) << Point;
    }
}

TEST(TWorm, ConstructorDrawsTheGenesTwiceAndSetsTheDefaults)
{
    TRandom Generator(11);
    TWorm Worm(Generator);
    // The first 120 draws of seed 11 went to SetGeneLength and are skipped here, because the genes
    // hold the second 120.
    Generator = TRandom(11);
    NextDraws(Generator, 120);
    EXPECT_EQ(Genes(Worm.Gene()), NextDraws(Generator, 120));

    EXPECT_EQ(Worm.Width, 0);
    EXPECT_EQ(Worm.Height, 0);
    EXPECT_EQ(Worm.Margin(), 10);
    EXPECT_EQ(Worm.BackColor(), 0xFFFFFFu);
    EXPECT_EQ(Worm.FrameColor(), 0x808080u);
    EXPECT_EQ(Worm.LineColor(), 0u);
    EXPECT_TRUE(Worm.ShowLine());
    // LineWidth keeps its field default of 0, since the constructor never sets it.
    EXPECT_EQ(Worm.LineWidth(), 0);
}

TEST(TWorm, SetGeneLengthAlwaysRedrawsTheGenes)
{
    TRandom Generator(1);
    TWorm Worm(Generator);
    for (int32_t Length : {3, 3, 0, 5})
    {
        // Reseeding before and after the call lets the genes be compared with the first Length
        // draws. The repeated 3 covers the path where SetLength keeps the block.
        Generator = TRandom(static_cast<uint64_t>(Length) + 100);
        Worm.SetGeneLength(Length);
        Generator = TRandom(static_cast<uint64_t>(Length) + 100);
        EXPECT_EQ(Genes(Worm.Gene()), NextDraws(Generator, Length)) << Length;
    }
    // Nothing is drawn for an empty worm: the generator is where the seed left it.
    Worm.SetGeneLength(0);
    Generator = TRandom(1);
    // With no genes RandomizeGenes makes no draw, so the next four values are those of a fresh
    // seed 1.
    Worm.RandomizeGenes();
    const std::vector<uint8_t> Next = NextDraws(Generator, 4);
    Generator = TRandom(1);
    EXPECT_EQ(NextDraws(Generator, 4), Next);
}

TEST(TWorm, SettersStoreTheirValueAndTouchNothingElse)
{
    TRandom Generator(3);
    TWorm Worm(Generator);
    const std::vector<uint8_t> Before = Genes(Worm.Gene());
    // Reseeding here starts a known sequence, so the final check can show that no setter drew from
    // it.
    Generator = TRandom(4);
    for (int Round = 0; Round < 2; ++Round) // the second round stores values already held
    {
        Worm.SetMargin(35);
        Worm.SetBackColor(0x123456);
        Worm.SetFrameColor(0x654321);
        Worm.SetLineColor(0x0000FF);
        Worm.SetShowLine(false);
        Worm.SetCircleSize(25);
        Worm.SetLineWidth(3);
    }
    EXPECT_EQ(Worm.Margin(), 35);
    EXPECT_EQ(Worm.BackColor(), 0x123456u);
    EXPECT_EQ(Worm.FrameColor(), 0x654321u);
    EXPECT_EQ(Worm.LineColor(), 0x0000FFu);
    EXPECT_FALSE(Worm.ShowLine());
    EXPECT_EQ(Worm.CircleSize(), 25);
    EXPECT_EQ(Worm.LineWidth(), 3);
    EXPECT_EQ(Genes(Worm.Gene()), Before);
    const std::vector<uint8_t> Next = NextDraws(Generator, 4);
    Generator = TRandom(4);
    EXPECT_EQ(NextDraws(Generator, 4), Next); // no setter drew from the generator
}

TEST(TGene, ACopyFromAWormKeepsItsOwnGenes)
{
    TRandom Generator(1);
    TWorm Source(Generator);
    Source.SetGeneLength(6);
    std::vector<uint8_t> Original = Genes(Source.Gene());
    TGene Copy(&Source);
    EXPECT_EQ(Genes(Copy), Original);

    Copy.SetByte(0, static_cast<uint8_t>(Original[0] + 1));
    EXPECT_EQ(Genes(Source.Gene()), Original);
    Source.Gene().SetByte(1, static_cast<uint8_t>(Original[1] + 1));
    // Shrinking the source reallocates and redraws its genes. The copy keeps its six bytes, of
    // which only byte 0 changed.
    Source.SetGeneLength(2);
    Original[0] = static_cast<uint8_t>(Original[0] + 1);
    EXPECT_EQ(Genes(Copy), Original);

    EXPECT_EQ(TGene().Length(), 0);
}
