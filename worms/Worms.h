#pragma once

#include "platform/Canvas.h"
#include "platform/Random.h"

#include <cstdint>
#include <memory>

class TWorm;

/// A worm's genes: one byte per step, each an absolute heading (0 down, 64 right, 128 up,
/// 192 left, in 256ths of a turn).
class TGene
{
public:
    /// An empty gene, or a copy of Source's genes that later changes to Source do not reach.
    explicit TGene(const TWorm* Source = nullptr);
    virtual ~TGene() = default;

    /// A new length gives a new block of zeroed genes; the current length keeps the genes as
    /// they are. Length must not be negative.
    void SetLength(int32_t NewLength);
    int32_t Length() const { return FLength; }
    uint8_t GetByte(int32_t Index) const;
    void SetByte(int32_t Index, uint8_t Value);

private:
    std::unique_ptr<uint8_t[]> FData; // null while FLength is 0
    int32_t FLength = 0;
};

/// A line figure grown from its genes: a walk of unit steps scaled to fit Width × Height inside
/// the margin, drawn as a framed background, an optional line through the points and circles at
/// the inner points that grow towards the end. Apart from SetGeneLength, the setters only store
/// their value: nothing repaints and nothing is notified.
///
/// The program never draws a worm: a world keeps one for its random draws alone. Making it, setting
/// it up and every reset draw its genes from the world's generator, and those draws are part of
/// the sequence a seed reproduces, so removing the worm would change every frame.
class TWorm
{
public:
    /// 120 genes drawn from Random (twice: 240 draws), margin 10, white background, grey frame,
    /// black line, line shown, circle size 2, line width 0. Every later draw of genes comes from
    /// Random too, which must outlive the worm.
    explicit TWorm(TRandom& Random);
    virtual ~TWorm() = default;

    int32_t Width = 0;
    int32_t Height = 0;

    int32_t GeneLength() const { return FGene.Length(); }
    /// Always draws the genes anew, also for the current length.
    void SetGeneLength(int32_t Count);
    const TGene& Gene() const { return FGene; }
    TGene& Gene() { return FGene; }

    uint8_t Margin() const { return FMargin; }
    void SetMargin(uint8_t Value);
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor Value);
    TColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(TColor Value);
    TColor LineColor() const { return FLineColor; }
    void SetLineColor(TColor Value);
    bool ShowLine() const { return FShowLine; }
    void SetShowLine(bool Value);
    int32_t CircleSize() const { return FCircleSize; }
    void SetCircleSize(int32_t Value);
    int32_t LineWidth() const { return FLineWidth; }
    void SetLineWidth(int32_t Value);

    /// Every gene drawn anew from the worm's generator, one draw per gene in order.
    void RandomizeGenes();

    /// Paints the worm sized to Width × Height. Coordinates are rounded half to even; one that
    /// does not fit 32 bits raises ERangeError or EOverflowError. Kept, with its tests, for the
    /// figure the genes describe; nothing in the program calls it.
    virtual void Draw(ICanvas& Canvas);

private:
    TRandom* FRandom; // not owned
    TGene FGene;
    uint8_t FMargin = 0;
    TColor FBackColor = 0;
    TColor FFrameColor = 0;
    TColor FLineColor = 0;
    bool FShowLine = false;
    int32_t FCircleSize = 0;
    int32_t FLineWidth = 0;
};
