/*
 * Tests TAviFile, the AVI writer, whose calls must come in the order CreateStream, SetFormat,
 * Write and Close. Each written file is read back by CheckAviFile into a TAviLayout and compared
 * sample by sample. The cases cover padding of odd-sized chunks, indexing over one part or many,
 * refusal of streams and call orders it cannot describe, the stop at a full super index, and
 * closing after a write fails on a full disk, with and without a reserve step.
 */
#include "recording/VFW.h"

#include "recording/LittleEndian.h"
#include "testing/AviTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace
{
// A video stream of 18 frames per second with the given frame rectangle. The other fields keep
// their defaults.
TAviStreamInfo VideoStream(int32_t Width, int32_t Height)
{
    TAviStreamInfo Info;
    Info.fccType = StreamTypeVideo;
    Info.dwScale = 1;
    Info.dwRate = 18;
    Info.rcFrame = {0, 0, Width, Height};
    return Info;
}

std::vector<uint8_t> Sample(size_t Index)
{
    // Sizes cycle 1000, 1001, 1002, and the bytes depend on the index: Sample(4) has 1001 bytes
    // and starts with 124. A sample read back at another sample's offset therefore never matches.
    std::vector<uint8_t> Data(1000 + Index % 3); // odd and even sizes
    for (size_t Byte = 0; Byte < Data.size(); ++Byte)
        Data[Byte] = static_cast<uint8_t>(Index * 31 + Byte);
    return Data;
}
} // namespace

TEST(TAviFile, PadsOddChunksAndIndexesEverySampleInOneOrManyParts)
{
    const uint8_t Format[5] = {1, 2, 3, 4, 5};
    // 1 GiB keeps 200 samples of about 1000 bytes in one part, while 64 KiB spreads them over
    // several parts.
    for (uint32_t MaxRiffSize : {1u << 30, 64u * 1024})
    {
        SCOPED_TRACE(MaxRiffSize);
        TTempFolder Folder;
        const std::string Path = Folder.Path("samples.avi");
        {
            TAviLimits Limits;
            Limits.MaxRiffSize = MaxRiffSize;
            TAviFile File(Path, Limits);
            File.CreateStream(VideoStream(3, 1));
            File.SetFormat(Format);
            for (size_t Index = 0; Index < 200; ++Index)
                File.Write(Sample(Index), Index % 5 == 0 ? AviIfKeyFrame : 0);
            File.Close();
        }
        TAviLayout Layout;
        ASSERT_NO_FATAL_FAILURE(CheckAviFile(Path, Layout, MaxRiffSize));
        // The file splits into parts exactly when the part size is the small one.
        EXPECT_EQ(Layout.Parts > 1, MaxRiffSize < 1u << 30);
        EXPECT_EQ(Layout.Format, std::vector<uint8_t>(Format, Format + 5));
        ASSERT_EQ(Layout.Samples.size(), 200u);
        for (size_t Index = 0; Index < 200; ++Index)
        {
            const TAviSample& Found = Layout.Samples[Index];
            EXPECT_EQ(Found.KeyFrame, Index % 5 == 0) << Index;
            // Each sample is read at the offset its index gives, so any padding of an odd chunk
            // that shifted later data would show here.
            EXPECT_EQ(ReadFileBytes(Path, Found.DataOffset, Found.Size), Sample(Index)) << Index;
        }
        // No temporary file is left after Close.
        EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"samples.avi"});
    }
}

TEST(TAviFile, RefusesWhatItCannotDescribeAndLeavesNoFile)
{
    const auto WithInfo = [](auto Change) {
        TAviStreamInfo Info = VideoStream(640, 480);
        Change(Info);
        return Info;
    };
    // Each case takes a valid 640 × 480 stream and changes one field: zero rate, zero scale, an
    // audio type, or a right edge of 40000.
    const TAviStreamInfo Streams[] = {
        WithInfo([](TAviStreamInfo& Info) { Info.dwRate = 0; }),
        WithInfo([](TAviStreamInfo& Info) { Info.dwScale = 0; }),
        WithInfo([](TAviStreamInfo& Info) { Info.fccType = MakeFourCC("auds"); }),
        WithInfo([](TAviStreamInfo& Info) { Info.rcFrame.Right = 40000; }),
    };
    for (const TAviStreamInfo& Info : Streams)
    {
        TTempFolder Folder;
        {
            TAviFile File(Folder.Path("bad.avi"));
            EXPECT_THROW(File.CreateStream(Info), EAviError);
            // A failed file stays failed: closing it must not put a broken file in place.
            EXPECT_THROW(File.Close(), EAviError);
        }
        EXPECT_TRUE(Folder.Entries().empty());
    }

    TTempFolder Folder;
    {
        TAviFile File(Folder.Path("order.avi"));
        // SetFormat before CreateStream, a second CreateStream, and Write before SetFormat each
        // throw. No file is left from any of them.
        EXPECT_THROW(File.SetFormat(std::vector<uint8_t>(40)), EAviError); // no stream yet
    }
    {
        TAviFile File(Folder.Path("order.avi"));
        File.CreateStream(VideoStream(2, 2));
        EXPECT_THROW(File.CreateStream(VideoStream(2, 2)), EAviError);
    }
    {
        TAviFile File(Folder.Path("order.avi"));
        File.CreateStream(VideoStream(2, 2));
        EXPECT_THROW(File.Write(std::vector<uint8_t>(8), AviIfKeyFrame), EAviError); // no format
    }
    EXPECT_TRUE(Folder.Entries().empty());
}

TEST(TAviFile, StopsBeforeThePartsOutgrowTheSuperIndexAndStillCloses)
{
    TTempFolder Folder;
    TAviLimits Limits;
    Limits.MaxRiffSize = 64 * 1024;
    const std::vector<uint8_t> Data(4000);
    size_t Written = 0;
    {
        TAviFile File(Folder.Path("long.avi"), Limits);
        File.CreateStream(VideoStream(4, 4));
        File.SetFormat(std::vector<uint8_t>(40));
        try
        {
            // 256 parts of 64 KiB hold about 4,000 of these; this many cannot fit.
            for (; Written < 100000; ++Written)
                File.Write(Data, AviIfKeyFrame);
        }
        catch (const EAviError& Error)
        {
            EXPECT_NE(std::string(Error.what()).find("index"), std::string::npos) << Error.what();
        }
        // 255 × 15 = 3825: at least fifteen 4000-byte samples per part over 255 parts.
        EXPECT_GT(Written, 255u * 15) << "it stopped long before the index was full";
        EXPECT_LT(Written, 100000u);
        // Once the index is full, every later Write fails, yet Close still finishes the file.
        EXPECT_THROW(File.Write(Data, AviIfKeyFrame), EAviError) << "no more samples";
        File.Close();
    }
    TAviLayout Layout;
    ASSERT_NO_FATAL_FAILURE(CheckAviFile(Folder.Path("long.avi"), Layout, Limits.MaxRiffSize));
    EXPECT_EQ(Layout.Parts, 256u);
    // Written counts only the writes that returned, so the file holds exactly the samples that
    // were accepted.
    EXPECT_EQ(Layout.Samples.size(), Written);
}

namespace
{
/// Writes samples until the disk of MaxFileSize bytes is full, then closes the file: false when
/// the close failed. Written receives the samples that went in.
bool FillAndClose(const std::string& Path, uint64_t ReserveStep, const TAviLimits& Limits,
                  std::vector<std::vector<uint8_t>>& Written)
{
    TAviFile File(Path, Limits);
    // The reserve step is set before the stream is created. The test below runs with both 4096 and
    // 0.
    File.SetReserveStep(ReserveStep);
    File.CreateStream(VideoStream(3, 1));
    File.SetFormat(std::vector<uint8_t>(40));
    try
    {
        for (size_t Index = 0; Index < 100; ++Index)
        {
            File.Write(Sample(Index), AviIfKeyFrame);
            // A sample is recorded only after Write returns, so Written holds just the samples the
            // file took.
            Written.push_back(Sample(Index));
        }
    }
    catch (const EAviError& Error)
    {
        EXPECT_NE(std::string(Error.what()).find("No space left"), std::string::npos)
            << Error.what();
    }
    // 100 samples of about 1000 bytes must overrun every limit tried, or the full disk is never
    // reached.
    EXPECT_LT(Written.size(), 100u) << "the disk never filled";
    try
    {
        File.Close();
        return true;
    }
    catch (const EAviError&)
    {
        return false;
    }
}
} // namespace

TEST(TAviFile, AFailedWriteLeavesTheSamplesBeforeItAndTheFileCloses)
{
    // Small parts put the full disk at every point of a part switch too. With room reserved the
    // file always closes; without, it closes where the index still fits, and is whole then.
    TTempFolder Folder;
    const std::string Path = Folder.Path("full.avi");
    int ClosedWithoutReserve = 0;
    // 2 reserve steps × 2 part sizes × 61 file sizes (6000 to 25980 in steps of 333) make 244
    // runs. The odd step moves the point where the disk fills to different places in a part.
    for (const uint64_t ReserveStep : {4096, 0})
        for (const uint32_t MaxRiffSize : {1u << 30, 8u * 1024})
            for (uint64_t MaxFileSize = 6000; MaxFileSize < 6000 + 20 * 1008; MaxFileSize += 333)
            {
                SCOPED_TRACE(testing::Message()
                             << ReserveStep << " " << MaxRiffSize << " " << MaxFileSize);
                TAviLimits Limits;
                Limits.MaxRiffSize = MaxRiffSize;
                Limits.MaxFileSize = MaxFileSize;
                std::vector<std::vector<uint8_t>> Written;
                const bool Closed = FillAndClose(Path, ReserveStep, Limits, Written);
                // With a reserve the close must succeed. Without one it may fail, and that run is
                // skipped.
                EXPECT_TRUE(Closed || ReserveStep == 0);
                if (!Closed)
                    continue;
                ClosedWithoutReserve += ReserveStep == 0;
                ASSERT_NO_FATAL_FAILURE(ExpectFrames(Path, Written, MaxRiffSize));
                EXPECT_LE(std::filesystem::file_size(Path), MaxFileSize);
            }
    // Of the 122 runs without a reserve, more than 20 must still close.
    EXPECT_GT(ClosedWithoutReserve, 20);
}
