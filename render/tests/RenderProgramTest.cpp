// The executable as its users meet it: exit codes, messages, the files it leaves, signals.

#include "render/RenderOptions.h"
#include "render/tests/RenderTestSupport.h"
#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "testing/ReadOnlyFolder.h"
#include "testing/TempFolder.h"
#include "testing/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include <sys/stat.h>

namespace
{
const std::string Renderer = MARBLECLOUD_RENDER_EXE;

/// Settings as the window writes them, for a crowded, hot arena.
const std::string CrowdedSettings =
    "[Settings]\r\nBallCount=2000\r\nSpeedRange=5\r\nSizeRange=8\r\n"
    "Gravity=0\r\nHeat=20\r\nDamping=50\r\nGravConst=100\r\n";

/// Runs Program (the renderer or a copy of it) with Arguments, as Options say.
TRunResult RunRenderer(const std::string& Program, const std::vector<std::string>& Arguments,
                       TCommand Options = {})
{
    Options.Words = {Program};
    Options.Words.insert(Options.Words.end(), Arguments.begin(), Arguments.end());
    return RunProgram(Options);
}

class RenderProgram : public testing::Test
{
protected:
    std::string Path(const std::string& Name) const { return Folder.Path(Name); }

    TRunResult Run(const std::vector<std::string>& Arguments, TCommand Options = {}) const
    {
        return RunRenderer(Renderer, Arguments, std::move(Options));
    }

    /// The folder's entries that are not named in Kept.
    std::vector<std::string> Leftovers(const std::vector<std::string>& Kept) const
    {
        std::vector<std::string> Result;
        for (const std::string& Entry : Folder.Entries())
            if (std::find(Kept.begin(), Kept.end(), Entry) == Kept.end())
                Result.push_back(Entry);
        return Result;
    }

    TTempFolder Folder;
};

/// The count in "Stopped: wrote N of M frames".
int32_t FramesWritten(const std::string& Summary)
{
    std::smatch Match;
    return std::regex_search(Summary, Match, std::regex("wrote (\\d+) of")) ? std::stoi(Match[1])
                                                                            : -1;
}
} // namespace

TEST_F(RenderProgram, UsageErrorsExitWithTwoAndSayWhatIsWrong)
{
    const struct
    {
        std::vector<std::string> Arguments;
        std::string Message;
    } Cases[] = {
        {{Path("clip.mov")}, "cannot tell the format of \"" + Path("clip.mov") + "\""},
        {{"--seed", "twelve", Path("clip.avi")}, "--seed needs a whole number"},
        {{"--frames", "0", Path("clip.avi")}, "--frames must be from 1 to 1555200, not 0"},
        {{"--size", "32x32", Path("clip.avi")}, "--size 32x32 is too small"},
        {{"--size", "8000x8000", Path("clip.avi")}, "--size 8000x8000 is too large"},
        {{"--quality", "50", Path("clip.gif")}, "--quality is for .mp4 and .webm"},
        {{}, "no OUTPUT"},
    };
    for (const auto& Case : Cases)
    {
        const TRunResult Result = Run(Case.Arguments);
        EXPECT_EQ(Result.ExitCode, 2) << Case.Message;
        EXPECT_EQ(Result.Err.rfind("marblecloud-render: " + Case.Message, 0), 0u) << Result.Err;
        EXPECT_NE(Result.Err.find("\nTry 'marblecloud-render --help' for more information.\n"),
                  std::string::npos)
            << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
    EXPECT_TRUE(Folder.Entries().empty());
}

TEST_F(RenderProgram, FailuresExitWithOneAndLeaveNothingUnderTheOutputsName)
{
    std::filesystem::create_directory(Path("folder.avi"));
    std::filesystem::create_directory(Path("settings-folder.INI"));
    ASSERT_EQ(::mkfifo(Path("fifo.INI").c_str(), 0600), 0);
    PutFile(Path("old.mp4"), "old");
    ::chmod(Path("old.mp4").c_str(), 0444);
    const std::vector<std::string> Prepared = {"fifo.INI", "folder.avi", "old.mp4",
                                               "settings-folder.INI"};

    const struct
    {
        std::vector<std::string> Arguments;
        std::string Message;
    } Cases[] = {
        {{"--settings", Path("missing.INI"), Path("clip.avi")},
         "cannot read the settings file \"" + Path("missing.INI") +
             "\": No such file or directory"},
        {{"--settings", Path("fifo.INI"), Path("clip.avi")},
         "cannot read the settings file \"" + Path("fifo.INI") + "\": it is not a regular file"},
        {{"--settings", Path("settings-folder.INI"), Path("clip.avi")},
         "cannot read the settings file \"" + Path("settings-folder.INI") + "\": it is a folder"},
        {{Path("missing/clip.mp4")},
         "Could not create \"" + Path("missing/clip.mp4") + "\": No such file or directory"},
        {{Path("missing/frame-%03d.png")},
         "Could not create \"" + Path("missing/frame-001.png") + "\": No such file or directory"},
        {{Path("folder.avi")}, "Could not create \"" + Path("folder.avi") + "\": it is a folder"},
        {{Path("old.mp4")}, "Could not create \"" + Path("old.mp4") + "\": the file is read-only"},
    };
    for (const auto& Case : Cases)
    {
        const TRunResult Result = Run(Case.Arguments);
        EXPECT_EQ(Result.ExitCode, 1) << Case.Message;
        EXPECT_EQ(Result.Err, "marblecloud-render: " + Case.Message + "\n");
        EXPECT_EQ(Leftovers(Prepared), std::vector<std::string>{}) << Case.Message;
    }
    EXPECT_EQ(ReadWholeFile(Path("old.mp4")), "old");
}

TEST_F(RenderProgram, ADiskThatIsFullOrReadOnlyFailsWithNothingLeft)
{
    TSmallDisk Full(1024 * 1024);
    TSmallDisk ReadOnly(1024 * 1024, true);
    if (Full.Folder().empty() || ReadOnly.Folder().empty())
        GTEST_SKIP() << Full.Why();
    PutFile(Path("crowded.INI"), CrowdedSettings);

    const std::string Unwritable = ReadOnly.Folder() + "/clip.avi";
    TRunResult Result = Run({"--frames", "2", Unwritable});
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, "marblecloud-render: Could not create \"" + Unwritable +
                              "\": Read-only file system\n");

    for (const char* Name : {"clip.avi", "clip.mkv", "frame-%d.png"})
    {
        const std::string Output = Full.Folder() + "/" + Name;
        Result = Run({"--settings", Path("crowded.INI"), "--frames", "200", Output});
        EXPECT_EQ(Result.ExitCode, 1) << Name;
        EXPECT_NE(Result.Err.find("No space left on device"), std::string::npos) << Result.Err;
        EXPECT_TRUE(std::filesystem::is_empty(Full.Folder())) << Name;
    }
}

TEST_F(RenderProgram, TheSameSeedGivesTheSameBytesWhateverTheForcePassThreads)
{
    // 2,000 balls: enough for the force pass to share its work with a second thread when it can.
    PutFile(Path("crowded.INI"), CrowdedSettings);
    for (const std::string Output : {"clip.avi", "frame-%02d.png"})
    {
        std::string Bytes[2];
        for (const bool OneProcessor : {false, true})
        {
            const std::string Folder = OneProcessor ? "one" : "two";
            std::filesystem::create_directory(Path(Folder));
            TCommand Options;
            Options.OneProcessor = OneProcessor;
            const TRunResult Result =
                Run({"--settings", Path("crowded.INI"), "--seed", "5", "--frames", "12", "--quiet",
                     Path(Folder + "/" + Output)},
                    Options);
            ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
            Bytes[OneProcessor] = ReadWholeFile(
                Path(Folder + "/" + (Output == "clip.avi" ? Output : "frame-12.png")));
            std::filesystem::remove_all(Path(Folder));
        }
        EXPECT_FALSE(Bytes[0].empty());
        EXPECT_TRUE(Bytes[0] == Bytes[1]) << Output;
    }
}

TEST_F(RenderProgram, SaysWhichSeedItDrewSoTheRenderCanBeMadeAgain)
{
    TRunResult Result = Run({"--frames", "6", Path("first.avi")});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    // Not a terminal: one summary line and nothing else.
    std::smatch Match;
    ASSERT_TRUE(std::regex_match(
        Result.Err, Match,
        std::regex("Wrote 6 frames \\(0\\.3 s\\) of 640x480 to .*first\\.avi in [0-9.]+ s, "
                   "[0-9.]+ frames a second \\(seed ([0-9]+)\\)\n")))
        << Result.Err;
    Result = Run({"--frames", "6", "--seed", Match[1], "--quiet", Path("again.avi")});
    ASSERT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Err, "");
    EXPECT_TRUE(ReadWholeFile(Path("first.avi")) == ReadWholeFile(Path("again.avi")));
}

// A setup is a seed and slider positions: its file, its code, and the same seed with a settings
// file of the same positions all render the same bytes. A setup that is none renders nothing.
TEST_F(RenderProgram, ASetupFileOrItsCodeRendersWhatItsSeedAndPositionsRender)
{
    PutFile(Path("crowded.INI"), CrowdedSettings);
    PutFile(Path("crowded.marble"), "marblecloud setup 1\nBallCount=2000\nSpeedRange=5\n"
                                    "SizeRange=8\nGravity=0\nHeat=20\nDamping=50\n"
                                    "GravConst=100\nSeed=77\n");
    const TRunResult Settings = Run({"--settings", Path("crowded.INI"), "--seed", "77", "--frames",
                                     "4", "--quiet", Path("settings.avi")});
    ASSERT_EQ(Settings.ExitCode, 0) << Settings.Err;
    const TRunResult File =
        Run({"--setup", Path("crowded.marble"), "--frames", "4", "--quiet", Path("file.avi")});
    ASSERT_EQ(File.ExitCode, 0) << File.Err;
    const TRunResult Code = Run({"--setup=marblecloud1-0AcFAAgAAAAUADIAZABNAAAAAAAAAHN0",
                                 "--frames", "4", "--quiet", Path("code.avi")});
    ASSERT_EQ(Code.ExitCode, 0) << Code.Err;
    const std::string Expected = ReadWholeFile(Path("settings.avi"));
    EXPECT_TRUE(ReadWholeFile(Path("file.avi")) == Expected);
    EXPECT_TRUE(ReadWholeFile(Path("code.avi")) == Expected);

    // A shared setup whose seed would retitle and clear the terminal that shows the message.
    PutFile(Path("escapes.marble"), "marblecloud setup 1\nSeed=\x1b]0;owned\x07\x1b[2J\x9b"
                                    "1m\n");
    const std::vector<std::string> Prepared = {"code.avi",       "crowded.INI", "crowded.marble",
                                               "escapes.marble", "file.avi",    "settings.avi"};
    const struct
    {
        std::string Setup;
        std::string Message;
    } Cases[] = {
        {Path("missing.marble"), "The setup file \"" + Path("missing.marble") +
                                     "\" cannot be read: No such file or "
                                     "directory."},
        {Path("crowded.INI"), "The setup file \"" + Path("crowded.INI") +
                                  "\" is not a marblecloud setup: its first line should be "
                                  "\"marblecloud setup\" and a version, such as \"marblecloud "
                                  "setup 1\"."},
        {Path("escapes.marble"),
         "The setup file \"" + Path("escapes.marble") +
             "\" has a seed that is not a whole number from 0 to 18446744073709551615: "
             "\"\\x1b]0;owned\\x07\\x1b[2J\\x9b1m\"."},
        {"marblecloud1-0AcFAAgAAAAUADIAZABNAAAAAAAAAHN",
         "This share code is cut short: it has 31 of its 32 characters after the prefix."},
    };
    for (const auto& Case : Cases)
    {
        const TRunResult Result = Run({"--setup", Case.Setup, Path("clip.avi")});
        EXPECT_EQ(Result.ExitCode, 1) << Case.Setup;
        EXPECT_EQ(Result.Err, "marblecloud-render: " + Case.Message + "\n");
        EXPECT_EQ(Leftovers(Prepared), std::vector<std::string>{}) << Case.Setup;
    }
}

TEST_F(RenderProgram, ShowsProgressOnATerminal)
{
    TCommand Options;
    Options.Terminal = true;
    const TRunResult Result = Run({"--frames", "30", Path("clip.gif")}, Options);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_NE(Result.Err.find("\r30 of 30 frames, "), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(" left"), std::string::npos) << Result.Err;
    // The summary replaces the progress line.
    EXPECT_NE(Result.Err.find("\r\033[KWrote 30 frames"), std::string::npos) << Result.Err;
}

TEST_F(RenderProgram, HelpAndVersionGoToStandardOutput)
{
    const struct
    {
        const char* Argument;
        std::string Out;
    } Cases[] = {
        {"--help", RenderHelp()},
        {"--version", "marblecloud-render " MARBLECLOUD_VERSION "\n"},
    };
    for (const auto& Case : Cases)
    {
        const TRunResult Result = Run({Case.Argument});
        EXPECT_EQ(Result.ExitCode, 0) << Case.Argument;
        EXPECT_EQ(Result.Out, Case.Out);
        EXPECT_EQ(Result.Err, "");
    }
}

TEST_F(RenderProgram, ReadsTheWindowsSettingsFileBesideIt)
{
    // A copy of the program in a folder of its own, as installed beside the window.
    const std::string Copy = Path("bin/marblecloud-render");
    std::filesystem::create_directory(Path("bin"));
    std::filesystem::copy_file(Renderer, Copy);
    const std::string Arguments[] = {"--seed", "3", "--frames", "4", "--quiet"};
    const auto RenderWith = [&](const std::string& Program, const std::vector<std::string>& More) {
        std::vector<std::string> All(std::begin(Arguments), std::end(Arguments));
        All.insert(All.end(), More.begin(), More.end());
        const TRunResult Result = RunRenderer(Program, All);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        return ReadWholeFile(More.back());
    };

    const std::string Defaults = RenderWith(Copy, {Path("defaults.avi")});
    PutFile(Path("empty.INI"), "");
    EXPECT_TRUE(Defaults ==
                RenderWith(Renderer, {"--settings", Path("empty.INI"), Path("empty.avi")}));

    PutFile(Path("bin/marblecloud.INI"), CrowdedSettings);
    const std::string Beside = RenderWith(Copy, {Path("beside.avi")});
    EXPECT_FALSE(Beside == Defaults);
    EXPECT_TRUE(Beside == RenderWith(Renderer, {"--settings", Path("bin/marblecloud.INI"),
                                                Path("named.avi")}));

    // A settings file beside it that cannot be read is an error, not a silent fall back (nor,
    // for a FIFO, a wait for ever).
    std::filesystem::remove(Path("bin/marblecloud.INI"));
    ASSERT_EQ(::mkfifo(Path("bin/marblecloud.INI").c_str(), 0600), 0);
    const TRunResult Result = RunRenderer(Copy, {"--frames", "1", Path("fifo.avi")});
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_NE(Result.Err.find("marblecloud.INI\": it is not a regular file"), std::string::npos)
        << Result.Err;
}

TEST_F(RenderProgram, InstalledItReadsTheWindowsSettingsWhereTheWindowKeepsThem)
{
    // A copy in a folder it cannot write, as installed: there the window keeps its settings in
    // the user's configuration folder, and a file beside the program is none of its.
    const std::string Copy = Path("bin/marblecloud-render");
    std::filesystem::create_directory(Path("bin"));
    std::filesystem::copy_file(Renderer, Copy);
    std::filesystem::create_directories(Path("home/.config/marblecloud"));
    PutFile(Path("home/.config/marblecloud/marblecloud.INI"), CrowdedSettings);
    PutFile(Path("bin/marblecloud.INI"), "[Settings]\r\nBallCount=3\r\n");
    TReadOnlyFolder ReadOnly(Path("bin"));
    if (!ReadOnly.IsReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.Problem();
    TCommand Home;
    Home.Variables = {"HOME=" + Path("home"), "XDG_CONFIG_HOME"};

    const std::vector<std::string> Arguments = {"--seed", "3", "--frames", "4", "--quiet"};
    const auto RenderWith = [&](const std::string& Program, std::vector<std::string> More) {
        More.insert(More.begin(), Arguments.begin(), Arguments.end());
        const TRunResult Result = RunRenderer(Program, More, Home);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        return ReadWholeFile(More.back());
    };
    const std::string Settings = Path("home/.config/marblecloud/marblecloud.INI");
    EXPECT_TRUE(RenderWith(Copy, {Path("installed.avi")}) ==
                RenderWith(Renderer, {"--settings", Settings, Path("named.avi")}));
}

TEST_F(RenderProgram, InterruptedItClosesAPlayableFileWithTheFramesSoFar)
{
    const auto Ffprobe = FindTool("ffprobe");
    if (!Ffprobe)
        GTEST_SKIP() << "ffprobe is not installed";
    for (const int Signal : {SIGINT, SIGTERM})
        for (const std::string Name : {"clip.avi", "clip.mp4", "clip.webm", "clip.gif"})
        {
            const std::string Output = Path(std::to_string(Signal) + Name);
            // Well into the render, however slow the start: on a terminal it reports each frame
            // it has written, the first at once.
            TProcess Render(
                TCommand{.Words = {Renderer, "--frames", "1000000", Output}, .Terminal = true});
            Render.WaitForText(TStream::Err, "\r1 of 1000000 frames");
            Render.Signal(Signal);
            Render.WaitForEnd();
            const TRunResult Result = Render.Result();
            // Ended by the signal, as a shell script running it expects, with the file closed.
            EXPECT_EQ(Result.Signal, Signal) << Name << ": " << Result.Err;
            const int32_t Written = FramesWritten(Result.Err);
            EXPECT_GT(Written, 0) << Result.Err;
            EXPECT_NE(
                Result.Err.find("Stopped: wrote " + std::to_string(Written) + " of 1000000 frames"),
                std::string::npos)
                << Result.Err;
            EXPECT_EQ(ProbeVideo(*Ffprobe, Output)["nb_read_frames"], std::to_string(Written))
                << Name;
            std::filesystem::remove(Output);
            EXPECT_TRUE(Folder.Entries().empty()) << Name;
        }
}

TEST_F(RenderProgram, ASecondSignalWhileClosingLeavesNoFileBehind)
{
    // Closing a 1080p WebM takes seconds (the encoder's queue of frames is worked off); the
    // first signal says so, and a second one during the close removes the unfinished file
    // instead of leaving hundreds of megabytes under a temporary name.
    const std::string Output = Path("clip.webm");
    TProcess Render(
        TCommand{.Words = {Renderer, "--size", "1920x1080", "--frames", "1000000", Output},
                 .Terminal = true});
    // Frames enough that the encoder holds a queue of them, which the close works off.
    const auto FramesDone = [&] {
        const std::string Err = Render.Err();
        const size_t Line = Err.rfind('\r');
        return Line == std::string::npos ? 0 : std::atoi(Err.c_str() + Line + 1);
    };
    ASSERT_TRUE(WaitUntil([&] { return FramesDone() >= 30 || !Render.IsRunning(); }));
    ASSERT_TRUE(Render.IsRunning()) << Render.Err();
    Render.Signal(SIGINT);
    ASSERT_TRUE(Render.WaitForText(TStream::Err, "finishing " + Output)) << Render.Err();
    // Files another program writes meanwhile, one of them named as the render names its own
    // temporary files (even with its process number): the render removes only what it made.
    const std::vector<std::string> Foreign = {
        "letter.odt.tmp", "clip.webm." + std::to_string(Render.Pid()) + "-0123456789abcdef.tmp"};
    for (const std::string& Name : Foreign)
        PutFile(Path(Name), "not the render's");
    Render.Signal(SIGINT);
    Render.WaitForEnd();
    const TRunResult Result = Render.Result();
    EXPECT_EQ(Result.Signal, SIGINT) << Result.Err;
    // Nothing but the finished file, should the close have been over before the second signal.
    EXPECT_EQ(Leftovers({"clip.webm", Foreign[0], Foreign[1]}), std::vector<std::string>{})
        << Result.Err;
    for (const std::string& Name : Foreign)
        EXPECT_EQ(ReadWholeFile(Path(Name)), "not the render's") << Name;
}
