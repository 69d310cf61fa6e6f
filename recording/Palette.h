#pragma once

#include <array>
#include <cstdint>

/// One colour of the frame palette, 0..255 per channel.
struct TPaletteEntry
{
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;

    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

/// The fixed 256-colour palette of every recorded frame and of the video stream: entry 0 is black,
/// the others are shades of the ball colours, spaced so that painted shades lose little: at most 5
/// per channel for a ball inside the box (2 on the bright half of the white axis), at most 13 at
/// any depth. A colour is reduced through precomputed tables: to its nearest entry by squared RGB
/// distance if the arena painting can produce it (black or a shade of a ball colour); otherwise to
/// the entry nearest to the middle of its 8 × 8 × 8 cell of the colour cube.
class TFramePalette
{
public:
    /// The palette every frame uses, built on first use (thread-safe).
    static const TFramePalette& Instance();

    /// Builds the entries and the lookup tables, a few milliseconds of work. The program shares
    /// Instance(); a separate one is only for measuring the build.
    TFramePalette();

    const std::array<TPaletteEntry, 256>& Entries() const { return FEntries; }

    /// The index of the entry for this colour.
    uint8_t Nearest(uint8_t Red, uint8_t Green, uint8_t Blue) const;

    /// Reduces a 32-bit image to palette indexes. Pixels are 0xAARRGGBB words (alpha ignored),
    /// rows StrideInPixels words apart, top row first; Out receives Width × Height indexes, top row
    /// first, rows Width bytes apart.
    void ReduceImage(const uint32_t* Pixels, int32_t Width, int32_t Height, int32_t StrideInPixels,
                     uint8_t* Out) const;

private:
    /// Open-addressed table of every paintable colour (about 2,300) at a load of at most 1/3, so a
    /// lookup rarely probes more than one slot.
    static constexpr uint32_t ExactSlotBits = 13;
    static constexpr uint32_t ExactSlots = 1u << ExactSlotBits;
    /// The colour cube in cells of 8 × 8 × 8 for colours the arena never paints.
    static constexpr uint32_t CoarseCells = 32 * 32 * 32;
    /// Marks a coarse cell that holds painted colours, which only the exact table answers.
    static constexpr uint16_t AskExact = 0x100;

    static uint32_t ExactSlot(uint32_t Color);
    /// Palette index for a colour 0x00RRGGBB.
    uint8_t Lookup(uint32_t Color) const;

    std::array<TPaletteEntry, 256> FEntries;
    std::array<uint32_t, ExactSlots> FExactColors; ///< 0x00RRGGBB, or EmptySlot
    std::array<uint8_t, ExactSlots> FExactIndexes;
    std::array<uint16_t, CoarseCells> FCoarse; ///< index of the entry nearest the middle | AskExact
};
