/*
 * Tests TVideoFile in every output format, along with the name parsing that goes with it:
 * VideoFormatForName, which picks a format by extension, and TFramePattern, which numbers the
 * files of a PNG sequence. The EveryFormat fixture runs each test once per entry of Probes, with a
 * fresh TTempFolder and settings for that format. The tests write frames, check what ffprobe and
 * ffmpeg read back when those tools are installed, and list the folder to show where temporary
 * files go. Other tests cover failures: closing without frames, targets that cannot be replaced, a
 * full disk, and destruction without Close. Each must leave the folder as it was.
 */
#include "video/VideoFile.h"

#include "testing/AviTestSupport.h"
#include "testing/TempFolder.h"
#include "testing/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>

#include <sys/stat.h>

namespace
{
constexpr int32_t Width = 320;
constexpr int32_t Height = 240;
constexpr int32_t FrameCount = 20;

// A PNG sequence is named by a printf-style pattern; every other format uses a single file named
// clip plus the format's extension.
std::string OutputName(TVideoFormat Format)
{
    return Format == TVideoFormat::PngSequence ? "frame-%05d.png"
                                               : std::string("clip") + VideoFormatExtension(Format);
}

/// The file that holds frame 0 (the first of a sequence).
std::string FirstFile(const TTempFolder& Folder, TVideoFormat Format)
{
    // Sequence files are numbered from 1, so frame 0 is written to frame-00001.png.
    return Folder.Path(Format == TVideoFormat::PngSequence ? "frame-00001.png"
                                                           : OutputName(Format));
}

/// Writes Count frames of MakeTestImage, Seed 0, 1, 2, ...
void WriteFrames(const std::string& FileName, const TVideoSettings& Settings, int32_t Count)
{
    TVideoFile File(FileName, Settings);
    for (int32_t Frame = 0; Frame < Count; ++Frame)
        File.AddFrame(MakeTestImage(Settings.Width, Settings.Height, Frame).Pixels.data(),
                      Settings.Width);
    File.Close();
}

/// The message of the EVideoError that Action raises; empty when it raises none.
std::string VideoError(const std::function<void()>& Action)
{
    try
    {
        Action();
    }
    catch (const EVideoError& Error)
    {
        return Error.what();
    }
    return "";
}

bool HaveFfmpeg()
{
    return FindTool("ffprobe") && FindTool("ffmpeg");
}

// The codec and pixel format that ffprobe must report for the format's output.
struct TProbeExpectation
{
    TVideoFormat Format;
    const char* Codec;
    const char* PixelFormat;
};

// gtest calls this to print a parameter in failure messages; the extension is enough to tell the
// cases apart.
void PrintTo(const TProbeExpectation& Expectation, std::ostream* Out)
{
    *Out << VideoFormatExtension(Expectation.Format);
}

constexpr TProbeExpectation Probes[] = {
    {TVideoFormat::Avi, "rawvideo", "pal8"}, {TVideoFormat::Mp4, "h264", "yuv420p"},
    {TVideoFormat::WebM, "vp9", "yuv420p"},  {TVideoFormat::Mkv, "ffv1", "bgr0"},
    {TVideoFormat::Gif, "gif", "bgra"},      {TVideoFormat::PngSequence, "png", "rgb24"},
};

class EveryFormat : public testing::TestWithParam<TProbeExpectation>
{
protected:
    // Only the format and size are set; everything else keeps TVideoSettings' defaults.
    TVideoSettings Settings() const
    {
        TVideoSettings Result;
        Result.Format = GetParam().Format;
        Result.Width = Width;
        Result.Height = Height;
        return Result;
    }

    // gtest builds a new fixture for each test, so every test starts with an empty folder.
    TTempFolder Folder;
};
} // namespace

// The extension must follow a non-empty base name and end the name. A hidden name such as ".mp4",
// a trailing slash, or a further suffix such as ".part" gives no format.
TEST(VideoFormatForName, PicksTheFormatByExtensionInAnyCase)
{
    const struct
    {
        const char* Name;
        std::optional<TVideoFormat> Format;
    } Cases[] = {
        {"clip.avi", TVideoFormat::Avi},
        {"dir/clip.MP4", TVideoFormat::Mp4},
        {"clip.WebM", TVideoFormat::WebM},
        {"clip.mkv", TVideoFormat::Mkv},
        {"a.b.gif", TVideoFormat::Gif},
        {"frame-%05d.png", TVideoFormat::PngSequence},
        {"clip.mov", std::nullopt},
        {"clip", std::nullopt},
        {"clip.mp4.part", std::nullopt},
        {".mp4", std::nullopt},
        {"dir/.gif", std::nullopt},
        {"clip.mp4/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(VideoFormatForName(Case.Name), Case.Format) << Case.Name;
}

// The width is a minimum: 123456 under %05d takes six digits. %% gives a single '%', and a dot in
// a folder's name does not disturb the number.
TEST(FramePattern, NumbersFramesAsPrintfWould)
{
    const struct
    {
        const char* Pattern;
        int64_t Number;
        const char* Name;
    } Cases[] = {
        {"frame-%05d.png", 1, "frame-00001.png"},
        {"frame-%05d.png", 123456, "frame-123456.png"},
        {"%d.png", 7, "7.png"},
        {"out/100%%-%03d.png", 42, "out/100%-042.png"},
        {"dir.v2/f%01d.png", 10, "dir.v2/f10.png"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(TFramePattern(Case.Pattern).FileName(Case.Number), Case.Name) << Case.Pattern;
}

// The only form allowed is %d or %0 followed by a single digit from 1 to 9. So %5d (no zero),
// %012d (two digits) and %00d are refused, and so is a number in a folder's name. Each message
// quotes the pattern.
TEST(FramePattern, RefusesNamesWithoutExactlyOneFrameNumber)
{
    const struct
    {
        const char* Pattern;
        const char* Cause;
    } Cases[] = {
        {"frame.png", "has no frame number"},
        {"100%%.png", "has no frame number"},
        {"a%d-%d.png", "more than one frame number"},
        {"f%s.png", "may use '%' only in"},
        {"f%5d.png", "may use '%' only in"},
        {"f%00d.png", "needs a digit from 1 to 9"},
        {"f%012d.png", "may use '%' only in"},
        {"f%.png", "may use '%' only in"},
        {"f%", "may use '%' only in"},
        {"f%0", "needs a digit from 1 to 9"},
        {"run%d/f.png", "in a folder's name"},
    };
    for (const auto& Case : Cases)
    {
        const std::string Message = VideoError([&] { TFramePattern Pattern(Case.Pattern); });
        EXPECT_NE(Message.find(Case.Cause), std::string::npos) << Case.Pattern << ": " << Message;
        EXPECT_NE(Message.find(std::string("\"") + Case.Pattern + "\""), std::string::npos)
            << Message;
    }
}

TEST_P(EveryFormat, IsReadByFfprobeWithItsSizeFrameCountAndRate)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // Writing must raise nothing before the probe results are checked.
    ASSERT_EQ(VideoError([&] {
                  WriteFrames(Folder.Path(OutputName(GetParam().Format)), Settings(), FrameCount);
              }),
              "");

    const auto Ffprobe = *FindTool("ffprobe");
    auto Fields = ProbeVideo(Ffprobe, FirstFile(Folder, GetParam().Format));
    EXPECT_EQ(Fields["codec_name"], GetParam().Codec);
    EXPECT_EQ(Fields["pix_fmt"], GetParam().PixelFormat);
    EXPECT_EQ(Fields["width"], std::to_string(Width));
    EXPECT_EQ(Fields["height"], std::to_string(Height));
    // Each sequence file holds a single picture, so frame count and rate are not checked for PNG;
    // the folder listing takes their place.
    if (GetParam().Format == TVideoFormat::PngSequence)
    {
        // One file per frame, numbered from 1 and nothing else beside them.
        std::vector<std::string> Expected;
        for (int32_t Frame = 1; Frame <= FrameCount; ++Frame)
            Expected.push_back(TFramePattern("frame-%05d.png").FileName(Frame));
        EXPECT_EQ(Folder.Entries(), Expected);
        return;
    }
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{OutputName(GetParam().Format)});
    EXPECT_EQ(Fields["nb_read_frames"], std::to_string(FrameCount));
    if (GetParam().Format == TVideoFormat::Gif)
    {
        // GIF counts time in hundredths of a second: the frames' delays add up to the length.
        const auto Duration = ProbeDuration(Ffprobe, FirstFile(Folder, GetParam().Format));
        ASSERT_TRUE(Duration);
        EXPECT_NEAR(*Duration, FrameCount / 18.0, 0.02);
    }
    else
        EXPECT_EQ(Fields["r_frame_rate"], "18/1");
}

TEST_P(EveryFormat, HoldsThePicturesGiven)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    const TVideoFormat Format = GetParam().Format;
    ASSERT_EQ(VideoError([&] { WriteFrames(Folder.Path(OutputName(Format)), Settings(), 3); }), "");
    // For the lossy formats, an exact comparison gives way to a PSNR floor measured against a
    // lossless copy.
    const bool Lossy = VideoFormatHasQuality(Format);
    if (Lossy)
    {
        // What 4:2:0 colour can hold of these pictures, from a lossless copy of them.
        TVideoSettings Lossless = Settings();
        Lossless.Format = TVideoFormat::Mkv;
        WriteFrames(Folder.Path("lossless.mkv"), Lossless, 3);
    }

    const auto Ffmpeg = *FindTool("ffmpeg");
    // The first and the last of the three frames written.
    for (const int32_t Frame : {0, 2})
    {
        const TTestImage Image = MakeTestImage(Width, Height, Frame);
        const std::string File =
            Format == TVideoFormat::PngSequence
                ? Folder.Path(TFramePattern("frame-%05d.png").FileName(Frame + 1))
                : FirstFile(Folder, Format);
        const auto Decoded =
            DecodeFrameRgb(Ffmpeg, File, Format == TVideoFormat::PngSequence ? 0 : Frame);
        // The 8-bit palette formats must match the test picture as reduced to the palette; the
        // other lossless formats must match its full RGB.
        if (Format == TVideoFormat::Avi || Format == TVideoFormat::Gif)
            EXPECT_TRUE(Decoded == ToPaletteRgb(Image)) << "frame " << Frame;
        else if (!Lossy)
            EXPECT_TRUE(Decoded == ToRgb(Image)) << "frame " << Frame;
        else
        {
            // The discs' sharp, saturated edges are what 4:2:0 colour holds worst; the encoder at
            // its default quality should lose little more. How much more varies with the
            // encoder's thread count and with the compiler of this code: 1.07 dB for MP4 built by
            // clang, on one core and on two.
            const double Ceiling =
                Psnr(Through420(Ffmpeg, Folder.Path("lossless.mkv"), Frame), ToRgb(Image));
            // The encoder may lose at most 1.5 dB more than 4:2:0 colour alone.
            EXPECT_GE(Psnr(Decoded, ToRgb(Image)), Ceiling - 1.5)
                << "frame " << Frame << "; 4:2:0 alone: " << Ceiling << " dB";
        }
    }
}

// The braces make the stream and the TVideoFile close here, before the checks run.
TEST_P(EveryFormat, LeavesNothingWhenDestroyedUnclosedAndKeepsTheOldFile)
{
    const TVideoFormat Format = GetParam().Format;
    {
        std::ofstream(FirstFile(Folder, Format)) << "old";
    }
    {
        TVideoFile File(Folder.Path(OutputName(Format)), Settings());
        const TTestImage Image = MakeTestImage(Width, Height, 0);
        for (int32_t Frame = 0; Frame < 3; ++Frame)
            File.AddFrame(Image.Pixels.data(), Width);
    }
    std::ifstream Old(FirstFile(Folder, Format));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Old), {}), "old");
    // One entry, the old file, means the destructor also removed the temporary file it was
    // writing.
    EXPECT_EQ(Folder.Entries().size(), 1u);
}

TEST_P(EveryFormat, ListsExactlyTheTemporaryFilesItHoldsUntilTheyTakeTheirNames)
{
    const TVideoFormat Format = GetParam().Format;
    // Another program's file named as ours is never listed.
    const std::string Foreign = OutputName(Format) + ".1-0123456789abcdef.tmp";
    std::ofstream(Folder.Path(Foreign)) << "foreign";
    std::vector<std::string> Expected;
    {
        TVideoFile File(Folder.Path(OutputName(Format)), Settings());
        const TTestImage Image = MakeTestImage(Width, Height, 0);
        for (int32_t Frame = 0; Frame < 3; ++Frame)
            File.AddFrame(Image.Pixels.data(), Width);
        std::vector<std::string> Held;
        for (const std::string& Name : HeldVideoTemporaryFiles())
            Held.push_back(std::filesystem::path(Name).filename().string());
        std::sort(Held.begin(), Held.end());
        // The target does not exist yet, so every entry other than Foreign is a temporary file of
        // this TVideoFile.
        for (const std::string& Name : Folder.Entries())
            if (Name != Foreign)
                Expected.push_back(Name);
        std::sort(Expected.begin(), Expected.end());
        EXPECT_FALSE(Held.empty());
        EXPECT_EQ(Held, Expected);
        File.Close();
        // After Close the temporary files have taken their final names and are no longer listed.
        EXPECT_EQ(HeldVideoTemporaryFiles(), std::vector<std::string>{});
    }
    {
        TVideoFile Unclosed(Folder.Path(OutputName(Format)), Settings());
        // A file with no frames already holds a temporary file, and its destructor must release it
        // without Close.
        EXPECT_FALSE(HeldVideoTemporaryFiles().empty());
    }
    EXPECT_EQ(HeldVideoTemporaryFiles(), std::vector<std::string>{});
}

TEST_P(EveryFormat, RefusesToCloseWithoutFrames)
{
    const std::string Message = VideoError([&] {
        TVideoFile File(Folder.Path(OutputName(GetParam().Format)), Settings());
        File.Close();
    });
    EXPECT_NE(Message.find("there are no frames"), std::string::npos) << Message;
    // The failed Close leaves neither a target nor a temporary file.
    EXPECT_TRUE(Folder.Entries().empty());
}

TEST_P(EveryFormat, RefusesTargetsItCannotReplace)
{
    const TVideoFormat Format = GetParam().Format;
    const std::string Target = FirstFile(Folder, Format);
    struct TCase
    {
        const char* What;
        std::function<void()> Prepare;
        const char* Cause;
    };
    std::vector<TCase> Cases = {
        {"a folder", [&] { std::filesystem::create_directory(Target); }, "it is a folder"},
        {"a read-only file",
         [&] {
             std::ofstream(Target) << "old";
             ::chmod(Target.c_str(), 0444);
         },
         "the file is read-only"},
    };
    // What another user put there stays theirs: never replaced, never written through.
    const std::string Theirs = Folder.Path("theirs");
    // chown to a different user needs root, so the ownership cases run only as root.
    if (::geteuid() == 0)
    {
        Cases.push_back({"a set-id file of another user",
                         [&] {
                             std::ofstream(Target) << "old";
                             ASSERT_EQ(::chown(Target.c_str(), 65534, 65534), 0);
                             ::chmod(Target.c_str(), 06755);
                         },
                         "it belongs to another user"});
        // The link is ours but leads to the other user's file, so the file is refused through the
        // link as well.
        Cases.push_back({"a link of ours to a file of another user",
                         [&] {
                             std::ofstream(Theirs) << "old";
                             ASSERT_EQ(::chown(Theirs.c_str(), 65534, 65534), 0);
                             std::filesystem::create_symlink(Theirs, Target);
                         },
                         "it belongs to another user"});
    }
    for (const auto& Case : Cases)
    {
        // Clears the previous case's leftovers; remove_all is needed because one case makes the
        // target a folder.
        std::filesystem::remove(Theirs);
        std::filesystem::remove_all(Target);
        Case.Prepare();
        const std::string Message =
            VideoError([&] { WriteFrames(Folder.Path(OutputName(Format)), Settings(), 1); });
        EXPECT_EQ(Message, "Could not create \"" + Target + "\": " + Case.Cause) << Case.What;
        // Only the target, plus the other user's file when a case made one: no temporary file
        // stayed behind.
        EXPECT_EQ(Folder.Entries().size(), std::filesystem::exists(Theirs) ? 2u : 1u) << Case.What;
    }
    std::filesystem::remove(Theirs);

    const std::string Missing = Folder.Path("missing/" + OutputName(Format));
    const std::string Message = VideoError([&] { WriteFrames(Missing, Settings(), 1); });
    // A missing folder gives the system's error text in the message.
    EXPECT_NE(Message.find("No such file or directory"), std::string::npos) << Message;
}

TEST_P(EveryFormat, AReplacedFileKeepsOnlyTheReadAndWriteBits)
{
    const TVideoFormat Format = GetParam().Format;
    const std::string Target = FirstFile(Folder, Format);
    std::ofstream(Target) << "old";
    ASSERT_EQ(::chmod(Target.c_str(), 06755), 0);
    WriteFrames(Folder.Path(OutputName(Format)), Settings(), 1);
    struct stat Info;
    ASSERT_EQ(::stat(Target.c_str(), &Info), 0);
    // 06755 keeps only its read and write bits: 06755 & 0666 = 0644, so the setuid, setgid and
    // execute bits are dropped.
    EXPECT_EQ(Info.st_mode & 07777, 0644u);
    EXPECT_EQ(Info.st_uid, ::geteuid());
}

TEST_P(EveryFormat, AFullDiskFailsCleanly)
{
    // Frames of noise do not compress: a few fill the disk whatever the format.
    TSmallDisk Disk(256 * 1024);
    if (Disk.Folder().empty())
        GTEST_SKIP() << Disk.Why();
    TVideoSettings Settings = this->Settings();
    // The highest quality makes the lossy encoders keep as much of the noise as they can, so the
    // files grow fast.
    Settings.Quality = 100;
    // A fixed seed makes the noise, and so the point where the disk fills, the same on every run.
    std::mt19937 Noise(1);
    std::vector<uint32_t> Pixels(static_cast<size_t>(Width) * Height);
    const std::string Message = VideoError([&] {
        TVideoFile File(Disk.Folder() + "/" + OutputName(GetParam().Format), Settings);
        for (int32_t Frame = 0; Frame < 60; ++Frame)
        {
            for (uint32_t& Pixel : Pixels)
                Pixel = static_cast<uint32_t>(Noise());
            File.AddFrame(Pixels.data(), Width);
        }
        File.Close();
    });
    // The message names the file it could not write in the small disk's folder, followed by the
    // system's text for a full disk.
    EXPECT_NE(Message.find("Could not write \"" + Disk.Folder() + "/"), std::string::npos)
        << Message;
    EXPECT_NE(Message.find("No space left on device"), std::string::npos) << Message;
    // After the failure neither the target nor any temporary file is left on the disk.
    EXPECT_TRUE(std::filesystem::is_empty(Disk.Folder()));
}

INSTANTIATE_TEST_SUITE_P(VideoFile, EveryFormat, testing::ValuesIn(Probes),
                         [](const testing::TestParamInfo<TProbeExpectation>& Info) {
                             // Skips the dot, so the runs are named avi, mp4 and so on.
                             return std::string(VideoFormatExtension(Info.param.Format) + 1);
                         });

TEST(VideoFile, TheGifLoopsForEver)
{
    TTempFolder Folder;
    TVideoSettings Settings;
    Settings.Format = TVideoFormat::Gif;
    Settings.Width = Width;
    Settings.Height = Height;
    WriteFrames(Folder.Path("loop.gif"), Settings, 3);
    // A loop count of 0 in a GIF means it repeats without end.
    EXPECT_EQ(GifLoopCount(Folder.Path("loop.gif")), 0);
}

TEST(VideoFile, LowerQualityMakesSmallerFiles)
{
    TTempFolder Folder;
    for (const TVideoFormat Format : {TVideoFormat::Mp4, TVideoFormat::WebM})
    {
        TVideoSettings Settings;
        Settings.Format = Format;
        Settings.Width = Width;
        Settings.Height = Height;
        uintmax_t Sizes[2];
        for (const int32_t Quality : {20, 90})
        {
            Settings.Quality = Quality;
            const std::string Name =
                Folder.Path(std::to_string(Quality) + VideoFormatExtension(Format));
            WriteFrames(Name, Settings, 6);
            // Quality 20 is stored at index 0 and quality 90 at index 1.
            Sizes[Quality == 90] = std::filesystem::file_size(Name);
        }
        // The file at quality 90 must be more than twice the size of the one at quality 20.
        EXPECT_LT(Sizes[0] * 2, Sizes[1]) << VideoFormatExtension(Format);
    }
}
