/*
 * Reduces 32-bit images to 8-bit palette indexes with TFramePalette::ReduceImage. The result is
 * either a TBitmap that points at one shared colour table or pixels written straight in DIB
 * layout.
 */
#include "recording/FrameCapture.h"

#include "recording/Palette.h"

#include <cstring>

const std::shared_ptr<const TColorTable>& FrameColorTable()
{
    // The static is built once, on first call, from the palette's entries. Every frame then shares
    // the same table object.
    static const std::shared_ptr<const TColorTable> Table = [] {
        auto Colors = std::make_shared<TColorTable>();
        for (const TPaletteEntry& Entry : TFramePalette::Instance().Entries())
            Colors->push_back(TRgbQuad{Entry.Blue, Entry.Green, Entry.Red, 0});
        return Colors;
    }();
    return Table;
}

std::unique_ptr<TBitmap> ReduceFrame(const uint32_t* Pixels, int32_t Width, int32_t Height,
                                     int32_t StrideInPixels)
{
    auto Frame = std::make_unique<TBitmap>(Width, Height, 8, FrameColorTable());
    const TFramePalette& Palette = TFramePalette::Instance();
    // ReduceImage writes rows Width bytes apart, so one call fits only when the rows have no
    // padding, as when the width is a multiple of 4. At width 641 each row is 644 bytes, so rows
    // go one by one and their padding stays zero from the constructor.
    if (Frame->GetRowSize() == Width)
        Palette.ReduceImage(Pixels, Width, Height, StrideInPixels, Frame->ScanLine(0));
    else // rows padded to 4 bytes: one row at a time
        for (int32_t Row = 0; Row < Height; ++Row)
            Palette.ReduceImage(Pixels + static_cast<ptrdiff_t>(Row) * StrideInPixels, Width, 1,
                                StrideInPixels, Frame->ScanLine(Row));
    return Frame;
}

TBitmapDescription FrameDescription(int32_t Width, int32_t Height)
{
    return {Width, Height, 1, 8};
}

void ReduceFrameToDib(const uint32_t* Pixels, int32_t Width, int32_t Height, int32_t StrideInPixels,
                      uint8_t* Out)
{
    const TFramePalette& Palette = TFramePalette::Instance();
    // Rounds the width up to a multiple of 4, so 641 becomes 644, matching an 8-bit DIB row.
    const size_t RowSize = (static_cast<size_t>(Width) + 3) & ~size_t{3};
    for (int32_t Row = 0; Row < Height; ++Row)
    {
        // Source row Row becomes DIB row Height − 1 − Row, so the top row is stored last.
        uint8_t* Dest = Out + static_cast<size_t>(Height - 1 - Row) * RowSize;
        Palette.ReduceImage(Pixels + static_cast<ptrdiff_t>(Row) * StrideInPixels, Width, 1,
                            StrideInPixels, Dest);
        // The padding is set here because Out is not assumed to be zeroed.
        std::memset(Dest + Width, 0, RowSize - static_cast<size_t>(Width));
    }
}
