/*
 * Tests Render by comparing its files with frames painted straight from a TWorld that is built and
 * ticked the same way. Job builds a render job with a fixed seed and the Lively parameters,
 * RenderNow runs it to the end, and PaintedFrames recomputes the expected images with the same
 * box, the same compose call and one tick before each frame. Tests that decode MP4, MKV, WebM, GIF
 * or PNG output need ffmpeg and ffprobe and are skipped without them. AVI frames are read
 * directly, so those tests need neither tool.
 */
#include "render/Renderer.h"

#include "arena/ArenaImage.h"
#include "recording/FrameCapture.h"
#include "render/tests/RenderTestSupport.h"
#include "testing/AviTestSupport.h"
#include "testing/TempFolder.h"
#include "testing/VideoTestSupport.h"
#include "world/World.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
/// A livelier world than the defaults: more balls, heat (whose jitter draws from the generator)
/// and gravity.
TWorldParameters Lively()
{
    // Starts from the defaults so that only these four fields differ; heat makes the world draw
    // from its random generator, so the seed decides the motion.
    TWorldParameters Parameters = DefaultParameters();
    Parameters.BallCount = 400;
    Parameters.SizeRange = 20;
    Parameters.Heat = 0.05;
    Parameters.Gravity = 0.01;
    return Parameters;
}

TRenderJob Job(const std::string& Output, int32_t Frames, TVideoFormat Format, int32_t Width = 640,
               int32_t Height = 480)
{
    TRenderJob Result;
    Result.Parameters = Lively();
    Result.Seed = 20240611;
    Result.FrameCount = Frames;
    Result.Output = Output;
    Result.Video.Format = Format;
    Result.Video.Width = Width;
    Result.Video.Height = Height;
    return Result;
}

/// The arena after each of the first Count ticks of the job's world, as rgb24.
std::vector<TTestImage> PaintedFrames(const TRenderJob& Job, int32_t Count)
{
    // The world's box must match the one Render uses: the enlarged small box when Scaled,
    // otherwise the full video size.
    const TSize Box = Job.Scaled ? ScaledBoxFor(Job.Video.Width, Job.Video.Height)
                                 : TSize{Job.Video.Width, Job.Video.Height};
    TWorld World(TWorldSetup{Job.Seed, Job.Parameters}, Box);
    QImage Image(Job.Video.Width, Job.Video.Height, QImage::Format_RGB32);
    std::vector<TRect> Changed;
    std::vector<TTestImage> Frames;
    for (int32_t Frame = 0; Frame < Count; ++Frame)
    {
        // The tick comes before painting, so Frames[0] is the arena after the first tick, not the
        // starting layout.
        World.Tick(Changed);
        if (Job.Scaled)
            ComposeScaledArena(World, Image);
        else
            ComposeArena(World, Image);
        TTestImage Copy{Image.width(), Image.height(), {}};
        for (int Y = 0; Y < Image.height(); ++Y)
        {
            // Each scanline is copied as width pixels of 32 bits, so the Pixels vector holds
            // exactly width × height values and no row padding.
            const auto* Row = reinterpret_cast<const uint32_t*>(Image.constScanLine(Y));
            Copy.Pixels.insert(Copy.Pixels.end(), Row, Row + Image.width());
        }
        Frames.push_back(std::move(Copy));
    }
    return Frames;
}

int32_t RenderNow(const TRenderJob& Job)
{
    // The flag is never set and no progress callback is passed, so the render writes every frame,
    // and the return value is the number of frames written.
    const std::atomic<bool> Stop = false;
    return Render(Job, Stop, nullptr);
}

bool HaveFfmpeg()
{
    // The decoding checks need both tools: ffprobe reads stream fields and ffmpeg decodes frames.
    return FindTool("ffprobe") && FindTool("ffmpeg");
}
} // namespace

TEST(Render, OneSeedGivesTheSameBytesAndAnotherSeedOthers)
{
    TTempFolder Folder;
    for (const TVideoFormat Format : {TVideoFormat::Avi, TVideoFormat::PngSequence})
    {
        const bool Png = Format == TVideoFormat::PngSequence;
        const auto Render = [&](const std::string& Name, uint64_t Seed) {
            // PNG numbering starts at 1, so an eight-frame run ends in "-8.png"; that last file is
            // compared, and for AVI the whole file is.
            TRenderJob Job = ::Job(Folder.Path(Name + (Png ? "-%d.png" : ".avi")), 8, Format);
            Job.Seed = Seed;
            EXPECT_EQ(RenderNow(Job), 8);
            return ReadWholeFile(Folder.Path(Name + (Png ? "-8.png" : ".avi")));
        };
        const std::string First = Render("first", 1);
        EXPECT_FALSE(First.empty());
        // The same seed must give identical bytes, and seed 2 must give different ones, for both
        // formats.
        EXPECT_TRUE(Render("again", 1) == First) << VideoFormatExtension(Format);
        EXPECT_FALSE(Render("other", 2) == First) << VideoFormatExtension(Format);
    }
}

TEST(Render, TheAviHoldsEachTickAsTheWindowRecordsIt)
{
    TTempFolder Folder;
    const TRenderJob Job = ::Job(Folder.Path("clip.avi"), 5, TVideoFormat::Avi);
    ASSERT_EQ(RenderNow(Job), 5);
    const auto Frames = AviFrames(Job.Output);
    const auto Painted = PaintedFrames(Job, 5);
    ASSERT_EQ(Frames.size(), 5u);
    for (size_t Frame = 0; Frame < Frames.size(); ++Frame)
    {
        // The window's capture, in the writer's layout: bottom row first.
        const auto Expected = ReduceFrame(Painted[Frame].Pixels.data(), 640, 480, 640);
        std::vector<uint8_t> Rows;
        for (int32_t Row = 479; Row >= 0; --Row)
            Rows.insert(Rows.end(), Expected->ScanLine(Row), Expected->ScanLine(Row) + 640);
        EXPECT_TRUE(Frames[Frame] == Rows) << "frame " << Frame;
    }
}

TEST(Render, TheFirstMp4FrameIsCloseToThePaintedImage)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    TTempFolder Folder;
    TRenderJob Job = ::Job(Folder.Path("clip.mp4"), 3, TVideoFormat::Mp4);
    Job.Parameters = DefaultParameters();
    ASSERT_EQ(RenderNow(Job), 3);
    const auto Decoded = DecodeFrameRgb(*FindTool("ffmpeg"), Job.Output, 0);
    // Only the first decoded frame is compared with the first painted one, and with default
    // parameters it must reach at least 35 dB PSNR.
    const double Quality = Psnr(Decoded, ToRgb(PaintedFrames(Job, 1)[0]));
    EXPECT_GE(Quality, 35.0);
    RecordProperty("psnr_db", std::to_string(Quality));
}

TEST(Render, ACrowdedMp4LosesLittleBeyondWhatHalfResolutionColourMust)
{
    // 2,000 balls with outlines one pixel wide in colours unlike their fill: 4:2:0 colour, which
    // players need, cannot hold that, whatever the quality. The encoder should add little to it.
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    TTempFolder Folder;
    TRenderJob Job = ::Job(Folder.Path("clip.mp4"), 3, TVideoFormat::Mp4);
    Job.Parameters = DefaultParameters();
    Job.Parameters.BallCount = 2000;
    ASSERT_EQ(RenderNow(Job), 3);
    TRenderJob Lossless = Job;
    Lossless.Output = Folder.Path("clip.mkv");
    Lossless.Video.Format = TVideoFormat::Mkv;
    ASSERT_EQ(RenderNow(Lossless), 3);

    const auto Ffmpeg = *FindTool("ffmpeg");
    const std::vector<uint8_t> Painted = ToRgb(PaintedFrames(Job, 1)[0]);
    const double Encoded = Psnr(DecodeFrameRgb(Ffmpeg, Job.Output, 0), Painted);
    // The ceiling is what the lossless MKV keeps after a pass through 4:2:0 colour alone. The MP4
    // may fall at most 1 dB below it; for example, a ceiling of 30 dB requires 29 dB or more.
    const double Ceiling = Psnr(Through420(Ffmpeg, Lossless.Output, 0), Painted);
    EXPECT_GE(Encoded, Ceiling - 1.0) << "4:2:0 alone: " << Ceiling << " dB";
    RecordProperty("psnr_db", std::to_string(Encoded));
    RecordProperty("psnr_420_db", std::to_string(Ceiling));
}

TEST(Render, TheLosslessFormatsHoldThePaintedImagesExactly)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    TTempFolder Folder;
    const TRenderJob Mkv = Job(Folder.Path("clip.mkv"), 4, TVideoFormat::Mkv);
    ASSERT_EQ(RenderNow(Mkv), 4);
    const TRenderJob Png = Job(Folder.Path("frame-%03d.png"), 4, TVideoFormat::PngSequence);
    ASSERT_EQ(RenderNow(Png), 4);
    const TRenderJob Gif = Job(Folder.Path("clip.gif"), 4, TVideoFormat::Gif);
    ASSERT_EQ(RenderNow(Gif), 4);
    const auto Expected = PaintedFrames(Mkv, 4);
    const auto Ffmpeg = *FindTool("ffmpeg");
    // Index 3 is the fourth frame, which the PNG sequence names frame-004.png. The GIF is compared
    // against the painted frame reduced to its palette, not the full colour.
    EXPECT_TRUE(DecodeFrameRgb(Ffmpeg, Mkv.Output, 3) == ToRgb(Expected[3]));
    EXPECT_TRUE(DecodeFrameRgb(Ffmpeg, Folder.Path("frame-004.png"), 0) == ToRgb(Expected[3]));
    EXPECT_TRUE(DecodeFrameRgb(Ffmpeg, Gif.Output, 3) == ToPaletteRgb(Expected[3]));
}

TEST(Render, ALargerArenaIsFilledLikeTheWindowsOne)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    TTempFolder Folder;
    TRenderJob Job = ::Job(Folder.Path("big.mp4"), 18, TVideoFormat::Mp4, 1920, 1080);
    ASSERT_EQ(RenderNow(Job), 18);
    auto Fields = ProbeVideo(*FindTool("ffprobe"), Job.Output);
    EXPECT_EQ(Fields["width"], "1920");
    EXPECT_EQ(Fields["height"], "1080");
    EXPECT_EQ(Fields["nb_read_frames"], "18");
    EXPECT_EQ(Fields["r_frame_rate"], "18/1");

    // Balls are spread over the whole larger box, not its 640 x 480 corner: each quarter of the
    // picture shows some.
    const TTestImage First = PaintedFrames(Job, 1)[0];
    // Each 960 by 540 quarter of the 1920 by 1080 frame must have more than 1000 pixels whose low
    // 24 bits are not zero, that is, that are not black.
    for (const auto& [Left, Top] : {std::pair{0, 0}, {960, 0}, {0, 540}, {960, 540}})
    {
        int32_t Lit = 0;
        for (int32_t Y = Top; Y < Top + 540; ++Y)
            for (int32_t X = Left; X < Left + 960; ++X)
                Lit += (First.Pixels[static_cast<size_t>(Y) * 1920 + X] & 0xFFFFFF) != 0;
        EXPECT_GT(Lit, 1000) << "quarter at " << Left << ", " << Top;
    }
}

TEST(Render, TheScaledViewShowsTheSmallBoxEnlargedAtAnySize)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    TTempFolder Folder;
    TRenderJob Large = Job(Folder.Path("large.mkv"), 3, TVideoFormat::Mkv, 1920, 1080);
    Large.Scaled = true;
    ASSERT_EQ(RenderNow(Large), 3);
    const auto Expected = PaintedFrames(Large, 3);
    EXPECT_TRUE(DecodeFrameRgb(*FindTool("ffmpeg"), Large.Output, 2) == ToRgb(Expected[2]));

    // The same scene as the box itself shows: about as much of the picture is lit.
    TRenderJob Small = Large;
    Small.Scaled = false;
    Small.Video.Width = 853;
    Small.Video.Height = 480;
    // The share of pixels that are not black. The scaled large frame's share must lie within 20%
    // of the unscaled 853x480 frame's: a small share of 0.30 allows 0.24 to 0.36.
    const auto LitShare = [](const TTestImage& Image) {
        int64_t Lit = 0;
        for (const uint32_t Pixel : Image.Pixels)
            Lit += (Pixel & 0xFFFFFF) != 0;
        return static_cast<double>(Lit) / static_cast<double>(Image.Pixels.size());
    };
    const double SmallShare = LitShare(PaintedFrames(Small, 3)[2]);
    EXPECT_NEAR(LitShare(Expected[2]), SmallShare, 0.2 * SmallShare);
}

TEST(Render, AStopKeepsTheFramesSoFarInAPlayableFile)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    for (const TVideoFormat Format :
         {TVideoFormat::Avi, TVideoFormat::Mp4, TVideoFormat::WebM, TVideoFormat::Mkv,
          TVideoFormat::Gif, TVideoFormat::PngSequence})
    {
        TTempFolder Folder;
        const bool Png = Format == TVideoFormat::PngSequence;
        const TRenderJob Job =
            ::Job(Folder.Path(Png ? "stopped-%d.png"
                                  : std::string("stopped") + VideoFormatExtension(Format)),
                  100, Format);
        std::atomic<bool> Stop = false;
        // The callback receives the number of frames written so far. Setting Stop at 7 must end
        // the render with exactly 7 frames, and the file must be closed so that ffprobe can read
        // it.
        const int32_t Done = Render(Job, Stop, [&](int32_t Frames) {
            if (Frames == 7)
                Stop = true;
        });
        EXPECT_EQ(Done, 7);
        if (Png)
        {
            // A stopped PNG sequence leaves one file per frame written, seven here, and the last
            // of them must be a valid PNG.
            EXPECT_EQ(Folder.Entries().size(), 7u);
            EXPECT_EQ(ProbeVideo(*FindTool("ffprobe"), Folder.Path("stopped-7.png"))["codec_name"],
                      "png");
        }
        else
            EXPECT_EQ(ProbeVideo(*FindTool("ffprobe"), Job.Output)["nb_read_frames"], "7")
                << VideoFormatExtension(Format);
    }
}

TEST(Render, AStopBeforeTheFirstFrameWritesNothing)
{
    TTempFolder Folder;
    // A stop flag already set means no frame is rendered, and not even an empty output file is
    // left.
    const std::atomic<bool> Stop = true;
    EXPECT_EQ(Render(Job(Folder.Path("none.mp4"), 10, TVideoFormat::Mp4), Stop, nullptr), 0);
    EXPECT_TRUE(Folder.Entries().empty());
}
