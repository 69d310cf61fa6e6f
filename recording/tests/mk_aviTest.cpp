/*
 * Tests WriteAviFile, which writes a whole TBitmapList of 8-bit palette frames to an AVI in one
 * call, and TBitmapList itself. Files are read back with CheckAviFile, compared field by field and
 * frame by frame, and played with ffprobe and ffmpeg when those are installed. The cases cover
 * several parts, a file over 1 GiB, frame lists and targets that must be refused, and a full disk
 * at headers, frames and index. In every failing case the previous file at the target must be left
 * as it was.
 */
#include "recording/mk_avi.h"

#include "platform/Checked.h"
#include "recording/LittleEndian.h"
#include "testing/AviTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
// The contents placed at the target before each failing write, and expected to be there unchanged
// afterwards.
const std::string Previous = "the previous recording";

TBitmapList MakeFrames(int32_t Count, int32_t Width = 640, int32_t Height = 480)
{
    const auto Colors = TestPalette();
    TBitmapList Frames;
    for (int32_t Index = 0; Index < Count; ++Index)
        Frames.Add(MakeFrame(Width, Height, Index, Colors));
    // Frame i is drawn from its index, so every frame in the list differs.
    return Frames;
}

void WriteText(const std::string& Path, const std::string& Text)
{
    std::ofstream(Path, std::ios::binary) << Text;
}

/// Checks the file with the tests' own reader, ffprobe, and ffmpeg decoding the frames listed.
void ExpectPlayable(const std::string& Path, const TBitmapList& Frames,
                    std::initializer_list<int32_t> Decoded, uint32_t MaxRiffSize = 1u << 30)
{
    TAviLayout Layout;
    ASSERT_NO_FATAL_FAILURE(CheckAviFile(Path, Layout, MaxRiffSize));
    // One index entry per frame, and every one is flagged a key frame.
    ASSERT_EQ(Layout.Samples.size(), static_cast<size_t>(Frames.Count()));
    for (const TAviSample& Sample : Layout.Samples)
        EXPECT_TRUE(Sample.KeyFrame);

    const auto Ffprobe = FindTool("ffprobe");
    const auto Ffmpeg = FindTool("ffmpeg");
    if (!Ffprobe || !Ffmpeg)
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    const auto Fields = ProbeVideo(*Ffprobe, Path);
    EXPECT_EQ(Fields.at("codec_name"), "rawvideo");
    EXPECT_EQ(Fields.at("pix_fmt"), "pal8");
    EXPECT_EQ(Fields.at("width"), std::to_string(Frames.Items(0).GetWidth()));
    EXPECT_EQ(Fields.at("height"), std::to_string(Frames.Items(0).GetHeight()));
    EXPECT_EQ(Fields.at("r_frame_rate"), "18/1");
    EXPECT_EQ(Fields.at("nb_read_frames"), std::to_string(Frames.Count()));
    for (int32_t Index : Decoded)
        EXPECT_TRUE(DecodeFrameRgb(*Ffmpeg, Path, Index) == ExpectedRgb(Frames.Items(Index)))
            << "frame " << Index << " decodes to other pixels";
}

class WriteAviFileTest : public testing::Test
{
protected:
    TTempFolder Folder;
    // Target is initialized after Folder, since members initialize in declaration order.
    const std::string Target = Folder.Path("tmp.avi");

    /// The target holds an earlier recording; a failed write must leave it, and nothing else.
    void ExpectPreviousFileAlone()
    {
        EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"tmp.avi"});
        EXPECT_EQ(ReadWholeFile(Target), Previous);
    }
};
} // namespace

TEST(TBitmapList, OwnsItsBitmapsAndChecksIndexes)
{
    TBitmapList List = MakeFrames(0);
    const auto Colors = TestPalette();
    // Add returns the new frame's index, counting from 0.
    EXPECT_EQ(List.Add(std::make_unique<TBitmap>(2, 2, 8, Colors)), 0);
    EXPECT_EQ(List.Add(std::make_unique<TBitmap>(3, 2, 8, Colors)), 1);
    EXPECT_EQ(List.Count(), 2);
    EXPECT_EQ(List.Items(1).GetWidth(), 3);
    EXPECT_THROW(List.Items(2), ERangeError);
    // A negative index throws like one past the end.
    EXPECT_THROW(List.Items(-1), ERangeError);
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    EXPECT_THROW(List.Items(0), ERangeError);
}

TEST_F(WriteAviFileTest, WritesTheHeadersFramesAndIndexOfThePlainLayout)
{
    WriteText(Target, std::string(2000000, 'x')); // longer than the new file: replaced, not reused
    const TBitmapList Frames = MakeFrames(3);
    WriteAviFile(Target, Frames, 18, 1);

    TAviLayout Layout;
    ASSERT_NO_FATAL_FAILURE(CheckAviFile(Target, Layout));
    EXPECT_EQ(Layout.Parts, 1u);
    const uint8_t* Main = Layout.MainHeader.data();
    // 1,000,000 µs / 18 = 55,555.6, stored as 55556.
    EXPECT_EQ(LoadU32(Main + 0), 55556u) << "microseconds per frame";
    // 307200 = 640 × 480 bytes of one-byte pixels, and 18 frames a second make 5,529,600 bytes.
    EXPECT_EQ(LoadU32(Main + 4), 307200u * 18) << "max bytes per second";
    EXPECT_EQ(LoadU32(Main + 12), 0x10u) << "flags: has index";
    EXPECT_EQ(LoadU32(Main + 16), 3u) << "total frames";
    EXPECT_EQ(LoadU32(Main + 24), 1u) << "streams";
    EXPECT_EQ(LoadU32(Main + 28), 307200u) << "suggested buffer";
    EXPECT_EQ(LoadU32(Main + 32), 640u);
    EXPECT_EQ(LoadU32(Main + 36), 480u);

    const uint8_t* Stream = Layout.StreamHeader.data();
    EXPECT_EQ(LoadU32(Stream + 0), MakeFourCC("vids"));
    EXPECT_EQ(LoadU32(Stream + 4), 0u) << "no compressor";
    EXPECT_EQ(LoadU32(Stream + 20), 1u) << "scale";
    EXPECT_EQ(LoadU32(Stream + 24), 18u) << "rate";
    EXPECT_EQ(LoadU32(Stream + 28), 0u) << "start";
    EXPECT_EQ(LoadU32(Stream + 32), 3u) << "length";
    EXPECT_EQ(LoadU32(Stream + 36), 307200u) << "suggested buffer";
    // Offsets 48 to 54 hold the frame rectangle as 16-bit left, top, right and bottom.
    EXPECT_EQ(LoadU16(Stream + 48), 0u);
    EXPECT_EQ(LoadU16(Stream + 50), 0u);
    EXPECT_EQ(LoadU16(Stream + 52), 640u);
    EXPECT_EQ(LoadU16(Stream + 54), 480u);

    // The format is the first frame's information block: its header and the shared palette.
    ASSERT_EQ(Layout.Format.size(), 1064u);
    // In that header, offset 14 is the bit count, offset 20 the image size and offset 32 the
    // number of colors used.
    EXPECT_EQ(LoadU16(&Layout.Format[14]), 8u);
    EXPECT_EQ(LoadU32(&Layout.Format[20]), 307200u);
    EXPECT_EQ(LoadU32(&Layout.Format[32]), 256u);
    const TRgbQuad Color = (*TestPalette())[200]; // a copy: the table goes with this statement
    // Palette entry 200 begins at 40 + 4 × 200 = 840 and is stored blue, green, red, then a zero
    // byte.
    EXPECT_EQ(std::vector<uint8_t>(&Layout.Format[40 + 4 * 200], &Layout.Format[44 + 4 * 200]),
              (std::vector<uint8_t>{Color.Blue, Color.Green, Color.Red, 0}));

    ASSERT_EQ(Layout.Samples.size(), 3u);
    for (int32_t Index = 0; Index < 3; ++Index)
    {
        const TAviSample& Sample = Layout.Samples[static_cast<size_t>(Index)];
        EXPECT_EQ(Sample.Size, 307200u);
        EXPECT_EQ(ReadFileBytes(Target, Sample.DataOffset, Sample.Size),
                  DibBits(Frames.Items(Index)))
            << "frame " << Index;
    }
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"tmp.avi"});
}

TEST_F(WriteAviFileTest, PlaysInFfmpegFrameForFrame)
{
    const struct
    {
        int32_t Count;
        int32_t Width;
        int32_t Height;
    } Cases[] = {{1, 640, 480}, {3, 640, 480}, {2, 37, 23}}; // 37 pixels: rows padded to 40 bytes
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << Case.Count << " frames of " << Case.Width);
        const TBitmapList Frames = MakeFrames(Case.Count, Case.Width, Case.Height);
        WriteAviFile(Target, Frames, 18, 1);
        // The first and last frames are decoded. With a single frame that is frame 0 twice.
        ExpectPlayable(Target, Frames, {0, Case.Count - 1});
    }
}

TEST_F(WriteAviFileTest, GoesOnInFurtherPartsPastThePartSize)
{
    // 64 KiB parts stand in for 1 GiB ones: the same layout, 3 parts from 60 small frames.
    TAviLimits Limits;
    Limits.MaxRiffSize = 64 * 1024;
    const TBitmapList Frames = MakeFrames(60, 64, 48);
    WriteAviFile(Target, Frames, 18, 1, Limits);
    ExpectPlayable(Target, Frames, {0, 25, 59}, Limits.MaxRiffSize);
    // ReadRiffFile finds one RIFF list per part.
    EXPECT_EQ(ReadRiffFile(Target).size(), 3u);
}

TEST_F(WriteAviFileTest, WritesARecordingPastOneGibibyteToItsLastFrame)
{
    // The file and its temporary twin never exist together, but leave room for the system too.
    const auto Free = std::filesystem::space(std::filesystem::path(Target).parent_path()).available;
    // 3 << 29 is 1.5 GiB.
    if (Free < (uint64_t{3} << 29))
        GTEST_SKIP() << "needs 1.5 GiB free beside " << Target << ", has " << (Free >> 20)
                     << " MiB";
    // 3600 frames × 307200 bytes = 1,105,920,000, past 2^30 = 1,073,741,824, so the file needs a
    // second part.
    const TBitmapList Frames = MakeFrames(3600);
    WriteAviFile(Target, Frames, 18, 1);
    EXPECT_GT(std::filesystem::file_size(Target), uint64_t{1} << 30);
    EXPECT_EQ(ReadRiffFile(Target).size(), 2u);
    // ffprobe reads it to the end; decoding frames in later parts is shown with small parts above.
    ExpectPlayable(Target, Frames, {});
}

TEST_F(WriteAviFileTest, RefusesBadFrameListsBeforeTouchingTheFile)
{
    WriteText(Target, Previous);
    const auto Colors = TestPalette();
    TBitmapList Wider = MakeFrames(2);
    Wider.Add(std::make_unique<TBitmap>(641, 480, 8, Colors));
    TBitmapList Deeper = MakeFrames(2);
    Deeper.Add(std::make_unique<TBitmap>(640, 480, 24));
    const TBitmapList Empty;
    const TBitmapList Good = MakeFrames(1);
    const struct
    {
        const TBitmapList* Frames;
        int32_t Rate;
        int32_t Scale;
    } Cases[] = {
        {&Empty, 18, 1}, {&Wider, 18, 1}, {&Deeper, 18, 1}, {&Good, 0, 1}, {&Good, 18, -1}};
    for (const auto& Case : Cases)
    {
        EXPECT_THROW(WriteAviFile(Target, *Case.Frames, Case.Rate, Case.Scale), EAviError);
        ExpectPreviousFileAlone();
    }
}

TEST_F(WriteAviFileTest, ReportsATargetItCannotWriteAndLeavesItAlone)
{
    WriteText(Target, Previous);
    const TBitmapList Frames = MakeFrames(2);
    // The error must name the path it could not write.
    const auto ExpectRefused = [&](const std::string& Path) {
        try
        {
            WriteAviFile(Path, Frames, 18, 1);
            ADD_FAILURE() << "wrote " << Path;
        }
        catch (const EAviError& Error)
        {
            EXPECT_NE(std::string(Error.what()).find(Path), std::string::npos) << Error.what();
        }
    };

    // Read-only by its mode bits, which root would write through but the writer respects.
    std::filesystem::permissions(Target, std::filesystem::perms::owner_read);
    ExpectRefused(Target);
    ExpectPreviousFileAlone();
    std::filesystem::permissions(Target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);

    // The target's folder does not exist.
    ExpectRefused(Folder.Path("missing/tmp.avi"));
    std::filesystem::create_directory(Folder.Path("folder.avi"));
    ExpectRefused(Folder.Path("folder.avi"));
    // A folder at the target name gets nothing written into it.
    EXPECT_TRUE(std::filesystem::is_empty(Folder.Path("folder.avi")));
    std::filesystem::remove(Folder.Path("folder.avi"));
    ExpectPreviousFileAlone();
}

TEST_F(WriteAviFileTest, ReportsAFullDiskAndLeavesThePreviousFile)
{
    const TBitmapList Frames = MakeFrames(3);
    WriteAviFile(Target, Frames, 18, 1);
    // A full write first gives the exact size, so the last case fails only at the very end, while
    // writing the index.
    const uint64_t FullSize = std::filesystem::file_size(Target);
    WriteText(Target, Previous);

    const struct
    {
        uint64_t MaxFileSize;
        bool DuringFrames;
    } Cases[] = {
        {100, false},          // the headers
        {10000, true},         // the first frame
        {FullSize - 1, false}, // the index at the end
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.MaxFileSize);
        TAviLimits Limits;
        Limits.MaxFileSize = Case.MaxFileSize;
        try
        {
            WriteAviFile(Target, Frames, 18, 1, Limits);
            ADD_FAILURE() << "no error";
        }
        catch (const EAviError& Error)
        {
            const std::string Message = Error.what();
            std::string Cause = Message;
            try
            {
                // rethrow_if_nested throws the nested exception if there is one. Otherwise Cause
                // stays the outer message.
                std::rethrow_if_nested(Error);
            }
            catch (const EAviError& Nested)
            {
                Cause = Nested.what();
            }
            if (Case.DuringFrames)
                EXPECT_EQ(Message, "Could not add frame");
            else
                EXPECT_NE(Message.find(Target), std::string::npos) << Message;
            // The system's "no space" message must appear either in the nested cause or in the
            // message itself.
            EXPECT_NE(Cause.find("No space left on device"), std::string::npos) << Cause;
        }
        ExpectPreviousFileAlone();
    }
}
