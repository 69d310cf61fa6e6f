/*
 * Tests how a bitmap becomes a DIB. BuildDibHeader and QueryDibSizes are checked together against
 * a table of plane and bit counts. BuildDibHeader is checked to raise for sizes a header cannot
 * hold. ReadDibBits is checked to fill the info block and pixel rows bottom row first, padded to
 * four bytes, and to leave both buffers untouched when either is too small.
 */
#include "recording/DIBitmap.h"

#include "platform/Checked.h"
#include "recording/LittleEndian.h"

#include <gtest/gtest.h>

#include <vector>

TEST(BuildDibHeader, DescribesEveryBitCountWithItsSizes)
{
    // Inputs (planes, bits, width, height), then the expected header fields, colour count and info
    // size. For example, 1 bit × 10 pixels is 10 bits, padded to 32, so 4 bytes a row × 10 rows =
    // 40, and 40 + 2 entries × 4 = 48. For 8 bits, 640 × 480 = 307200, and 40 + 256 × 4 = 1064.
    const struct
    {
        uint16_t Planes;
        uint16_t Bits;
        int32_t Width;
        int32_t Height;
        uint16_t BitCount;
        uint32_t SizeImage;
        uint32_t ClrUsed;
        int32_t ColorCount;
        int32_t InfoSize;
    } Cases[] = {
        {1, 1, 10, 10, 1, 40, 2, 2, 48},
        {1, 4, 10, 10, 4, 80, 16, 16, 104},
        {1, 8, 640, 480, 8, 307200, 256, 256, 1064},
        {1, 16, 3, 2, 24, 24, 0, 65536, 40},
        {1, 24, 3, 2, 24, 24, 0, 16777216, 40},
        {1, 32, 3, 2, 24, 24, 0, 1, 40},
        {2, 4, 3, 2, 8, 8, 256, 256, 1064}, // the bit count is planes × bits
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << Case.Planes << " × " << Case.Bits << " bits");
        const TBitmapDescription Bitmap{Case.Width, Case.Height, Case.Planes, Case.Bits};
        TBitmapInfoHeader Header;
        int32_t ColorCount = 0;
        BuildDibHeader(Bitmap, Header, ColorCount);
        EXPECT_EQ(Header.biSize, 40u);
        EXPECT_EQ(Header.biWidth, Case.Width);
        EXPECT_EQ(Header.biHeight, Case.Height);
        // Planes are folded into the bit count, so the header says one plane even in the two-plane
        // case, where 2 × 4 gives 8 bits.
        EXPECT_EQ(Header.biPlanes, 1);
        EXPECT_EQ(Header.biBitCount, Case.BitCount);
        EXPECT_EQ(Header.biCompression, 0u);
        EXPECT_EQ(Header.biSizeImage, Case.SizeImage);
        EXPECT_EQ(Header.biXPelsPerMeter, 0);
        EXPECT_EQ(Header.biYPelsPerMeter, 0);
        EXPECT_EQ(Header.biClrUsed, Case.ClrUsed);
        EXPECT_EQ(Header.biClrImportant, 0u);
        EXPECT_EQ(ColorCount, Case.ColorCount);

        int32_t InfoSize = 0;
        int32_t ImageSize = 0;
        ColorCount = 0;
        // QueryDibSizes must agree with the header it builds: the image size equals biSizeImage,
        // and the colour count is the same.
        QueryDibSizes(Bitmap, InfoSize, ImageSize, ColorCount);
        EXPECT_EQ(InfoSize, Case.InfoSize);
        EXPECT_EQ(ImageSize, static_cast<int32_t>(Case.SizeImage));
        EXPECT_EQ(ColorCount, Case.ColorCount);
    }
}

TEST(BuildDibHeader, RaisesForSizesAHeaderCannotHold)
{
    TBitmapInfoHeader Header;
    int32_t ColorCount;
    // 2 planes × 40000 bits is 80000 bits a pixel, more than the 16-bit biBitCount field can hold.
    EXPECT_THROW(BuildDibHeader(TBitmapDescription{10, 10, 2, 40000}, Header, ColorCount),
                 ERangeError);
    EXPECT_THROW(BuildDibHeader(TBitmapDescription{10, -1, 1, 8}, Header, ColorCount), ERangeError);
    // Width × bits, then the image: 16 bits become 24, so the DIB outgrows the bitmap itself.
    EXPECT_THROW(BuildDibHeader(TBitmapDescription{100000000, 1, 1, 24}, Header, ColorCount),
                 EOverflowError);
    // At 24 bits, 40000 × 3 bytes × 30000 rows is 3.6e9, past the int32 limit of about 2.15e9; at
    // 8 bits the same size is 1.2e9 and fits.
    EXPECT_THROW(BuildDibHeader(TBitmapDescription{40000, 30000, 1, 16}, Header, ColorCount),
                 EOverflowError);
    EXPECT_NO_THROW(BuildDibHeader(TBitmapDescription{40000, 30000, 1, 8}, Header, ColorCount));
}

TEST(ReadDibBits, DeliversIndexedRowsBottomFirstWithTheColourTable)
{
    const auto Colors =
        std::make_shared<const TColorTable>(TColorTable{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
    TBitmap Bitmap(3, 2, 8, Colors);
    const uint8_t Top[3] = {0, 1, 2};
    const uint8_t Bottom[3] = {2, 2, 1};
    std::copy(Top, Top + 3, Bitmap.ScanLine(0));
    std::copy(Bottom, Bottom + 3, Bitmap.ScanLine(1));

    // Both buffers start as 0xEE so the test can see every byte ReadDibBits writes; 40 header
    // bytes plus 256 entries × 4 is 1064.
    std::vector<uint8_t> Info(1064, 0xEE);
    // 3 one-byte pixels padded to 4 bytes a row, × 2 rows, is 8.
    std::vector<uint8_t> Bits(8, 0xEE);
    ASSERT_TRUE(ReadDibBits(Bitmap, Info, Bits));

    EXPECT_EQ(LoadU32(&Info[0]), 40u);
    EXPECT_EQ(LoadU32(&Info[4]), 3u);
    EXPECT_EQ(LoadU32(&Info[8]), 2u);
    EXPECT_EQ(LoadU16(&Info[12]), 1u);
    EXPECT_EQ(LoadU16(&Info[14]), 8u);
    EXPECT_EQ(LoadU32(&Info[16]), 0u);
    EXPECT_EQ(LoadU32(&Info[20]), 8u);
    EXPECT_EQ(LoadU32(&Info[32]), 256u);
    EXPECT_EQ(std::vector<uint8_t>(Info.begin() + 40, Info.begin() + 52),
              (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
    // Entries the shared table does not have are black, not left over from the buffer.
    EXPECT_EQ(std::vector<uint8_t>(Info.begin() + 52, Info.end()), std::vector<uint8_t>(1012, 0));
    // The bottom row comes first: 2,2,1 and a zero pad byte, then the top row 0,1,2 and its pad.
    EXPECT_EQ(Bits, (std::vector<uint8_t>{2, 2, 1, 0, 0, 1, 2, 0}));
}

TEST(ReadDibBits, Delivers24And32BitPixelsAs24BitRows)
{
    for (int32_t BitsPerPixel : {24, 32})
    {
        SCOPED_TRACE(BitsPerPixel);
        TBitmap Bitmap(3, 2, BitsPerPixel);
        const int32_t PixelSize = BitsPerPixel / 8;
        for (int32_t Row = 0; Row < 2; ++Row)
            for (int32_t X = 0; X < 3; ++X)
            {
                uint8_t* Pixel = Bitmap.ScanLine(Row) + PixelSize * X;
                Pixel[0] = static_cast<uint8_t>(10 * Row + X); // blue
                Pixel[1] = 100;
                Pixel[2] = 200;
                if (PixelSize == 4)
                    Pixel[3] = 0xAA; // unused, must not reach the DIB
            }
        // A 24-bit DIB has no colour table, so 40 header bytes are enough.
        std::vector<uint8_t> Info(40);
        std::vector<uint8_t> Bits(24, 0xEE);
        ASSERT_TRUE(ReadDibBits(Bitmap, Info, Bits));
        EXPECT_EQ(LoadU16(&Info[14]), 24u);
        EXPECT_EQ(LoadU32(&Info[20]), 24u);
        EXPECT_EQ(LoadU32(&Info[32]), 0u);
        // Row 1 comes first (blue 10, 11, 12), then row 0 (blue 0, 1, 2); each 9-byte row gets 3
        // zero bytes to reach 12, so 24 in all.
        EXPECT_EQ(Bits, (std::vector<uint8_t>{10, 100, 200, 11, 100, 200, 12, 100, 200, 0, 0, 0,
                                              0,  100, 200, 1,  100, 200, 2,  100, 200, 0, 0, 0}));
    }
}

TEST(ReadDibBits, RefusesBuffersSmallerThanTheSizes)
{
    // The table has only two entries, yet an 8-bit DIB still needs 1064 info bytes, so 1063 is one
    // short.
    TBitmap Bitmap(3, 2, 8, std::make_shared<const TColorTable>(2));
    std::vector<uint8_t> Info(1063, 0xEE);
    std::vector<uint8_t> Bits(8, 0xEE);
    EXPECT_FALSE(ReadDibBits(Bitmap, Info, Bits));
    Info.resize(1064, 0xEE);
    Bits.resize(7);
    EXPECT_FALSE(ReadDibBits(Bitmap, Info, Bits));
    // A refused call writes nothing into either buffer.
    EXPECT_EQ(Info, std::vector<uint8_t>(1064, 0xEE));
    EXPECT_EQ(Bits, std::vector<uint8_t>(7, 0xEE));
}
