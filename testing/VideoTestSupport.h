#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// A 0xAARRGGBB image, rows Width words apart, top row first.
struct TTestImage
{
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Pixels;
};

/// A picture like the arena's: black, with discs in shades of a few bright colours whose places
/// depend on Seed, so that frames can be told apart.
TTestImage MakeTestImage(int32_t Width, int32_t Height, int32_t Seed);

/// The image as rgb24 rows, top row first.
std::vector<uint8_t> ToRgb(const TTestImage& Image);

/// The image as the frame palette shows it, as rgb24 rows: what an 8-bit format must hold.
std::vector<uint8_t> ToPaletteRgb(const TTestImage& Image);

/// Peak signal-to-noise ratio in decibels of two rgb24 images of one size (infinite when equal).
double Psnr(const std::vector<uint8_t>& Actual, const std::vector<uint8_t>& Expected);

/// Frame Index of a full-colour video file through 4:2:0 colour (BT.709, limited range) and back,
/// as rgb24 rows: the best a 4:2:0 file of it can hold.
std::vector<uint8_t> Through420(const std::string& FfmpegPath, const std::string& Path,
                                int32_t Index);

/// The loop count of a GIF's application extension (0: for ever); nothing when it has none, so
/// that it plays once.
std::optional<int32_t> GifLoopCount(const std::string& Path);

/// The container's duration in seconds as ffprobe reports it; nothing when it reports none.
std::optional<double> ProbeDuration(const std::string& FfprobePath, const std::string& Path);

/// A file system of Bytes bytes mounted on a fresh folder for one test, so that a write can run
/// into a really full (or read-only) disk; unmounted and removed when the test is done. Mounting
/// needs root: Folder() is empty when it failed, and Why() says why.
class TSmallDisk
{
public:
    explicit TSmallDisk(uint64_t Bytes, bool ReadOnly = false);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    const std::string& Folder() const { return FFolder; }
    const std::string& Why() const { return FWhy; }

private:
    std::string FFolder;
    std::string FWhy;
};
