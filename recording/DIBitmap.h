#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

/// One colour table entry in the order a DIB stores it.
struct TRgbQuad
{
    uint8_t Blue = 0;
    uint8_t Green = 0;
    uint8_t Red = 0;
    uint8_t Reserved = 0;

    friend bool operator==(const TRgbQuad&, const TRgbQuad&) = default;
};

using TColorTable = std::vector<TRgbQuad>;

/// A bitmap in memory: Height rows of Width pixels, top row first, each row padded with zeros to
/// a multiple of 4 bytes. With 1, 4 or 8 bits per pixel the pixels are indexes into a colour table
/// that many bitmaps share (a recording holds thousands of frames with one palette); with 24 or 32
/// bits they are blue, green, red (and an unused fourth byte).
class TBitmap
{
public:
    /// Width and Height are not negative; BitsPerPixel is 1, 4, 8, 24 or 32, and the indexed
    /// formats need a colour table of at most 2^BitsPerPixel entries. The pixels start zeroed.
    /// A pixel block beyond 32-bit sizes raises EOverflowError.
    TBitmap(int32_t Width, int32_t Height, int32_t BitsPerPixel,
            std::shared_ptr<const TColorTable> Colors = nullptr);

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    int32_t GetBitsPerPixel() const { return FBitsPerPixel; }
    /// Bytes per row, padding included.
    int32_t GetRowSize() const { return FRowSize; }
    /// The shared colour table; null for 24 and 32 bits per pixel.
    const std::shared_ptr<const TColorTable>& GetColors() const { return FColors; }

    /// Row Row of the pixels, 0 being the top row.
    uint8_t* ScanLine(int32_t Row);
    const uint8_t* ScanLine(int32_t Row) const;

    std::span<uint8_t> GetPixels() { return FPixels; }
    std::span<const uint8_t> GetPixels() const { return FPixels; }

private:
    int32_t FWidth;
    int32_t FHeight;
    int32_t FBitsPerPixel;
    int32_t FRowSize;
    std::shared_ptr<const TColorTable> FColors;
    std::vector<uint8_t> FPixels;
};

/// What a DIB header is built from: the bit count is bmPlanes × bmBitsPixel.
struct TBitmapDescription
{
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;
    uint16_t bmPlanes = 1;
    uint16_t bmBitsPixel = 0;
};

/// The description of a bitmap of ours, which always has one plane.
TBitmapDescription DescribeBitmap(const TBitmap& Bitmap);

/// The 40-byte header of a device-independent bitmap. A positive biHeight means bottom row first.
struct TBitmapInfoHeader
{
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

constexpr int32_t DibHeaderSize = 40;

/// Describes the bitmap as an uncompressed DIB with rows bottom row first. 16 and 32 bits per pixel
/// become 24; bit counts of 8 or fewer carry a colour table. ColorCount is 2^(bit count mod 32),
/// taken before 16 and 32 become 24. A bit count above 65,535 or a negative image size raises
/// ERangeError; an image size beyond 32 bits raises EOverflowError.
void BuildDibHeader(const TBitmapDescription& Bitmap, TBitmapInfoHeader& Header,
                    int32_t& ColorCount);
void BuildDibHeader(const TBitmap& Bitmap, TBitmapInfoHeader& Header, int32_t& ColorCount);

/// The sizes of the bitmap as a DIB: the information block (header and colour table), the pixel
/// image, and the colour count of BuildDibHeader.
void QueryDibSizes(const TBitmapDescription& Bitmap, int32_t& InfoSize, int32_t& ImageSize,
                   int32_t& ColorCount);
void QueryDibSizes(const TBitmap& Bitmap, int32_t& InfoSize, int32_t& ImageSize,
                   int32_t& ColorCount);

/// The information block of a DIB of this description: its header, then (for 8 bits or fewer)
/// its colour table from Colors, with black for entries that Colors lacks.
std::vector<uint8_t> DibInfoBlock(const TBitmapDescription& Bitmap, const TColorTable& Colors);

/// Fills Info with the bitmap's DIB header (little-endian) and colour table, and Bits with its
/// pixel rows bottom row first, each padded with zeros to a multiple of 4 bytes. False, with
/// nothing written, when either buffer is smaller than QueryDibSizes says.
bool ReadDibBits(const TBitmap& Bitmap, std::span<uint8_t> Info, std::span<uint8_t> Bits);
