/*
 * Tests ExportVideo, which turns a recording into another video file, and RemoveLeftoverExports,
 * which clears out the temporary files that exports leave behind. Each test writes a small
 * recording into a fresh TTempFolder, exports or cleans up, then lists the folder to prove that no
 * temporary file outlives an export. Where the export succeeds, ffprobe and ffmpeg read the result
 * back, and the test is skipped without them. The progress callback serves both to count frames
 * and to cancel, and one test drives it from a second thread.
 */
#include "video/VideoExport.h"

#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/VideoTestSupport.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Small pictures and few frames keep each export quick; the checks below count frames against
// Frames.
constexpr int32_t Width = 64;
constexpr int32_t Height = 48;
constexpr int32_t Frames = 7;

/// A recording as the window writes them: the program's own 8-bit AVI at 18 frames a second.
std::string WriteRecording(const TTempFolder& Folder)
{
    const std::string Name = Folder.Path("tmp.avi");
    TVideoSettings Settings;
    Settings.Width = Width;
    Settings.Height = Height;
    TVideoFile File(Name, Settings);
    for (int32_t Frame = 0; Frame < Frames; ++Frame)
        File.AddFrame(MakeTestImage(Width, Height, Frame).Pixels.data(), Width);
    File.Close();
    return Name;
}

// The progress callback always returns true, so the export never cancels. An empty result means
// nothing was raised.
std::string ExportError(const std::string& Source, const std::string& Target)
{
    try
    {
        ExportVideo(Source, Target, [](int64_t, int64_t) { return true; });
    }
    catch (const EVideoError& Error)
    {
        return Error.what();
    }
    return "";
}

class ExportTo : public testing::TestWithParam<const char*>
{
};

// Run once per target extension; the instantiation below names each run by its extension without
// the dot.
TEST_P(ExportTo, HoldsEveryFrameOfTheRecordingAtItsRate)
{
    const auto Ffprobe = FindTool("ffprobe");
    const auto Ffmpeg = FindTool("ffmpeg");
    if (!Ffprobe || !Ffmpeg)
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    TTempFolder Folder;
    const std::string Source = WriteRecording(Folder);
    const std::string Target = Folder.Path(std::string("clip") + GetParam());
    std::vector<int64_t> Seen;
    int64_t Announced = -1;
    EXPECT_EQ(ExportVideo(Source, Target,
                          [&](int64_t Done, int64_t Total) {
                              Seen.push_back(Done);
                              Announced = Total;
                              return true;
                          }),
              TExportOutcome::Done);
    // Before any frame is written, Total already equals the recording's frame count.
    EXPECT_EQ(Announced, Frames);
    // One call with 0 before the first frame and one after each frame gives Frames + 1 calls,
    // which is 8 for 7 frames.
    ASSERT_EQ(Seen.size(), static_cast<size_t>(Frames + 1));
    EXPECT_EQ(Seen.front(), 0);
    EXPECT_EQ(Seen.back(), Frames);

    auto Fields = ProbeVideo(*Ffprobe, Target);
    EXPECT_EQ(Fields["nb_read_frames"], std::to_string(Frames));
    EXPECT_EQ(Fields["width"], std::to_string(Width));
    EXPECT_EQ(Fields["height"], std::to_string(Height));
    // The 8-bit frames are exact in the lossless and palette formats.
    if (std::string(GetParam()) == ".mkv" || std::string(GetParam()) == ".gif")
    {
        // Frame 3 is compared as decoded RGB from both files, so palette or colour loss in the
        // export would show.
        EXPECT_TRUE(DecodeFrameRgb(*Ffmpeg, Target, 3) == DecodeFrameRgb(*Ffmpeg, Source, 3));
    }
    // Only the target and the source remain, so the export's temporary file has taken the target's
    // name.
    EXPECT_EQ(Folder.Entries(),
              (std::vector<std::string>{std::string("clip") + GetParam(), "tmp.avi"}));
}

INSTANTIATE_TEST_SUITE_P(VideoExport, ExportTo, testing::Values(".mp4", ".webm", ".gif", ".mkv"),
                         [](const auto& Info) { return std::string(Info.param + 1); });

TEST(VideoExport, CancellingLeavesNothingAndKeepsAnOlderFile)
{
    TTempFolder Folder;
    const std::string Source = WriteRecording(Folder);
    const std::string Target = Folder.Path("clip.mp4");
    std::ofstream(Target) << "old";
    // With 0 the first call (Done 0) already returns false, so nothing is written; with 3 the
    // export stops after three frames. Both must leave the old target as it was.
    for (const int64_t CancelAt : {int64_t{0}, int64_t{3}})
    {
        EXPECT_EQ(
            ExportVideo(Source, Target, [&](int64_t Done, int64_t) { return Done < CancelAt; }),
            TExportOutcome::Cancelled);
        EXPECT_EQ(ReadWholeFile(Target), "old");
        EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"clip.mp4", "tmp.avi"}));
    }
}

TEST(VideoExport, OnAThreadOfItsOwnItReportsProgressAndStopsWhenAnotherThreadCancels)
{
    // As the window runs it: the export on its own thread, the interface reading the progress and
    // setting the cancel flag from another.
    TTempFolder Folder;
    const std::string Source = WriteRecording(Folder);
    const std::string Target = Folder.Path("clip.mkv");
    // Starts at -1 so that the wait below cannot pass before the first callback.
    std::atomic<int64_t> Done = -1;
    std::atomic<bool> Cancel = false;
    std::atomic<bool> Ended = false;
    TExportOutcome Outcome = TExportOutcome::Done;
    std::thread Export([&] {
        Outcome = ExportVideo(Source, Target, [&](int64_t Frame, int64_t) {
            Done = Frame;
            // Held until the other thread has seen the third frame and cancelled.
            while (Frame == 3 && !Cancel)
                std::this_thread::yield();
            return !Cancel;
        });
        Ended = true;
    });
    // Ended is checked as well, so an export that fails early does not leave the wait spinning
    // until its timeout.
    EXPECT_TRUE(WaitUntil([&] { return Done >= 3 || Ended; }));
    Cancel = true;
    Export.join();
    EXPECT_TRUE(Ended);
    EXPECT_EQ(Outcome, TExportOutcome::Cancelled);
    // Still 3: after the cancel no further callback ran.
    EXPECT_EQ(Done, 3);
    // The target was never created and the temporary file was removed.
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"tmp.avi"});
}

TEST(VideoExport, RefusesWhatItCannotReadOrWriteAndLeavesNothing)
{
    TTempFolder Folder;
    const std::string Source = WriteRecording(Folder);
    std::ofstream(Folder.Path("garbage.avi")) << "RIFF, but nothing more";
    std::filesystem::create_symlink(Source, Folder.Path("link.avi"));
    const struct
    {
        std::string Source;
        std::string Target;
        const char* Cause;
    } Cases[] = {
        {Folder.Path("missing.avi"), Folder.Path("a.mp4"), "cannot be opened"},
        {Folder.Path("garbage.avi"), Folder.Path("a.mp4"), "garbage.avi"},
        // A link in the recording's place could lead anywhere.
        {Folder.Path("link.avi"), Folder.Path("a.mp4"), "cannot be opened"},
        {Source, Folder.Path("a.txt"), "names no video format"},
        {Source, Folder.Path("frame-%05d.png"), "names no video format"},
        {Source, Folder.Path("no/such/folder/a.mkv"), "a.mkv"},
    };
    for (const auto& Case : Cases)
    {
        // The message must contain the cause; for a bad recording or a missing folder that cause
        // is the file's own name.
        const std::string Message = ExportError(Case.Source, Case.Target);
        EXPECT_NE(Message.find(Case.Cause), std::string::npos) << Case.Source << ": " << Message;
        // Every refusal leaves the folder as it was before the case ran.
        EXPECT_EQ(Folder.Entries(),
                  (std::vector<std::string>{"garbage.avi", "link.avi", "tmp.avi"}))
            << Case.Source;
    }
}
} // namespace

TEST(VideoExport, AtStartOnlyTheExportsLeftByADeadProcessAreRemoved)
{
    TTempFolder Folder;
    // Writes a one-byte regular file into the folder.
    const auto Put = [&](const std::string& Name) { std::ofstream(Folder.Path(Name)) << "x"; };
    // Left by a killed export: removed.
    const std::vector<std::string> Left = {"clip.webm.123-0123456789abcdef.tmp",
                                           "clip.mp4.9-00ff.tmp", "a b.GIF.77-abc.tmp",
                                           "clip.mkv.5-1.tmp"};
    for (const std::string& Name : Left)
        Put(Name);
    // Not an export's temporary file, or not one of ours: kept.
    const std::vector<std::string> Kept = {"letter.odt.tmp",
                                           "letter.odt.1-0123456789abcdef.tmp",
                                           "tmp.avi.12-0123456789abcdef.tmp",
                                           "clip.webm.tmp",
                                           "clip.webm.x-12.tmp",
                                           "clip.webm"};
    for (const std::string& Name : Kept)
        Put(Name);
    // A link and a FIFO named like leftovers are not regular files, so the cleanup keeps them.
    ASSERT_EQ(::symlink("clip.webm", Folder.Path("link.webm.1-ab.tmp").c_str()), 0);
    ASSERT_EQ(::mkfifo(Folder.Path("fifo.webm.1-ab.tmp").c_str(), 0600), 0);
    // Held by a running export: kept.
    TVideoSettings Settings;
    Settings.Format = TVideoFormat::WebM;
    Settings.Width = Width;
    Settings.Height = Height;
    // While this file is open, its temporary file matches the leftover pattern, yet it must be
    // kept because it is held.
    const TVideoFile Running(Folder.Path("running.webm"), Settings);
    ASSERT_EQ(HeldVideoTemporaryFiles().size(), 1u);
    const std::string Held =
        std::filesystem::path(HeldVideoTemporaryFiles().front()).filename().string();

    // The order of the returned names is not relied on, so both lists are sorted before they are
    // compared.
    std::vector<std::string> Removed = RemoveLeftoverExports(Folder.Path(""));
    std::sort(Removed.begin(), Removed.end());
    std::vector<std::string> Expected = Left;
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Removed, Expected);
    std::vector<std::string> Remaining = Kept;
    Remaining.insert(Remaining.end(), {"link.webm.1-ab.tmp", "fifo.webm.1-ab.tmp", Held});
    std::sort(Remaining.begin(), Remaining.end());
    std::vector<std::string> Entries = Folder.Entries();
    std::sort(Entries.begin(), Entries.end());
    EXPECT_EQ(Entries, Remaining);
}
