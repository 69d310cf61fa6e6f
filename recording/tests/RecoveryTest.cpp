/*
 * Tests recovery of recordings left behind by a killed writer. LeaveUnfinished writes frames
 * through TAviFile and keeps the temporary file as a crash would, and a damage step may then cut
 * or overwrite it. RecoverUnfinishedFiles must either complete the file under a new name with
 * every whole frame before the damage, or remove it. Further tests cover parts that ended with
 * frames, naming without replacing files, files that are not this program's temporaries,
 * half-written settings files, frame formats the window does not record, hard-linked files and
 * progress reports that can stop the run.
 */
#include "recording/Recovery.h"

#include "platform/ReplacementFile.h"
#include "recording/FrameCapture.h"
#include "recording/StreamRecorder.h"
#include "testing/AviTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using testing::MatchesRegex;

// The only frames recovery accepts: the ones the window records.
constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
// Parts this small hold three frames each: a recording of 40 frames runs through many parts.
constexpr uint32_t SmallParts = 1 << 20;
// Each frame chunk is an 8-byte header (id and size) and 640 × 480 = 307200 pixel bytes, so 307208
// in all; 640-byte rows need no padding.
constexpr uint64_t ChunkSize = 8 + Width * Height;

/// A recording as a killed writer leaves it: its temporary file and the frames written into it.
struct TLeftOver
{
    std::string TempFile;
    std::vector<std::vector<uint8_t>> Frames;
};

/// Writes Count frames for Target and leaves the file as a writer killed then would: with its
/// index and headers complete when Finished (killed during the stop, before the rename).
TLeftOver LeaveUnfinished(const std::string& Target, int32_t Count, bool Finished = false,
                          uint32_t MaxRiffSize = 1u << 30,
                          TBitmapDescription Frame = FrameDescription(Width, Height))
{
    // MaxRiffSize caps each RIFF part, so a small value spreads the frames over several parts.
    TAviLimits Limits;
    Limits.MaxRiffSize = MaxRiffSize;
    TAviFile File(Target, Limits);
    const int32_t Bits = Frame.bmBitsPixel;
    // Rows are padded to 32 bits. For 640 pixels at 8 bits: (5120 + 31) / 32 = 160 words, × 4 =
    // 640 bytes, × 480 rows = 307200.
    const auto FrameBytes =
        static_cast<uint32_t>((Frame.bmWidth * Bits + 31) / 32 * 4 * Frame.bmHeight);
    File.CreateStream(VideoStreamInfo(Frame.bmWidth, Frame.bmHeight, FrameBytes, 18, 1));
    File.SetFormat(DibInfoBlock(Frame, *TestPalette()));
    TLeftOver Left;
    for (int32_t Index = 0; Index < Count; ++Index)
    {
        // Each frame is one byte value repeated, Index × 37 cut to 8 bits, so neighbouring frames
        // differ and a frame out of order shows up in the comparison.
        Left.Frames.emplace_back(FrameBytes, static_cast<uint8_t>(Index * 37));
        File.Write(Left.Frames.back(), AviIfKeyFrame);
    }
    // Finish writes the index and headers but leaves the file under its temporary name; Flush
    // leaves them unwritten, as if the writer stopped mid-recording.
    if (Finished)
        File.Finish();
    else
        File.Flush();
    // The name is read before Keep, which leaves the temporary file in place the way a killed
    // writer would.
    Left.TempFile = File.TempName();
    File.Keep();
    return Left;
}

void CutTo(const std::string& Path, uint64_t Size)
{
    fs::resize_file(Path, Size);
}

void WriteBytes(const std::string& Path, const std::string& Bytes)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

/// What a file that a killed writer left can look like.
struct TLeftCase
{
    const char* Name;
    int32_t Frames;
    bool Finished;
    uint32_t MaxRiffSize;
    std::function<void(const std::string& File)> Damage;
    size_t Recovered; // frames; 0: the file is removed
};

void PrintTo(const TLeftCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// Expected counts follow from the chunk layout. Cutting 100 bytes, or leaving only 4 bytes of the
// last chunk's header, tears the twelfth frame, so 11 remain. With three frames a part, 8 frames
// fall into parts of 3, 3 and 2.
const TLeftCase LeftCases[] = {
    {"KilledWhileRecording", 12, false, 1u << 30, nullptr, 12},
    {"TornInTheLastFrame", 12, false, 1u << 30,
     [](const std::string& File) { CutTo(File, fs::file_size(File) - 100); }, 11},
    {"TornInAChunkHeader", 12, false, 1u << 30,
     [](const std::string& File) { CutTo(File, fs::file_size(File) - ChunkSize + 4); }, 11},
    {"KilledInTheStopBeforeTheRename", 12, true, 1u << 30, nullptr, 12},
    {"KilledInTheStopWhileWritingTheIndex", 12, true, 1u << 30,
     [](const std::string& File) { CutTo(File, fs::file_size(File) - 20); }, 12},
    {"KilledInTheThirdPart", 8, false, SmallParts, nullptr, 8},
    {"TornInTheThirdPart", 8, false, SmallParts,
     [](const std::string& File) { CutTo(File, fs::file_size(File) - 1); }, 7},
    {"KilledInTheStopOfManyParts", 40, true, SmallParts,
     [](const std::string& File) { CutTo(File, fs::file_size(File) - 10); }, 40},
    {"FrameOverwritten", 12, false, 1u << 30,
     // A damaged chunk ends the recording where it is: the frames before it are kept.
     [](const std::string& File) {
         std::fstream Stream(File, std::ios::binary | std::ios::in | std::ios::out);
         // Five chunks before the end is the start of frame 7 of frames 0 to 11, so its header
         // becomes junk and frames 0 to 6, that is 7, are kept.
         Stream.seekp(static_cast<std::streamoff>(fs::file_size(File) - 5 * ChunkSize));
         Stream << "JUNKJUNK";
     },
     7},
    {"CutInTheHeader", 12, false, 1u << 30, [](const std::string& File) { CutTo(File, 100); }, 0},
    {"HeadersOnly", 0, false, 1u << 30, nullptr, 0},
    {"Empty", 3, false, 1u << 30, [](const std::string& File) { CutTo(File, 0); }, 0},
    {"Garbage", 3, false, 1u << 30,
     [](const std::string& File) {
         // The fixed seed gives the same 20000 bytes on every run.
         std::mt19937 Random(7);
         std::string Bytes(20000, '\0');
         for (char& Byte : Bytes)
             Byte = static_cast<char>(Random());
         WriteBytes(File, Bytes);
     },
     0},
    {"EmptyHeaderList", 3, false, 1u << 30,
     // Found by fuzzing: a header list of no chunks at all, then the start of another.
     [](const std::string& File) {
         // The explicit length of 26 keeps the embedded zero bytes that a plain string literal
         // would end at.
         WriteBytes(File, std::string("RIFF,\037\000\000AVI LIST\004\000\000\000hdrli\000", 26));
     },
     0},
    {"CompressedFormat", 3, false, 1u << 30,
     // biCompression of the stream format: not a format this program writes.
     [](const std::string& File) {
         std::fstream Stream(File, std::ios::binary | std::ios::in | std::ios::out);
         Stream.seekp(24 + 64 + 12 + 64 + 8 + 16);
         // One byte written over the field makes the format compressed, which recovery must reject
         // by removing the file.
         Stream << 'X';
     },
     0},
};

class LeftOverTest : public testing::TestWithParam<TLeftCase>
{
};

// Each case's Name becomes the test's name, so a failure names the kind of damage.
INSTANTIATE_TEST_SUITE_P(Cases, LeftOverTest, testing::ValuesIn(LeftCases),
                         [](const testing::TestParamInfo<TLeftCase>& Info) {
                             return std::string(Info.param.Name);
                         });
} // namespace

TEST_P(LeftOverTest, IsRecoveredWithEveryWholeFrameOrRemoved)
{
    const TLeftCase& Case = GetParam();
    TTempFolder Folder;
    const TLeftOver Left =
        LeaveUnfinished(Folder.Path("tmp.avi"), Case.Frames, Case.Finished, Case.MaxRiffSize);
    if (Case.Damage)
        Case.Damage(Left.TempFile);

    const auto Results =
        RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
    ASSERT_EQ(Results.size(), 1u);
    const TRecovery& Result = Results[0];
    EXPECT_EQ(Result.TempFile, Left.TempFile);
    // A removed case must leave the folder empty: neither a recovered file nor the temporary one.
    if (Case.Recovered == 0)
    {
        EXPECT_EQ(Result.Outcome, TRecovery::TOutcome::Removed) << Result.Problem;
        EXPECT_TRUE(Folder.Entries().empty());
        return;
    }
    ASSERT_EQ(Result.Outcome, TRecovery::TOutcome::Recovered) << Result.Problem;
    EXPECT_EQ(Result.Frames, Case.Recovered);
    const std::string Name = fs::path(Result.RecoveredFile).filename().string();
    // The recovered name is the target's stem, -recovered-, then eight and six digits of date and
    // time.
    EXPECT_THAT(Name, MatchesRegex(R"(tmp-recovered-[0-9]{8}-[0-9]{6}\.avi)"));
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{Name}) << "the temporary file is gone";
    std::vector<std::vector<uint8_t>> Expected(
        Left.Frames.begin(), Left.Frames.begin() + static_cast<ptrdiff_t>(Case.Recovered));
    // Only the first Recovered frames that were written must be in the file, in order.
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(Result.RecoveredFile, Expected, Case.MaxRiffSize));

    // The ffprobe check comes after the frame comparison, so a skip only leaves out the outside
    // check.
    const auto Ffprobe = FindTool("ffprobe");
    if (!Ffprobe)
        GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_EQ(ProbeVideo(*Ffprobe, Result.RecoveredFile)["nb_read_frames"],
              std::to_string(Case.Recovered));
}

TEST(RecoverUnfinishedFiles, KeepsTheFramesOfEndedPartsWhenTheLastPartHasNone)
{
    // Frames enough that the last one begins a new part; cut it off, and that part is empty.
    TTempFolder Folder;
    const uint32_t MaxRiffSize = SmallParts;
    // The count that first makes the last frame open a new part is found by trying. The part
    // header sits 24 bytes before that frame's chunk, and its bytes 8 to 11 read AVIX only when a
    // part began there.
    for (int32_t Count = 2; Count < 10; ++Count)
    {
        const TLeftOver Left = LeaveUnfinished(Folder.Path("tmp.avi"), Count, false, MaxRiffSize);
        const uint64_t PartStart = fs::file_size(Left.TempFile) - ChunkSize - 24;
        if (ReadFileBytes(Left.TempFile, PartStart + 8, 4) !=
            std::vector<uint8_t>{'A', 'V', 'I', 'X'})
        {
            // A try without a new part is removed, so that each try leaves exactly one temporary
            // file.
            fs::remove(Left.TempFile);
            continue;
        }
        // Cutting one chunk leaves the new part with no frames, and recovery must still keep every
        // frame of the parts before it.
        CutTo(Left.TempFile, fs::file_size(Left.TempFile) - ChunkSize);
        const auto Results =
            RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
        ASSERT_EQ(Results.size(), 1u);
        ASSERT_EQ(Results[0].Outcome, TRecovery::TOutcome::Recovered) << Results[0].Problem;
        std::vector<std::vector<uint8_t>> Expected(Left.Frames.begin(), Left.Frames.end() - 1);
        ASSERT_NO_FATAL_FAILURE(ExpectFrames(Results[0].RecoveredFile, Expected, MaxRiffSize));
        return;
    }
    FAIL() << "no frame began a part";
}

TEST(RecoverUnfinishedFiles, NamesTheFileAfterItsLastWriteAndNeverReplacesOne)
{
    TTempFolder Folder;
    WriteBytes(Folder.Path("tmp.avi"), "an earlier recording");
    const TLeftOver Left = LeaveUnfinished(Folder.Path("tmp.avi"), 3);
    tm Local{};
    Local.tm_year = 2024 - 1900;
    Local.tm_mon = 2;
    Local.tm_mday = 5;
    Local.tm_hour = 14;
    Local.tm_min = 7;
    Local.tm_sec = 9;
    // -1 lets mktime work out daylight saving itself, so the set time matches the local time the
    // name is built from.
    Local.tm_isdst = -1;
    const timespec Times[2] = {{mktime(&Local), 0}, {mktime(&Local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Left.TempFile.c_str(), Times, 0), 0);
    // The name the timestamp gives is already taken, so recovery must pick the -2 name and leave
    // this file as it is.
    WriteBytes(Folder.Path("tmp-recovered-20240305-140709.avi"), "recovered before");

    const auto Results =
        RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
    ASSERT_EQ(Results.size(), 1u);
    EXPECT_EQ(Results[0].RecoveredFile, Folder.Path("tmp-recovered-20240305-140709-2.avi"));
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(Results[0].RecoveredFile, Left.Frames));
    // Recovery writes a new name and never replaces the target or an earlier recovered file.
    EXPECT_EQ(ReadWholeFile(Folder.Path("tmp.avi")), "an earlier recording");
    EXPECT_EQ(ReadWholeFile(Folder.Path("tmp-recovered-20240305-140709.avi")), "recovered before");
}

TEST(RecoverUnfinishedFiles, TouchesOnlyFilesThatThisProgramLeftBehind)
{
    TTempFolder Folder;
    // A recording still being made, by this process: its file is locked.
    const auto Running = std::make_unique<TStreamRecorder>(
        Folder.Path("tmp.avi"), FrameDescription(Width, Height), *TestPalette(), 18, 1);
    const std::string Garbage(5000, 'x');
    // Each name breaks the pattern of the target, a number, a dash, a number and .tmp, or belongs
    // to another target, so each must be ignored.
    for (const char* Name : {"tmp.avi.12-3.tmp.bak", "tmp.avi.x-1.tmp", "tmp.avi.1-.tmp",
                             "tmp.avi.-1.tmp", "tmp.avi.1-1.tmpx", "tmp.avi.12345678901-1.tmp",
                             "other.avi.1-1.tmp", "marblecloud.INI.1-1"})
        WriteBytes(Folder.Path(Name), Garbage);
    WriteBytes(Folder.Path("elsewhere"), Garbage);
    // A link and a directory that match the pattern must be neither followed nor removed.
    fs::create_symlink(Folder.Path("elsewhere"), Folder.Path("tmp.avi.5-5.tmp"));
    fs::create_directory(Folder.Path("tmp.avi.6-6.tmp"));
    // Only root can give a file to another owner; a matching file owned by someone else must then
    // be left as well.
    if (geteuid() == 0)
    {
        WriteBytes(Folder.Path("tmp.avi.7-7.tmp"), Garbage);
        ASSERT_EQ(chown(Folder.Path("tmp.avi.7-7.tmp").c_str(), 65534, 65534), 0);
    }
    const auto Before = Folder.Entries();

    const auto Results =
        RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
    EXPECT_TRUE(Results.empty());
    EXPECT_EQ(Folder.Entries(), Before);
    EXPECT_EQ(ReadWholeFile(Folder.Path("elsewhere")), Garbage);
}

TEST(RecoverUnfinishedFiles, RemovesHalfWrittenSettingsFilesNotInUse)
{
    TTempFolder Folder;
    WriteBytes(Folder.Path("marblecloud.INI"), "[Settings]\r\nBallCount=500\r\n");
    WriteBytes(Folder.Path("marblecloud.INI.4242-1.tmp"), "[Settings]\r\nBallCou");
    // Writing holds its own settings temporary file in use, so only the older one is removed and
    // Writing's stays.
    TReplacementFile Writing(Folder.Path("marblecloud.INI"));
    ASSERT_TRUE(Writing.Create());

    const auto Results =
        RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
    ASSERT_EQ(Results.size(), 1u);
    EXPECT_EQ(Results[0].Outcome, TRecovery::TOutcome::Removed);
    EXPECT_EQ(Results[0].TempFile, Folder.Path("marblecloud.INI.4242-1.tmp"));
    EXPECT_EQ(Folder.Entries(),
              (std::vector<std::string>{"marblecloud.INI",
                                        fs::path(Writing.TempName()).filename().string()}));
}

TEST(RecoverUnfinishedFiles, RemovesRecordingsOfFramesThisProgramDoesNotRecord)
{
    // Above all the tiny frames of a hostile file: 1 × 1 pixel frames are 12-byte chunks, so
    // a gigabyte of them passed for 90 million frames, each with an entry in memory.
    const struct
    {
        const char* Name;
        TBitmapDescription Frame;
        int32_t Count;
    } Cases[] = {
        {"one pixel", {1, 1, 1, 8}, 200000}, {"smaller", {32, 24, 1, 8}, 3},
        {"taller", {640, 481, 1, 8}, 3},     {"deeper", {640, 480, 1, 24}, 3},
        {"shallower", {640, 480, 1, 4}, 3},
    };
    for (const auto& Case : Cases)
    {
        TTempFolder Folder;
        const TLeftOver Left =
            LeaveUnfinished(Folder.Path("tmp.avi"), Case.Count, false, 1u << 30, Case.Frame);
        const auto Results =
            RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
        ASSERT_EQ(Results.size(), 1u) << Case.Name;
        EXPECT_EQ(Results[0].Outcome, TRecovery::TOutcome::Removed) << Case.Name;
        EXPECT_EQ(Results[0].Frames, 0u) << Case.Name;
        EXPECT_TRUE(Folder.Entries().empty()) << Case.Name;
    }
}

TEST(RecoverUnfinishedFiles, LeavesAFileWithAnotherNameAsItIs)
{
    // A hard-link backup (cp -al, rsync --link-dest) gives the temporary file a second name:
    // completing it in place would rewrite the backup.
    TTempFolder Folder;
    TTempFolder Backup;
    const TLeftOver Left = LeaveUnfinished(Folder.Path("tmp.avi"), 3);
    // The link gives the file a second name outside the folder: recovery must report Failed,
    // mention the hard link and change neither name.
    fs::create_hard_link(Left.TempFile, Backup.Path("copy.tmp"));
    const std::string Before = ReadWholeFile(Backup.Path("copy.tmp"));
    const auto Entries = Folder.Entries();

    const auto Results =
        RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"));
    ASSERT_EQ(Results.size(), 1u);
    EXPECT_EQ(Results[0].Outcome, TRecovery::TOutcome::Failed);
    EXPECT_THAT(Results[0].Problem, testing::HasSubstr("hard link"));
    EXPECT_EQ(ReadWholeFile(Backup.Path("copy.tmp")), Before);
    EXPECT_EQ(Folder.Entries(), Entries);
}

TEST(RecoverUnfinishedFiles, ReportsProgressAndStopsLeavingTheRestAsItWas)
{
    // Enough frames for reports from inside the file, in two recordings.
    TTempFolder Folder;
    // Two recordings of 150 frames, about 46 MB each, give the callback several reports.
    const TLeftOver First = LeaveUnfinished(Folder.Path("tmp.avi"), 150);
    const TLeftOver Second = LeaveUnfinished(Folder.Path("tmp.avi"), 150);
    const uint64_t Total = fs::file_size(First.TempFile) + fs::file_size(Second.TempFile);
    const std::string SecondBytes = ReadWholeFile(Second.TempFile);
    const auto Entries = Folder.Entries();

    // Stopped at the first report, inside the first file: nothing is touched.
    std::vector<std::pair<uint64_t, uint64_t>> Reports;
    auto Results = RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"),
                                          [&](uint64_t Done, uint64_t All) {
                                              Reports.emplace_back(Done, All);
                                              // Returning false at the first report stops recovery
                                              // with no results and no file changed.
                                              return false;
                                          });
    EXPECT_TRUE(Results.empty());
    ASSERT_EQ(Reports.size(), 1u);
    // All is the total size of both temporary files, known before the first is read.
    EXPECT_EQ(Reports[0].second, Total);
    EXPECT_GT(Reports[0].first, 0u);
    EXPECT_LT(Reports[0].first, fs::file_size(First.TempFile));
    EXPECT_EQ(Folder.Entries(), Entries);
    EXPECT_EQ(ReadWholeFile(Second.TempFile), SecondBytes);

    // Let run: the reports climb to the total, and both are recovered.
    Reports.clear();
    Results = RecoverUnfinishedFiles(Folder.Path("tmp.avi"), Folder.Path("marblecloud.INI"),
                                     [&](uint64_t Done, uint64_t All) {
                                         Reports.emplace_back(Done, All);
                                         return true;
                                     });
    ASSERT_EQ(Results.size(), 2u);
    for (const TRecovery& Result : Results)
        EXPECT_EQ(Result.Frames, 150u) << Result.Problem;
    ASSERT_GE(Reports.size(), 4u);
    // Compared as pairs with All fixed, sorted means Done never goes back.
    EXPECT_TRUE(std::is_sorted(Reports.begin(), Reports.end()));
    EXPECT_EQ(Reports.back(), std::make_pair(Total, Total));
}
