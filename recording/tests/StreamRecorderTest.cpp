/*
 * Tests TStreamRecorder, which takes frames one at a time through NextFrame and PushFrame, has a
 * writer append them to a temporary file beside the target as they arrive, and puts that file at
 * the target name on Commit. TFrameSource fills each buffer with a numbered test frame and keeps
 * its bits, so ExpectFrames can compare the finished file with what went in. The cases cover a
 * writer held back by the BeforeWrite hook, a disk filled through Limits.MaxFileSize and through a
 * real small tmpfs, commits that fail and are retried, and Keep versus dropping the recorder.
 */
#include "recording/StreamRecorder.h"

#include "recording/FrameCapture.h"
#include "testing/AviTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include <sched.h>
#include <sys/mount.h>

namespace
{
namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr int32_t Width = 32;
constexpr int32_t Height = 24;
// One frame's chunk: an 8-byte chunk header plus 32 × 24 = 768 pixel bytes at one byte each, so
// 776. Rows of 32 bytes need no padding.
constexpr uint64_t ChunkSize = 8 + Width * Height;

/// Frames as a caller fills them in, and a record of what went in, in order.
class TFrameSource
{
public:
    explicit TFrameSource(int32_t FrameWidth = Width, int32_t FrameHeight = Height)
        : FWidth(FrameWidth), FHeight(FrameHeight)
    {
    }

    std::unique_ptr<TStreamRecorder> Start(const std::string& FileName,
                                           TRecorderOptions Options = {}) const
    {
        // Rate 18 over scale 1 shows up as r_frame_rate "18/1" in the first test.
        return std::make_unique<TStreamRecorder>(FileName, FrameDescription(FWidth, FHeight),
                                                 *TestPalette(), 18, 1, std::move(Options));
    }

    /// Hands the next frame over; false when the recording takes no more.
    bool Push(TStreamRecorder& Recorder)
    {
        // A null buffer means the recording has stopped, whether from a full queue or a failed
        // write, and it stays stopped.
        uint8_t* Buffer = Recorder.NextFrame();
        if (Buffer == nullptr)
            return false;
        const auto Frame =
            MakeFrame(FWidth, FHeight, static_cast<int32_t>(Pushed.size()), TestPalette());
        Pushed.push_back(DibBits(*Frame));
        // The frame's bits must fill the recorder's buffer exactly before they are copied in.
        EXPECT_EQ(Pushed.back().size(), static_cast<size_t>(Recorder.ImageSize()));
        std::memcpy(Buffer, Pushed.back().data(), Pushed.back().size());
        Recorder.PushFrame();
        return true;
    }

    /// The frames pushed, but only the first Count of them.
    std::vector<std::vector<uint8_t>> First(size_t Count) const
    {
        // Count must not exceed Pushed.size(). The callers pass FrameCount, which they check is no
        // more than the frames taken.
        return {Pushed.begin(), Pushed.begin() + static_cast<ptrdiff_t>(Count)};
    }

    std::vector<std::vector<uint8_t>> Pushed;

private:
    int32_t FWidth;
    int32_t FHeight;
};

std::string NameOf(const std::string& Path)
{
    return fs::path(Path).filename().string();
}

std::vector<std::string> EntriesOf(const std::string& Folder)
{
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(Names.begin(), Names.end());
    return Names;
}

/// Feeds frames, one at a time as the writer takes them, until the recording stops; how many it
/// took.
size_t PushUntilStopped(TStreamRecorder& Recorder, TFrameSource& Source)
{
    size_t Count = 0;
    // The cap of 10000 ends a run whose limit never bites. Waiting for an empty backlog after each
    // push keeps the writer from falling behind, so any stop comes from the disk and not from the
    // queue.
    while (Count < 10000 && Source.Push(Recorder))
    {
        Recorder.WaitForBacklog(0);
        ++Count;
    }
    return Count;
}
} // namespace

TEST(TStreamRecorder, FramesReachTheFileAsTheyComeAndCommitPutsItInPlace)
{
    TTempFolder Folder;
    const std::string Target = Folder.Path("tmp.avi");
    TFrameSource Source;
    const auto Recorder = Source.Start(Target);
    // Before Commit, the folder holds only the temporary file, and no file under the target name.
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{NameOf(Recorder->TempName())});

    for (int Frame = 0; Frame < 10; ++Frame)
        ASSERT_TRUE(Source.Push(*Recorder));
    EXPECT_EQ(Recorder->FrameCount(), 10);
    // Waiting for an empty backlog makes sure all ten frames are on disk before the file's tail is
    // read.
    Recorder->WaitForBacklog(0);
    // Written as they came, before any stop: the file ends with the last frame.
    const uint64_t Size = fs::file_size(Recorder->TempName());
    EXPECT_EQ(ReadFileBytes(Recorder->TempName(), Size - Width * Height, Width * Height),
              Source.Pushed.back());
    // The target name appears only on Commit.
    EXPECT_FALSE(fs::exists(Target));

    Recorder->Commit();
    EXPECT_EQ(Recorder->FrameCount(), 10);
    EXPECT_TRUE(Recorder->StopCause().empty());
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(Target, Source.Pushed));
    // After Commit the temporary file is gone and only the target remains.
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"tmp.avi"});

    const auto Ffprobe = FindTool("ffprobe");
    const auto Ffmpeg = FindTool("ffmpeg");
    if (!Ffprobe || !Ffmpeg)
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    auto Fields = ProbeVideo(*Ffprobe, Target);
    EXPECT_EQ(Fields["nb_read_frames"], "10");
    EXPECT_EQ(Fields["r_frame_rate"], "18/1");
    EXPECT_EQ(Fields["pix_fmt"], "pal8");
    EXPECT_EQ(DecodeFrameRgb(*Ffmpeg, Target, 9),
              ExpectedRgb(*MakeFrame(Width, Height, 9, TestPalette())));
}

TEST(TStreamRecorder, WhenTheWriterFallsBehindTheRecordingStopsAndKeepsEveryFrameHandedOver)
{
    TTempFolder Folder;
    std::promise<void> Release;
    const std::shared_future<void> Released = Release.get_future().share();
    TRecorderOptions Options;
    Options.QueueDepth = 3;
    // The writer blocks in BeforeWrite until Release is set. With a queue depth of 3, nothing is
    // written while the frames are pushed.
    Options.BeforeWrite = [Released] { Released.wait(); };
    TFrameSource Source;
    const auto Recorder = Source.Start(Folder.Path("tmp.avi"), Options);

    // The writer holds the first frame; the other buffers fill; the next capture finds none.
    int Taken = 0;
    while (Taken < 10 && Source.Push(*Recorder))
        ++Taken;
    EXPECT_EQ(Taken, 3);
    EXPECT_THAT(Recorder->StopCause(), HasSubstr("could not keep up"));
    // Releasing the writer lets it write the three frames it holds. WaitForBacklog(0) then returns
    // once they are all in the file.
    Release.set_value();
    Recorder->WaitForBacklog(0);
    EXPECT_EQ(Recorder->NextFrame(), nullptr) << "a stopped recording stays stopped";

    Recorder->Commit();
    // Every frame that NextFrame accepted before the stop reaches the file.
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(Folder.Path("tmp.avi"), Source.Pushed));
}

TEST(TStreamRecorder, AFullDiskStopsTheRecordingWithEveryFrameThatFitIntact)
{
    // MaxFileSize plays the size of the disk. With ChunkSize 776 the limits come to 21520, 38000
    // and 19488 bytes. A 16 KiB MaxRiffSize forces the file into several parts.
    const struct
    {
        uint32_t MaxRiffSize;
        uint64_t MaxFileSize;
    } Cases[] = {
        {1u << 30, 6000 + 20 * ChunkSize},         // in the first part
        {16 * 1024, 6000 + 40 * (ChunkSize + 24)}, // in the third part
        {16 * 1024, 16 * 1024 + 4 * ChunkSize},    // soon after the first part ended
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << Case.MaxRiffSize << " " << Case.MaxFileSize);
        TTempFolder Folder;
        TRecorderOptions Options;
        Options.Limits.MaxRiffSize = Case.MaxRiffSize;
        Options.Limits.MaxFileSize = Case.MaxFileSize;
        TFrameSource Source;
        const auto Recorder = Source.Start(Folder.Path("tmp.avi"), Options);

        const size_t Taken = PushUntilStopped(*Recorder, Source);
        // Reaching the cap means the limit never stopped the recording, so nothing here would be
        // tested.
        ASSERT_LT(Taken, 10000u) << "the disk never filled";
        EXPECT_THAT(Recorder->StopCause(), HasSubstr("No space left on device"));
        // The stop cause carries both the system error and the file name.
        EXPECT_THAT(Recorder->StopCause(), HasSubstr("tmp.avi"));

        // The room for the indexes was kept: the file closes, with every frame that fit.
        Recorder->Commit();
        const auto Kept = static_cast<size_t>(Recorder->FrameCount());
        EXPECT_GT(Kept, 0u);
        // Frames taken but not yet written when the disk filled are not in the file, so Kept can
        // fall short of Taken.
        EXPECT_LE(Kept, Taken);
        ASSERT_NO_FATAL_FAILURE(
            ExpectFrames(Folder.Path("tmp.avi"), Source.First(Kept), Case.MaxRiffSize));
        const uint64_t Size = fs::file_size(Folder.Path("tmp.avi"));
        EXPECT_LE(Size, Case.MaxFileSize);
        // The file must stop within one chunk plus 100 bytes of the limit. For the first case that
        // means more than 21520 − 876 = 20644 bytes.
        EXPECT_GT(Size + ChunkSize + 100, Case.MaxFileSize) << "stopped with room to spare";
        EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"tmp.avi"});
    }
}

namespace
{
/// A file system of Size bytes, mounted over a fresh folder in a mount namespace of this process
/// alone, so that it goes with the process whatever happens. Needs the right to mount.
class TSmallDisk
{
public:
    // unshare gives this process its own mount namespace, and remounting "/" as recursively
    // private keeps the tmpfs out of every other namespace. If either step fails, FMounted stays
    // false and errno still holds the reason for the skip message.
    explicit TSmallDisk(size_t Size)
    {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        fs::create_directory(Path());
        const std::string Options = "size=" + std::to_string(Size);
        // The tmpfs "size=" option caps the file system at Size bytes, which is where writes start
        // failing with no space.
        FMounted = mount("tmpfs", Path().c_str(), "tmpfs", 0, Options.c_str()) == 0;
    }
    ~TSmallDisk()
    {
        // MNT_DETACH detaches the mount even while it is busy. The destructor body runs before
        // FFolder is destroyed, so the unmount comes before the folder is removed.
        if (FMounted)
            umount2(Path().c_str(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    std::string Path() const { return FFolder.Path("disk"); }

private:
    TTempFolder FFolder;
    bool FMounted = false;
};
} // namespace

TEST(TStreamRecorder, AFullRealDiskStopsTheRecordingWithEveryFrameThatFitIntact)
{
    // A file system of 1 MiB holds about thirteen 320 × 240 frames of 76800 bytes each.
    const TSmallDisk Disk(1 << 20);
    if (!Disk.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    const std::string Target = Disk.Path() + "/tmp.avi";
    TFrameSource Source(320, 240);
    const auto Recorder = Source.Start(Target);

    const size_t Taken = PushUntilStopped(*Recorder, Source);
    EXPECT_THAT(Recorder->StopCause(), HasSubstr("No space left on device"));
    Recorder->Commit();
    const auto Kept = static_cast<size_t>(Recorder->FrameCount());
    EXPECT_GT(Kept, 5u) << "a megabyte holds more than five frames of 75 KiB";
    EXPECT_LE(Kept, Taken);
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(Target, Source.First(Kept)));
}

namespace
{
/// Something that keeps the file from being put in place; Undo takes it away again.
struct TCommitFault
{
    const char* Name;
    void (*Make)(const std::string& Folder);
    void (*Undo)(const std::string& Folder);
};

// gtest calls this to print a parameter, so failures show the fault's name and not its raw bytes.
void PrintTo(const TCommitFault& Fault, std::ostream* Out)
{
    *Out << Fault.Name;
}

const TCommitFault CommitFaults[] = {
    {"TargetIsAFolder",
     [](const std::string& Folder) { fs::create_directory(Folder + "/tmp.avi"); },
     [](const std::string& Folder) { fs::remove(Folder + "/tmp.avi"); }},
    {"TargetIsReadOnly",
     [](const std::string& Folder) {
         // The temporary stream is flushed and closed at the end of this statement, before the
         // permissions are narrowed to owner read only.
         std::ofstream(Folder + "/tmp.avi") << "an earlier recording";
         fs::permissions(Folder + "/tmp.avi", fs::perms::owner_read, fs::perm_options::replace);
     },
     [](const std::string& Folder) {
         // Adding back owner write lets the second Commit replace the file.
         fs::permissions(Folder + "/tmp.avi", fs::perms::owner_write, fs::perm_options::add);
     }},
    // The temporary file goes with the folder; the recording is only in the open file now.
    {"FolderIsGone", [](const std::string& Folder) { fs::remove_all(Folder); },
     [](const std::string& Folder) { fs::create_directory(Folder); }},
};

class CommitFaultTest : public testing::TestWithParam<TCommitFault>
{
};

INSTANTIATE_TEST_SUITE_P(Faults, CommitFaultTest, testing::ValuesIn(CommitFaults),
                         [](const testing::TestParamInfo<TCommitFault>& Info) {
                             return std::string(Info.param.Name);
                         });
} // namespace

TEST_P(CommitFaultTest, AFailedCommitKeepsTheRecordingForAnotherTry)
{
    TTempFolder Root;
    const std::string Folder = Root.Path("recordings");
    fs::create_directory(Folder);
    TFrameSource Source;
    const auto Recorder = Source.Start(Folder + "/tmp.avi");
    for (int Frame = 0; Frame < 5; ++Frame)
        ASSERT_TRUE(Source.Push(*Recorder));
    // The frames must be in the temporary file before the fault is made, since FolderIsGone
    // deletes that file's folder.
    Recorder->WaitForBacklog(0);

    GetParam().Make(Folder);
    try
    {
        Recorder->Commit();
        // Reaching this line means Commit returned in spite of the fault.
        ADD_FAILURE() << "put in place despite the fault";
    }
    catch (const EAviError& Error)
    {
        EXPECT_THAT(Error.what(), HasSubstr("tmp.avi"));
    }
    // A failed Commit loses no frames.
    EXPECT_EQ(Recorder->FrameCount(), 5);

    GetParam().Undo(Folder);
    // The same recorder commits again once the fault is undone, and the result holds all five
    // frames.
    Recorder->Commit();
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(Folder + "/tmp.avi", Source.Pushed));
    // Neither the failed Commit nor the retry leaves the temporary file behind.
    EXPECT_EQ(EntriesOf(Folder), std::vector<std::string>{"tmp.avi"});
}

TEST(TStreamRecorder, KeepLeavesTheFinishedFileBehindAndDroppingLeavesNothing)
{
    TTempFolder Folder;
    TFrameSource Source;
    {
        const auto Dropped = Source.Start(Folder.Path("tmp.avi"));
        ASSERT_TRUE(Source.Push(*Dropped));
    }
    // Destroying a recorder without Commit or Keep removes its temporary file.
    EXPECT_TRUE(Folder.Entries().empty());

    Source.Pushed.clear();
    std::string TempName;
    {
        const auto Kept = Source.Start(Folder.Path("tmp.avi"));
        for (int Frame = 0; Frame < 3; ++Frame)
            ASSERT_TRUE(Source.Push(*Kept));
        TempName = Kept->TempName();
        // Keep leaves the temporary file in place as a complete AVI, which is then checked under
        // that name. No target is created.
        Kept->Keep();
    }
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{NameOf(TempName)});
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(TempName, Source.Pushed));
}
