/*
 * Holds pixel rows top row first in TBitmap and turns them into an uncompressed DIB laid out
 * bottom row first. BuildDibHeader derives the header and the colour count from a description
 * whose bit count is planes × bits. QueryDibSizes, DibInfoBlock and ReadDibBits each build that
 * header first and then size, store or fill from it, so the sizes a caller queries are the ones
 * ReadDibBits checks. StoreInfoBlock writes the header a field at a time in little-endian order,
 * then the colour entries. ReadDibBits writes 32-bit pixels as 24-bit ones by keeping the first
 * three of each four bytes.
 */
#include "recording/DIBitmap.h"

#include "platform/Checked.h"
#include "recording/LittleEndian.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace
{
/// Bytes in one row of Width pixels of BitCount bits, padded to a multiple of 4, in checked
/// arithmetic.
int32_t PaddedRowSize(int32_t Width, int32_t BitCount)
{
    // Rounds the row's bits up to whole 32-bit words. Width 10 at 4 bits gives (40 + 31) / 32 = 2
    // words, 8 bytes; width 3 at 24 bits gives 103 / 32 = 3 words, 12 bytes.
    return CheckedMul((CheckedAdd(CheckedMul(Width, BitCount), 31) / 32), 4);
}

void StoreDibHeader(const TBitmapInfoHeader& Header, uint8_t* Dest)
{
    // Dest needs DibHeaderSize bytes. The casts of the signed fields keep their two's-complement
    // bits.
    StoreU32(Dest + 0, Header.biSize);
    StoreU32(Dest + 4, static_cast<uint32_t>(Header.biWidth));
    StoreU32(Dest + 8, static_cast<uint32_t>(Header.biHeight));
    StoreU16(Dest + 12, Header.biPlanes);
    StoreU16(Dest + 14, Header.biBitCount);
    StoreU32(Dest + 16, Header.biCompression);
    StoreU32(Dest + 20, Header.biSizeImage);
    StoreU32(Dest + 24, static_cast<uint32_t>(Header.biXPelsPerMeter));
    StoreU32(Dest + 28, static_cast<uint32_t>(Header.biYPelsPerMeter));
    StoreU32(Dest + 32, Header.biClrUsed);
    StoreU32(Dest + 36, Header.biClrImportant);
}

/// The bytes of the information block under Header: the header, then for bit counts of 8 or fewer
/// ColorCount colour entries.
int32_t InfoBlockSize(const TBitmapInfoHeader& Header, int32_t ColorCount)
{
    // A header that says 24 bits gets no table. A 32-bit bitmap's header already says 24 here, so
    // it gets none either.
    return Header.biBitCount == 24 ? DibHeaderSize
                                   : CheckedAdd(DibHeaderSize, CheckedMul(4, ColorCount));
}

/// Stores the header and, for bit counts of 8 or fewer, ColorCount colour entries after it.
void StoreInfoBlock(const TBitmapInfoHeader& Header, int32_t ColorCount, const TColorTable* Colors,
                    uint8_t* Dest)
{
    StoreDibHeader(Header, Dest);
    if (Header.biBitCount == 24)
        return;
    // Entries the bitmap's table does not have are black, as an unset palette entry would be.
    for (int32_t Index = 0; Index < ColorCount; ++Index)
    {
        // A null table, or an index past its end, gives the zeroed entry.
        const TRgbQuad Color = Colors && static_cast<size_t>(Index) < Colors->size()
                                   ? (*Colors)[static_cast<size_t>(Index)]
                                   : TRgbQuad{};
        // Entries are 4 bytes each, packed right after the header, in the DIB order blue, green,
        // red, reserved.
        uint8_t* Entry = Dest + DibHeaderSize + 4 * Index;
        Entry[0] = Color.Blue;
        Entry[1] = Color.Green;
        Entry[2] = Color.Red;
        Entry[3] = Color.Reserved;
    }
}
} // namespace

TBitmap::TBitmap(int32_t Width, int32_t Height, int32_t BitsPerPixel,
                 std::shared_ptr<const TColorTable> Colors)
    : FWidth(Width), FHeight(Height), FBitsPerPixel(BitsPerPixel), FColors(std::move(Colors))
{
    assert(Width >= 0 && Height >= 0 && "a bitmap cannot have a negative size");
    assert((BitsPerPixel == 1 || BitsPerPixel == 4 || BitsPerPixel == 8 || BitsPerPixel == 24 ||
            BitsPerPixel == 32) &&
           "pixel formats other than these have no DIB conversion");
    // 2^BitsPerPixel entries is the most that 1, 4 or 8-bit indexes can reach.
    assert((BitsPerPixel > 8 || (FColors && FColors->size() <= (size_t{1} << BitsPerPixel))) &&
           "an indexed bitmap needs a colour table its indexes can address");
    // The row size has to exist before the pixel block is sized from it. Checked arithmetic throws
    // instead of wrapping, and resize zeroes the new pixels, padding included.
    FRowSize = PaddedRowSize(Width, BitsPerPixel);
    FPixels.resize(static_cast<size_t>(CheckedMul(FRowSize, Height)));
}

uint8_t* TBitmap::ScanLine(int32_t Row)
{
    assert(Row >= 0 && Row < FHeight && "scan line outside the bitmap");
    // The offset is computed in size_t, so row × row size cannot overflow 32 bits.
    return FPixels.data() + static_cast<size_t>(Row) * static_cast<size_t>(FRowSize);
}

const uint8_t* TBitmap::ScanLine(int32_t Row) const
{
    assert(Row >= 0 && Row < FHeight && "scan line outside the bitmap");
    return FPixels.data() + static_cast<size_t>(Row) * static_cast<size_t>(FRowSize);
}

TBitmapDescription DescribeBitmap(const TBitmap& Bitmap)
{
    // Our bitmaps have one plane, so the bit count is bits per pixel.
    return {Bitmap.GetWidth(), Bitmap.GetHeight(), 1,
            static_cast<uint16_t>(Bitmap.GetBitsPerPixel())};
}

void BuildDibHeader(const TBitmapDescription& Bitmap, TBitmapInfoHeader& Header,
                    int32_t& ColorCount)
{
    // Resetting leaves compression at 0 (uncompressed), and resolution and important colours at 0.
    Header = {};
    Header.biSize = DibHeaderSize;
    Header.biWidth = Bitmap.bmWidth;
    Header.biHeight = Bitmap.bmHeight;
    // Both factors are 16 bits, so the product, at most 65535², fits in 32 bits.
    const uint32_t BitCount = uint32_t{Bitmap.bmPlanes} * uint32_t{Bitmap.bmBitsPixel};
    if (BitCount > 0xFFFF)
        throw ERangeError("Bit count " + std::to_string(BitCount) + " does not fit a DIB header");
    // Only counts of 8 bits or fewer use it; for 31 bits it wraps, as a 32-bit shift does.
    ColorCount = static_cast<int32_t>(uint32_t{1} << (BitCount % 32));
    Header.biPlanes = 1;
    // 8 bits gives 256 colours used; 24 bits leaves 0 even though ColorCount is 2^24.
    Header.biClrUsed = BitCount <= 8 ? static_cast<uint32_t>(ColorCount) : 0;
    // A DIB has no 16- or 32-bit format without bit masks, so those become plain 24-bit rows.
    Header.biBitCount = static_cast<uint16_t>(BitCount == 16 || BitCount == 32 ? 24 : BitCount);
    // For 640 × 480 at 8 bits the row is 640 bytes and the image 307,200. It is sized from the
    // stored bit count, so 32-bit rows are sized as 24-bit ones.
    const int32_t SizeImage =
        CheckedMul(PaddedRowSize(Header.biWidth, Header.biBitCount), Header.biHeight);
    if (SizeImage < 0)
        throw ERangeError("Negative DIB image size");
    Header.biSizeImage = static_cast<uint32_t>(SizeImage);
}

void BuildDibHeader(const TBitmap& Bitmap, TBitmapInfoHeader& Header, int32_t& ColorCount)
{
    BuildDibHeader(DescribeBitmap(Bitmap), Header, ColorCount);
}

void QueryDibSizes(const TBitmapDescription& Bitmap, int32_t& InfoSize, int32_t& ImageSize,
                   int32_t& ColorCount)
{
    TBitmapInfoHeader Header;
    BuildDibHeader(Bitmap, Header, ColorCount);
    InfoSize = InfoBlockSize(Header, ColorCount);
    // The header stored a non-negative int32_t here, so the cast back cannot change it.
    ImageSize = static_cast<int32_t>(Header.biSizeImage);
}

void QueryDibSizes(const TBitmap& Bitmap, int32_t& InfoSize, int32_t& ImageSize,
                   int32_t& ColorCount)
{
    QueryDibSizes(DescribeBitmap(Bitmap), InfoSize, ImageSize, ColorCount);
}

std::vector<uint8_t> DibInfoBlock(const TBitmapDescription& Bitmap, const TColorTable& Colors)
{
    TBitmapInfoHeader Header;
    int32_t ColorCount;
    BuildDibHeader(Bitmap, Header, ColorCount);
    std::vector<uint8_t> Info(static_cast<size_t>(InfoBlockSize(Header, ColorCount)));
    StoreInfoBlock(Header, ColorCount, &Colors, Info.data());
    return Info;
}

bool ReadDibBits(const TBitmap& Bitmap, std::span<uint8_t> Info, std::span<uint8_t> Bits)
{
    TBitmapInfoHeader Header;
    int32_t ColorCount;
    BuildDibHeader(Bitmap, Header, ColorCount);
    const int32_t InfoSize = InfoBlockSize(Header, ColorCount);
    const int32_t ImageSize = static_cast<int32_t>(Header.biSizeImage);
    // Both sizes are checked before anything is written, so false leaves both buffers untouched.
    if (Info.size() < static_cast<size_t>(InfoSize) || Bits.size() < static_cast<size_t>(ImageSize))
        return false;

    StoreInfoBlock(Header, ColorCount, Bitmap.GetColors().get(), Info.data());

    const int32_t Height = Bitmap.GetHeight();
    // For 24-bit output this is the padded 24-bit row, not the bitmap's row. A zero height skips
    // the division and writes no rows.
    const size_t DibRowSize = Height == 0 ? 0 : static_cast<size_t>(ImageSize / Height);
    for (int32_t Row = 0; Row < Height; ++Row)
    {
        // Output row 0 is the bitmap's bottom row.
        const uint8_t* Source = Bitmap.ScanLine(Height - 1 - Row);
        uint8_t* Dest = Bits.data() + static_cast<size_t>(Row) * DibRowSize;
        if (Bitmap.GetBitsPerPixel() != 32)
        {
            // Same bit count: the stored row, padding included, is already the DIB row.
            std::memcpy(Dest, Source, DibRowSize);
            continue;
        }
        const int32_t Width = Bitmap.GetWidth();
        for (int32_t X = 0; X < Width; ++X)
            std::memcpy(Dest + 3 * X, Source + 4 * X, 3);
        // Zeroes the row's padding: at width 3 that is 9 data bytes, then 3 zeros to reach 12.
        std::fill(Dest + 3 * static_cast<size_t>(Width), Dest + DibRowSize, uint8_t{0});
    }
    return true;
}
