/*
 * MakeTestImage draws a repeatable seeded picture. ToRgb and ToPaletteRgb turn it into the rgb24
 * bytes a decoded frame should match, and Psnr measures how close a frame comes. Through420,
 * ProbeDuration and GifLoopCount read results back through ffmpeg, ffprobe or the GIF bytes.
 * TSmallDisk provides a tmpfs mount of fixed size for full-disk or read-only tests.
 */
#include "testing/VideoTestSupport.h"

#include "recording/Palette.h"
#include "testing/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <sys/mount.h>
#include <unistd.h>

namespace
{
/// Shades of the kind of colours the arena paints: each bright colour darkened by depth.
constexpr uint32_t BrightColors[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0xFFFFFF};

// Scales each 8-bit channel by (255 - Depth) / 255 and makes alpha opaque; for example, 0xFF0000
// at Depth 199 gives a red channel of 255 * 56 / 255 = 56, and the others stay 0.
uint32_t Shade(uint32_t Color, int32_t Depth)
{
    const auto Channel = [&](int Shift) {
        return ((Color >> Shift & 0xFF) * static_cast<uint32_t>(255 - Depth) / 255) << Shift;
    };
    return 0xFF000000u | Channel(16) | Channel(8) | Channel(0);
}
} // namespace

TTestImage MakeTestImage(int32_t Width, int32_t Height, int32_t Seed)
{
    TTestImage Image{Width, Height,
                     std::vector<uint32_t>(static_cast<size_t>(Width) * Height, 0xFF000000u)};
    // The generator state depends only on Seed, so the same Seed and size always give the same
    // picture.
    uint32_t State = static_cast<uint32_t>(Seed) * 2654435761u + 12345u;
    const auto Next = [&State](uint32_t Limit) {
        // A linear congruential step; the low 8 bits, the weakest in such a generator, are dropped
        // before the modulo.
        State = State * 1664525u + 1013904223u;
        return (State >> 8) % Limit;
    };
    for (int Disc = 0; Disc < 40; ++Disc)
    {
        const int32_t CenterX = static_cast<int32_t>(Next(static_cast<uint32_t>(Width)));
        const int32_t CenterY = static_cast<int32_t>(Next(static_cast<uint32_t>(Height)));
        const int32_t Radius = 4 + static_cast<int32_t>(Next(20));
        const uint32_t Color =
            Shade(BrightColors[Next(std::size(BrightColors))], static_cast<int32_t>(Next(200)));
        // Only the disc's bounding square, clipped to the image, is scanned, and later discs
        // overwrite earlier ones where they overlap.
        for (int32_t Y = std::max(0, CenterY - Radius); Y < std::min(Height, CenterY + Radius); ++Y)
            for (int32_t X = std::max(0, CenterX - Radius); X < std::min(Width, CenterX + Radius);
                 ++X)
                if ((X - CenterX) * (X - CenterX) + (Y - CenterY) * (Y - CenterY) <=
                    Radius * Radius)
                    Image.Pixels[static_cast<size_t>(Y) * Width + X] = Color;
    }
    return Image;
}

std::vector<uint8_t> ToRgb(const TTestImage& Image)
{
    std::vector<uint8_t> Rgb;
    Rgb.reserve(Image.Pixels.size() * 3);
    for (const uint32_t Pixel : Image.Pixels)
        Rgb.insert(Rgb.end(), {static_cast<uint8_t>(Pixel >> 16), static_cast<uint8_t>(Pixel >> 8),
                               static_cast<uint8_t>(Pixel)});
    return Rgb;
}

std::vector<uint8_t> ToPaletteRgb(const TTestImage& Image)
{
    const TFramePalette& Palette = TFramePalette::Instance();
    std::vector<uint8_t> Rgb;
    Rgb.reserve(Image.Pixels.size() * 3);
    for (const uint32_t Pixel : Image.Pixels)
    {
        const TPaletteEntry& Entry = Palette.Entries()[Palette.Nearest(
            static_cast<uint8_t>(Pixel >> 16), static_cast<uint8_t>(Pixel >> 8),
            static_cast<uint8_t>(Pixel))];
        Rgb.insert(Rgb.end(), {Entry.Red, Entry.Green, Entry.Blue});
    }
    return Rgb;
}

double Psnr(const std::vector<uint8_t>& Actual, const std::vector<uint8_t>& Expected)
{
    // A size mismatch fails the test but still returns 0, so the caller can carry on.
    EXPECT_EQ(Actual.size(), Expected.size());
    if (Actual.size() != Expected.size() || Actual.empty())
        return 0;
    double SquaredError = 0;
    for (size_t Index = 0; Index < Actual.size(); ++Index)
    {
        const double Difference = double(Actual[Index]) - double(Expected[Index]);
        SquaredError += Difference * Difference;
    }
    if (SquaredError == 0)
        return std::numeric_limits<double>::infinity();
    // Uses the mean squared error over every byte; an error of 1 on each byte gives 10 *
    // log10(65025), about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (SquaredError / double(Actual.size())));
}

std::vector<uint8_t> Through420(const std::string& FfmpegPath, const std::string& Path,
                                int32_t Index)
{
    // The comma inside eq(n\,Index) is escaped so the filter graph does not read it as a
    // separator. The chosen frame goes to yuv420p and back to rgb24 and is written raw to standard
    // output.
    const std::vector<std::string> Words = {
        FfmpegPath,
        "-v",
        "error",
        "-nostdin",
        "-i",
        Path,
        "-vf",
        "select=eq(n\\," + std::to_string(Index) +
            "),scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
            "scale=in_color_matrix=bt709:in_range=tv,format=rgb24",
        "-frames:v",
        "1",
        "-f",
        "rawvideo",
        "-"};
    const TRunResult Result = RunProgram(TCommand{.Words = Words});
    // On failure this reports the command line and ffmpeg's error output, yet still returns
    // whatever standard output held.
    EXPECT_EQ(Result.ExitCode, 0) << testing::PrintToString(Words) << "\n" << Result.Err;
    return {Result.Out.begin(), Result.Out.end()};
}

std::optional<int32_t> GifLoopCount(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    const std::string Bytes{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    // Application extension: 21 FF 0B "NETSCAPE2.0", then a sub-block 03 01 <count, 16 bits LE>.
    const std::string Marker = std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0";
    const size_t At = Bytes.find(Marker);
    // The four bytes after the marker must exist: sub-block size 3, id 1, then the count; for
    // example, 03 01 05 00 yields 5.
    if (At == std::string::npos || At + Marker.size() + 4 > Bytes.size() ||
        Bytes[At + Marker.size()] != 3 || Bytes[At + Marker.size() + 1] != 1)
        return std::nullopt;
    const auto Byte = [&](size_t Offset) {
        return static_cast<int32_t>(static_cast<uint8_t>(Bytes[At + Marker.size() + Offset]));
    };
    return Byte(2) | Byte(3) << 8;
}

std::optional<double> ProbeDuration(const std::string& FfprobePath, const std::string& Path)
{
    const TRunResult Result = RunProgram(
        TCommand{.Words = {FfprobePath, "-v", "error", "-show_entries", "format=duration", "-of",
                           "default=noprint_wrappers=1:nokey=1", Path}});
    const char* Line = Result.Out.c_str();
    char* End = nullptr;
    const double Seconds = std::strtod(Line, &End);
    // Output that does not begin with a number, such as empty output, means no duration.
    if (End == Line)
        return std::nullopt;
    return Seconds;
}

TSmallDisk::TSmallDisk(uint64_t Bytes, bool ReadOnly)
{
    char Template[] = "/tmp/marblecloud-disk-XXXXXX";
    if (::mkdtemp(Template) == nullptr)
    {
        FWhy = std::string("cannot make a mount point: ") + std::strerror(errno);
        return;
    }
    const std::string Options = "size=" + std::to_string(Bytes) + ",mode=0777";
    // mode=0777 lets non-root test processes write at the mount's root; a failed mount removes the
    // folder just created.
    if (::mount("tmpfs", Template, "tmpfs", ReadOnly ? MS_RDONLY : 0, Options.c_str()) != 0)
    {
        FWhy = std::string("cannot mount a small disk (needs root): ") + std::strerror(errno);
        ::rmdir(Template);
        return;
    }
    FFolder = Template;
}

// MNT_DETACH removes the mount even while something in it is still busy, and then the mount point
// folder goes.
TSmallDisk::~TSmallDisk()
{
    if (FFolder.empty())
        return;
    ::umount2(FFolder.c_str(), MNT_DETACH);
    ::rmdir(FFolder.c_str());
}
