// Setups between the real window and the renderer, on a virtual display where the test presses
// keys as a user would: a setup saved through the save dialog renders, and the window that opens it
// records exactly the renderer's frames; a share code copied in one window and pasted in another
// shows the same frames in both; the saver shows the renderer's scaled frames. Under a window
// manager, which frames the windows and may hide them, the frames stay the renderer's. A second
// start with a setup hands it to the running window, which then records the renderer's frames of
// it, and a start of another user changes nothing.

#include "recording/Palette.h"
#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"
#include "testing/XTestDisplay.h"
#include "world/Setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

/// Slider positions for a busy arena: many balls, wide spreads, and heat, which draws every step.
const std::string BusySettings = "[Settings]\r\nBallCount=300\r\nSpeedRange=30\r\nSizeRange=40\r\n"
                                 "Gravity=3\r\nHeat=50\r\nDamping=20\r\nGravConst=80\r\n";

/// Frames the renderer writes to compare with: more than a window shows while the test waits.
constexpr int32_t RenderedFrames = 240;
/// Frames a window's recording must hold at least.
constexpr uint64_t RecordedFrames = 12;
constexpr uint64_t HeaderRoom = 8192;
constexpr uint64_t FrameChunk = 8 + 640 * 480;

using TFrames = std::vector<std::vector<uint8_t>>;

bool AllZero(const std::vector<uint8_t>& Frame)
{
    return std::all_of(Frame.begin(), Frame.end(), [](uint8_t Index) { return Index == 0; });
}

/// Where Recorded, after the frames of its black or earlier start, runs through Rendered frame
/// for frame to its end: the index in Rendered of its first such frame; -1 when it does not.
/// FromStart asks for the run to begin at Rendered's first frame.
int64_t ContiguousRun(const TFrames& Recorded, const TFrames& Rendered, bool FromStart)
{
    for (size_t First = 0; First < Recorded.size(); ++First)
    {
        const auto Found = std::find(Rendered.begin(), Rendered.end(), Recorded[First]);
        if (Found == Rendered.end() || AllZero(Recorded[First]))
            continue;
        const size_t At = static_cast<size_t>(Found - Rendered.begin());
        if (FromStart && At != 0)
            return -1;
        if (Recorded.size() - First > Rendered.size() - At)
            return -1; // the window ran beyond the frames rendered
        for (size_t I = First; I < Recorded.size(); ++I)
            if (Recorded[I] != Rendered[At + I - First])
                return -1;
        return Recorded.size() - First >= RecordedFrames ? static_cast<int64_t>(At) : -1;
    }
    return -1;
}

/// A stretch of a recording that shows the renderer's frames At, At + 1, ... one after another;
/// At is NotRendered for a frame that is none of the renderer's.
struct TRun
{
    int64_t At = 0;
    size_t Length = 0;
};
constexpr int64_t NotRendered = -1;

/// Recorded, from its first frame that is not black, as runs of Rendered's frames, up to and with
/// its first frame that is none of Rendered's. A paint with no tick since the last (the window
/// exposed again) records the same picture twice: it counts once.
std::vector<TRun> RunsOfRendered(const TFrames& Recorded, const TFrames& Rendered)
{
    std::vector<TRun> Runs;
    for (size_t I = 0; I < Recorded.size(); ++I)
    {
        if (Runs.empty() && AllZero(Recorded[I]))
            continue;
        if (!Runs.empty() && Recorded[I] == Recorded[I - 1])
            continue;
        const auto Found = std::find(Rendered.begin(), Rendered.end(), Recorded[I]);
        if (Found == Rendered.end())
        {
            Runs.push_back(TRun{NotRendered, 1});
            break;
        }
        const int64_t At = Found - Rendered.begin();
        if (!Runs.empty() && Runs.back().At + static_cast<int64_t>(Runs.back().Length) == At)
            ++Runs.back().Length;
        else
            Runs.push_back(TRun{At, 1});
    }
    return Runs;
}

/// The runs as "frames 3 to 16, frames 40 to 57, a frame not rendered", for a failure's message.
std::string Describe(const std::vector<TRun>& Runs)
{
    std::string Text;
    for (const TRun& Run : Runs)
        Text += (Text.empty() ? "" : ", ") +
                (Run.At == NotRendered
                     ? std::string("a frame not rendered")
                     : "frames " + std::to_string(Run.At) + " to " +
                           std::to_string(Run.At + static_cast<int64_t>(Run.Length) - 1));
    return Text.empty() ? "nothing" : Text;
}

/// One copy of the program in a folder of its own, with a runtime folder of its own, so that two
/// copies run side by side on one display.
struct TCopy
{
    fs::path Folder;
    fs::path Runtime;
    std::unique_ptr<TProcess> Process;
    std::string Window;
};

class SetupProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!FindTool("Xvfb") || !FindTool("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        // Room for two windows side by side.
        Display = std::make_unique<TXTestDisplay>(1920, 1080);
    }

    std::string Xdotool(const std::vector<std::string>& Arguments) const
    {
        const TRunResult Result = Display->RunClient("xdotool", Arguments);
        return Result.ExitCode == 0 ? Result.Out : "";
    }

    /// The first visible window of Copy whose name is Name exactly, once there is one; empty when
    /// Copy ends first or the time is up.
    std::string WaitForWindow(TCopy& Copy, const std::string& Name) const
    {
        std::string Window;
        WaitUntil([&] {
            Window = Xdotool({"search", "--all", "--onlyvisible", "--pid",
                              std::to_string(Copy.Process->Pid()), "--name", "^" + Name + "$"});
            Window = Window.substr(0, Window.find('\n'));
            return !Window.empty() || !Copy.Process->IsRunning();
        });
        return Window;
    }

    /// Starts a copy of the program named Name in a folder of its own with the busy settings,
    /// on the display, and waits for its window.
    TCopy& Start(const std::string& Name, const std::vector<std::string>& Arguments,
                 const std::vector<std::string>& Extra = {})
    {
        auto Copy = std::make_unique<TCopy>();
        Copy->Folder = Folder.Path(Name);
        Copy->Runtime = Folder.Path(Name + "-run");
        fs::create_directory(Copy->Folder);
        fs::create_directory(Copy->Runtime);
        fs::permissions(Copy->Runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(MARBLECLOUD_EXE, Copy->Folder / "marblecloud");
        std::ofstream(Copy->Folder / "marblecloud.INI", std::ios::binary) << BusySettings;

        Copy->Process = std::make_unique<TProcess>(CommandFor(*Copy, Arguments, Extra));
        Copy->Window = WaitForWindow(*Copy, "FormBalls");
        return *Copies.emplace_back(std::move(Copy));
    }

    /// What starts Copy's program with Arguments, in its folders, on the display.
    TCommand CommandFor(const TCopy& Copy, const std::vector<std::string>& Arguments,
                        const std::vector<std::string>& Extra = {}) const
    {
        TCommand Command;
        Command.Words = {(Copy.Folder / "marblecloud").string()};
        Command.Words.insert(Command.Words.end(), Arguments.begin(), Arguments.end());
        Command.Variables = {"XDG_RUNTIME_DIR=" + Copy.Runtime.string(), "TMPDIR=" + Folder.Root(),
                             "HOME=" + Folder.Root(), "DISPLAY=" + Display->Name(),
                             "QT_QPA_PLATFORM=xcb"};
        for (const char* Variable : {"PATH", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "ASAN_OPTIONS",
                                     "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* Value = std::getenv(Variable))
                Command.Variables.push_back(std::string(Variable) + "=" + Value);
        Command.Variables.insert(Command.Variables.end(), Extra.begin(), Extra.end());
        Command.CleanEnvironment = true;
        return Command;
    }

    /// Presses Keys (xdotool's names, such as "ctrl+s") in Window, which gets the focus first
    /// (from the window manager, when one runs).
    void Press(const std::string& Window, const std::string& Keys) const
    {
        Xdotool({WindowManager ? "windowactivate" : "windowfocus", "--sync", Window});
        Xdotool({"key", "--clearmodifiers", Keys});
    }

    void ClickRecord(const TCopy& Copy) const
    {
        Xdotool({"mousemove", "--window", Copy.Window, "324", "500", "click", "1"});
    }

    /// How many frames the recording under way in Copy has written at least.
    static uint64_t WrittenFrames(const TCopy& Copy)
    {
        uint64_t Frames = 0;
        for (const auto& Entry : fs::directory_iterator(Copy.Folder))
        {
            const std::string Name = Entry.path().filename().string();
            std::error_code Error;
            const uint64_t Size = fs::file_size(Entry.path(), Error);
            if (Name.starts_with("tmp.avi.") && Name.ends_with(".tmp") && !Error &&
                Size >= HeaderRoom)
                Frames = std::max(Frames, (Size - HeaderRoom) / FrameChunk);
        }
        return Frames;
    }

    /// Records in Copy (already recording when Started) until its file holds Frames frames, and
    /// gives them.
    TFrames Record(const TCopy& Copy, uint64_t Frames = RecordedFrames, bool Started = false) const
    {
        if (!Started)
            ClickRecord(Copy);
        WaitUntil([&] { return WrittenFrames(Copy) >= Frames; });
        ClickRecord(Copy);
        const fs::path Avi = Copy.Folder / "tmp.avi";
        WaitUntil([&] { return fs::exists(Avi); });
        return fs::exists(Avi) ? AviFrames(Avi.string()) : TFrames{};
    }

    /// Copies Source's share code (Ctrl+C) and pastes it into Target (Ctrl+V), which records from
    /// before the paste: its own population, then the pasted one from its first frame on. Target's
    /// frames.
    TFrames PasteWhileRecording(const TCopy& Source, const TCopy& Target) const
    {
        Press(Source.Window, "ctrl+c");
        ClickRecord(Target);
        Press(Target.Window, "ctrl+v");
        return Record(Target, 3 * RecordedFrames, true);
    }

    /// What marblecloud-render writes for Setup (a file or a code): Frames frames, with Options
    /// before the file.
    TFrames Render(const std::string& Setup, const std::string& Name,
                   const std::vector<std::string>& Options = {},
                   int32_t Frames = RenderedFrames) const
    {
        const std::string Output = Folder.Path(Name);
        TCommand Command{.Words = {MARBLECLOUD_RENDER_EXE, "--setup", Setup, "--frames",
                                   std::to_string(Frames), "--quiet"}};
        Command.Words.insert(Command.Words.end(), Options.begin(), Options.end());
        Command.Words.push_back(Output);
        const TRunResult Result = RunProgram(Command);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        return Result.ExitCode == 0 ? AviFrames(Output) : TFrames{};
    }

    TTempFolder Folder;
    std::unique_ptr<TXTestDisplay> Display;
    std::unique_ptr<TProcess> WindowManager;    // ends after the copies, before the display
    std::vector<std::unique_ptr<TCopy>> Copies; // after the display: they end before it does
};

/// The same with the openbox window manager on the display: every window gets a frame with a
/// caption, so the window's outer size is the manager's, no longer the one it was designed with.
class SetupUnderWindowManager : public SetupProgram
{
protected:
    void SetUp() override
    {
        SetupProgram::SetUp();
        if (IsSkipped())
            return;
        if (!FindTool("openbox") || !FindTool("xprop"))
            GTEST_SKIP() << "needs openbox and xprop (scripts/setup.sh installs them)";
        // A configuration folder of its own, so that the user's never counts.
        WindowManager = std::make_unique<TProcess>(
            TCommand{.Words = {"openbox", "--sm-disable"},
                     .Variables = {"DISPLAY=" + Display->Name(), "HOME=" + Folder.Root(),
                                   "XDG_CONFIG_HOME=" + Folder.Path("config")},
                     .CleanEnvironment = true});
        ASSERT_TRUE(WaitUntil([&] {
            return XProp({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                   std::string::npos;
        })) << WindowManager->Output();
    }

    /// What xprop prints, asked with Arguments about our display.
    std::string XProp(const std::vector<std::string>& Arguments) const
    {
        const TRunResult Result = Display->RunClient("xprop", Arguments);
        return Result.Out + Result.Err;
    }

    /// Waits until the window manager has put its frame around Window; false when it never does.
    bool WaitForFrame(const std::string& Window) const
    {
        return WaitUntil([&] {
            return XProp({"-id", Window, "_NET_FRAME_EXTENTS"}).find(" = ") != std::string::npos;
        });
    }
};
} // namespace

TEST_F(SetupProgram, ASetupSavedThroughTheDialogRendersAndReplaysInTheWindow)
{
    // The window's first population, from a fixed seed and the busy settings.
    TCopy& Saver = Start("first", {}, {"MARBLECLOUD_SEED=4242"});
    ASSERT_FALSE(Saver.Window.empty())
        << Saver.Process->WaitForEnd(std::chrono::milliseconds(0)) << Saver.Process->Output();
    Press(Saver.Window, "ctrl+s");
    const std::string Dialog = WaitForWindow(Saver, "Save setup");
    ASSERT_FALSE(Dialog.empty()) << Saver.Process->Output();
    const std::string File = Folder.Path("party.marble");
    Press(Dialog, "ctrl+a");
    Xdotool({"type", "--delay", "20", File});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(File); })) << Saver.Process->Output();

    const TSetupResult Saved = ReadSetupFile(File);
    ASSERT_TRUE(Saved.Setup) << Saved.Error;
    EXPECT_EQ(Saved.Setup->Seed, 4242u) << "the population on show is the first";
    EXPECT_EQ(Saved.Setup->Parameters.BallCount, 300);
    EXPECT_EQ(Saved.Setup->Parameters.Heat, 0.5);
    EXPECT_EQ(Saver.Process->Kill(SIGTERM), "exit 0");
    EXPECT_NE(ReadWholeFile(Saver.Folder / "marblecloud.INI")
                  .find("[Setups]\r\nFolder=" + Folder.Root() + "\r\n"),
              std::string::npos)
        << "the folder is remembered";
    // Only there: the dialog keeps no history of its own in the user's configuration.
    EXPECT_FALSE(fs::exists(Folder.Path(".config"))) << Saver.Process->Output();
    EXPECT_EQ(Saver.Process->Output().find("QSettings"), std::string::npos)
        << Saver.Process->Output();

    const TFrames Rendered = Render(File, "render.avi");
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(RenderedFrames));

    // Another copy, whose settings are the same but whose seed is its own, started with the file:
    // what it records is the render's, frame for frame.
    TCopy& Opener = Start("second", {File});
    ASSERT_FALSE(Opener.Window.empty()) << Opener.Process->Output();
    const TFrames Recorded = Record(Opener);
    EXPECT_GE(ContiguousRun(Recorded, Rendered, false), 0)
        << Recorded.size() << " frames recorded; " << Opener.Process->Output();
}

TEST_F(SetupProgram, ACodeCopiedInOneWindowAndPastedInAnotherShowsTheSameFrames)
{
    TCopy& Source = Start("source", {}, {"MARBLECLOUD_SEED=777"});
    ASSERT_FALSE(Source.Window.empty()) << Source.Process->Output();
    // Recorded at once, while its frames are still among those rendered.
    const TFrames FromSource = Record(Source);
    TCopy& Target = Start("target", {});
    ASSERT_FALSE(Target.Window.empty()) << Target.Process->Output();
    Xdotool({"windowmove", "--sync", Target.Window, "1000", "0"});

    // The code of the source's first population, as the test knows it: its seed and sliders.
    const TWorldParameters Busy = LoadParameters((Source.Folder / "marblecloud.INI").string());
    const std::string Code = ShareCode(TWorldSetup{777, Busy});
    const TFrames Rendered = Render(Code, "render.avi");
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(RenderedFrames));

    const TFrames FromTarget = PasteWhileRecording(Source, Target);
    EXPECT_EQ(ContiguousRun(FromTarget, Rendered, true), 0)
        << FromTarget.size() << " frames recorded; " << Target.Process->Output();
    EXPECT_GE(ContiguousRun(FromSource, Rendered, false), 0)
        << FromSource.size() << " frames recorded; " << Source.Process->Output();
}

// The saver in a window of the arena's size: its box is the renderer's scaled box, and a setup's
// population is spread as the renderer spreads it, so what it shows is the renderer's frames.
TEST_F(SetupProgram, TheSaverShowsTheRenderersScaledFrames)
{
    TWorldParameters Busy = DefaultParameters();
    Busy.BallCount = 300;
    Busy.Heat = 0.5;
    const std::string Code = ShareCode(TWorldSetup{31337, Busy});
    const TFrames Rendered = Render(Code, "scaled.avi", {"--view", "scaled", "--size", "640x480"});
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(RenderedFrames));

    // A copy of its own, so that whatever it writes goes beside it.
    const fs::path Copy = Folder.Path("saver");
    fs::create_directory(Copy);
    fs::copy_file(MARBLECLOUD_EXE, Copy / "marblecloud");
    const uint32_t Window = Display->CreateWindow(640, 480);
    TProcess Saver(
        TCommand{.Words = {(Copy / "marblecloud").string(), "--window-id", std::to_string(Window),
                           "--setup", Code},
                 .Variables = {"DISPLAY=" + Display->Name(), "XDG_RUNTIME_DIR=" + Folder.Root(),
                               "HOME=" + Folder.Root(), "XSCREENSAVER_WINDOW", "WAYLAND_DISPLAY"}});
    // A look between two ticks shows one frame whole; the frames are stored bottom row first.
    std::vector<uint8_t> Shown(640 * 480);
    std::vector<uint8_t> BottomUp(Shown.size());
    int64_t Found = -1;
    WaitUntil([&] {
        const std::vector<uint32_t> Pixels = Display->Image(Window, 640, 480);
        TFramePalette::Instance().ReduceImage(Pixels.data(), 640, 480, 640, Shown.data());
        for (int32_t Row = 0; Row < 480; ++Row)
            std::copy_n(Shown.begin() + Row * 640, 640, BottomUp.begin() + (479 - Row) * 640);
        const auto At = std::find(Rendered.begin(), Rendered.end(), BottomUp);
        Found = At == Rendered.end() || AllZero(BottomUp) ? -1 : At - Rendered.begin();
        return Found >= 0 || !Saver.IsRunning();
    });
    EXPECT_GE(Found, 0) << "no frame of the saver's is one of the renderer's; " << Saver.Output();
    EXPECT_TRUE(Saver.IsRunning()) << Saver.Output();
}

// The window's outer size with the manager's frame is not the window's own; a population must be
// spread as the renderer spreads it all the same.
TEST_F(SetupUnderWindowManager, ACodePastedMidRunShowsTheRenderersFrames)
{
    TCopy& Source = Start("source", {}, {"MARBLECLOUD_SEED=777"});
    ASSERT_FALSE(Source.Window.empty()) << Source.Process->Output();
    TCopy& Target = Start("target", {}, {"MARBLECLOUD_SEED=4242"});
    ASSERT_FALSE(Target.Window.empty()) << Target.Process->Output();
    // Framed before the paste: the frame would make its outer size larger than designed.
    ASSERT_TRUE(WaitForFrame(Target.Window)) << XProp({"-id", Target.Window});
    // Beside the source, where a click on its Rec button is its own.
    Xdotool({"windowmove", Target.Window, "1000", "0"});
    ASSERT_TRUE(WaitUntil([&] {
        const std::string Geometry = Xdotool({"getwindowgeometry", Target.Window});
        std::smatch Position;
        return std::regex_search(Geometry, Position, std::regex(R"(Position: (\d+),)")) &&
               std::stoi(Position[1]) >= 1000;
    })) << Xdotool({"getwindowgeometry", Target.Window});

    const TWorldParameters Busy = LoadParameters((Source.Folder / "marblecloud.INI").string());
    const TFrames Rendered = Render(ShareCode(TWorldSetup{777, Busy}), "render.avi");
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(RenderedFrames));

    const TFrames FromTarget = PasteWhileRecording(Source, Target);
    EXPECT_EQ(ContiguousRun(FromTarget, Rendered, true), 0)
        << FromTarget.size() << " frames recorded; " << Target.Process->Output();
}

// An unmapped window paints nothing while its ticks go on; when it is mapped again it shows what
// the renderer shows at that tick, and every frame after.
TEST_F(SetupUnderWindowManager, AWindowUnmappedForASecondKeepsTheRenderersFrames)
{
    TCopy& Copy = Start("hidden", {}, {"MARBLECLOUD_SEED=5150"});
    ASSERT_FALSE(Copy.Window.empty()) << Copy.Process->Output();
    ASSERT_TRUE(WaitForFrame(Copy.Window)) << XProp({"-id", Copy.Window});

    // Frames painted before the window goes, and after it comes back, in one recording.
    ClickRecord(Copy);
    ASSERT_TRUE(WaitUntil([&] { return WrittenFrames(Copy) >= RecordedFrames; }))
        << Copy.Process->Output();
    Xdotool({"windowunmap", "--sync", Copy.Window});
    const auto Unmapped = std::chrono::steady_clock::now();
    const TWorldParameters Busy = LoadParameters((Copy.Folder / "marblecloud.INI").string());
    const TFrames Rendered = Render(ShareCode(TWorldSetup{5150, Busy}), "render.avi");
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(RenderedFrames));
    // How long it stays away is the case itself, not a guess at how long something takes.
    WaitUntil(
        [&] { return std::chrono::steady_clock::now() - Unmapped >= std::chrono::seconds(1); });
    Xdotool({"windowmap", "--sync", Copy.Window});
    const TFrames Recorded = Record(Copy, WrittenFrames(Copy) + RecordedFrames, true);

    const std::vector<TRun> Runs = RunsOfRendered(Recorded, Rendered);
    ASSERT_EQ(Runs.size(), 2u) << Recorded.size() << " frames recorded: the renderer's "
                               << Describe(Runs) << "; " << Copy.Process->Output();
    ASSERT_NE(Runs[1].At, NotRendered) << Describe(Runs);
    EXPECT_GE(Runs[0].Length, RecordedFrames);
    EXPECT_GE(Runs[1].Length, RecordedFrames);
    EXPECT_GT(Runs[1].At, Runs[0].At + static_cast<int64_t>(Runs[0].Length))
        << "ticks went on while the window was away";
}

namespace
{
/// A connection to the socket file Path that sends nothing; -1 when none can be made.
int ConnectSilently(const fs::path& Path)
{
    const int Handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    Path.string().copy(Address.sun_path, sizeof Address.sun_path - 1);
    if (::connect(Handle, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    {
        ::close(Handle);
        return -1;
    }
    return Handle;
}
} // namespace

TEST_F(SetupProgram, ASecondStartHandsItsSetupToTheRunningWindowAndEnds)
{
    TCopy& Running = Start("running", {});
    ASSERT_FALSE(Running.Window.empty()) << Running.Process->Output();
    // A setup of the busy sliders and a seed of its own, as a double click on it would start it.
    const TWorldParameters Busy = LoadParameters((Running.Folder / "marblecloud.INI").string());
    const std::string File = Folder.Path("handed.marble");
    ASSERT_EQ(WriteSetupFile(File, TWorldSetup{31337, Busy}), "");
    const TFrames Rendered = Render(File, "render.avi");
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(RenderedFrames));

    // A start that connects and never says a word holds up neither the window nor the next start.
    const int Silent = ConnectSilently(Running.Runtime /
                                       ("Marblecloud-" + std::to_string(::geteuid()) + ".socket"));
    ASSERT_GE(Silent, 0) << "the running window listens in its runtime folder";

    // Recorded from before the start: the window's own population, then the handed one from its
    // first frame on.
    ClickRecord(Running);
    const TRunResult Later = RunProgram(CommandFor(Running, {File}));
    EXPECT_EQ(Later.ExitCode, 0) << Later.Err;
    EXPECT_EQ(Later.Err, "marblecloud: \"" + File + "\" was handed to the running window.\n");
    const TFrames Recorded = Record(Running, 3 * RecordedFrames, true);
    EXPECT_EQ(ContiguousRun(Recorded, Rendered, true), 0)
        << Recorded.size() << " frames recorded; " << Running.Process->Output();
    ::close(Silent);

    // Under another window, it comes to the front with the next setup. (The focus, which takes a
    // window manager, is WindowManagerTest's.)
    const std::string Geometry = Xdotool({"getwindowgeometry", "--shell", Running.Window});
    const auto Field = [&](const std::string& Name) {
        const size_t At = Geometry.find(Name + "=");
        return At == std::string::npos ? -1 : std::atoi(Geometry.c_str() + At + Name.size() + 1);
    };
    const int32_t X = std::max(Field("X"), 0), Y = std::max(Field("Y"), 0);
    const int32_t Right = std::min(X + Field("WIDTH"), 1920),
                  Bottom = std::min(Y + Field("HEIGHT"), 1080);
    ASSERT_GT(Right, X);
    ASSERT_GT(Bottom, Y);
    Display->CreateWindow(1920, 1080);
    const auto Hidden = [&] {
        const TPicture Screen{Display->Image(Display->Root(), 1920, 1080), 1920, 1080};
        return Screen.Count(Background, X, Y, Right, Bottom);
    };
    ASSERT_EQ(Hidden(), int64_t(Right - X) * (Bottom - Y));
    const TRunResult Again = RunProgram(CommandFor(Running, {ShareCode(TWorldSetup{4242, Busy})}));
    EXPECT_EQ(Again.ExitCode, 0) << Again.Err;
    EXPECT_EQ(Again.Err, "marblecloud: the share code was handed to the running window.\n");
    EXPECT_TRUE(WaitUntil([&] { return Hidden() == 0; })) << Hidden() << " pixels still covered";
    EXPECT_TRUE(Running.Process->IsRunning());
}

TEST_F(SetupProgram, AStartOfAnotherUserChangesNothing)
{
    const passwd* Other = ::getpwnam("marbletest");
    if (::geteuid() != 0 || Other == nullptr || !FindTool("setpriv"))
        GTEST_SKIP() << "needs root, setpriv and the user marbletest (scripts/setup.sh)";
    TCopy& Running = Start("running", {}, {"MARBLECLOUD_SEED=4242"});
    ASSERT_FALSE(Running.Window.empty()) << Running.Process->Output();
    const TWorldParameters Busy = LoadParameters((Running.Folder / "marblecloud.INI").string());
    // Long enough for the other user's copies to start while the window runs.
    const TFrames Rendered =
        Render(ShareCode(TWorldSetup{4242, Busy}), "render.avi", {}, 4 * RenderedFrames);
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(4 * RenderedFrames));

    // The other user's copy, its setup and its files, in a folder of theirs; the runtime folder
    // they are given is ours.
    fs::permissions(Folder.Root(), fs::perms(0711), fs::perm_options::replace);
    const fs::path Theirs = Folder.Path("theirs");
    fs::create_directory(Theirs);
    fs::copy_file(MARBLECLOUD_EXE, Theirs / "marblecloud");
    ASSERT_EQ(WriteSetupFile((Theirs / "theirs.marble").string(), TWorldSetup{1, Busy}), "");
    for (const fs::path& Path : {Theirs, Theirs / "marblecloud", Theirs / "theirs.marble"})
        ASSERT_EQ(::chown(Path.c_str(), Other->pw_uid, Other->pw_gid), 0);
    const auto AsThem = [&](const std::vector<std::string>& Arguments) {
        TCommand Command;
        Command.Words = {"setpriv",
                         "--reuid=" + std::to_string(Other->pw_uid),
                         "--regid=" + std::to_string(Other->pw_gid),
                         "--init-groups",
                         "--",
                         (Theirs / "marblecloud").string()};
        Command.Words.insert(Command.Words.end(), Arguments.begin(), Arguments.end());
        Command.Variables = {"XDG_RUNTIME_DIR=" + Running.Runtime.string(),
                             "TMPDIR=" + Theirs.string(), "HOME=" + Theirs.string(),
                             "QT_QPA_PLATFORM=offscreen"};
        for (const char* Variable : {"PATH", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH"})
            if (const char* Value = std::getenv(Variable))
                Command.Variables.push_back(std::string(Variable) + "=" + Value);
        // A sanitizer's own report of leaks at the end is not theirs to read here.
        Command.Variables.push_back("ASAN_OPTIONS=detect_leaks=0");
        Command.CleanEnvironment = true;
        return Command;
    };
    // Their own copy runs, and has no channel in a runtime folder that is not theirs.
    TProcess TheirCopy(AsThem({}));
    ASSERT_TRUE(WaitUntil([&] {
        return ReadWholeFile(Theirs / "debug.txt").find("Later starts cannot reach this copy") !=
                   std::string::npos ||
               !TheirCopy.IsRunning();
    }));
    ASSERT_TRUE(TheirCopy.IsRunning()) << TheirCopy.Output();

    ClickRecord(Running);
    const TRunResult Later = RunProgram(AsThem({(Theirs / "theirs.marble").string()}));
    EXPECT_EQ(Later.ExitCode, 1) << Later.Err;
    EXPECT_NE(Later.Err.find("the running copy could not be reached (the runtime folder \"" +
                             Running.Runtime.string() + "\" cannot be opened: Permission denied)"),
              std::string::npos)
        << Later.Err;
    // The window goes on with its own population, frame for frame.
    const TFrames Recorded = Record(Running, RecordedFrames, true);
    EXPECT_GE(ContiguousRun(Recorded, Rendered, false), 0)
        << Recorded.size() << " frames recorded; " << Running.Process->Output();
}

// A user who double-clicks a setup that cannot be read sees the window open with a box that says
// so; standard error says it too.
TEST_F(SetupProgram, ASetupTheWindowCannotOpenIsSaidInABox)
{
    const std::string Missing = Folder.Path("missing.marble");
    TCopy& Copy = Start("missing", {Missing});
    ASSERT_FALSE(Copy.Window.empty()) << Copy.Process->Output();
    // The box bears the program's name as its title.
    EXPECT_FALSE(WaitForWindow(Copy, "marblecloud").empty()) << Copy.Process->Output();
    EXPECT_TRUE(Copy.Process->WaitForText(TStream::Err, "marblecloud: The setup file \"" + Missing +
                                                            "\" cannot be read"))
        << Copy.Process->Output();
    EXPECT_TRUE(Copy.Process->IsRunning());
}
