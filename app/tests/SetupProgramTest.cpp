// Setups between the real window and the renderer, on a virtual display where the test presses
// keys as a user would: a setup saved through the save dialog renders, and the window that opens it
// records exactly the renderer's frames; a share code copied in one window and pasted in another
// shows the same frames in both.

#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"
#include "testing/XTestDisplay.h"
#include "world/Setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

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

        TCommand Command;
        Command.Words = {(Copy->Folder / "marblecloud").string()};
        Command.Words.insert(Command.Words.end(), Arguments.begin(), Arguments.end());
        Command.Variables = {"XDG_RUNTIME_DIR=" + Copy->Runtime.string(), "TMPDIR=" + Folder.Root(),
                             "HOME=" + Folder.Root(), "DISPLAY=" + Display->Name(),
                             "QT_QPA_PLATFORM=xcb"};
        for (const char* Variable : {"PATH", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "ASAN_OPTIONS",
                                     "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* Value = std::getenv(Variable))
                Command.Variables.push_back(std::string(Variable) + "=" + Value);
        Command.Variables.insert(Command.Variables.end(), Extra.begin(), Extra.end());
        Command.CleanEnvironment = true;
        Copy->Process = std::make_unique<TProcess>(Command);
        Copy->Window = WaitForWindow(*Copy, "FormBalls");
        return *Copies.emplace_back(std::move(Copy));
    }

    /// Presses Keys (xdotool's names, such as "ctrl+s") in Window, which gets the focus first.
    void Press(const std::string& Window, const std::string& Keys) const
    {
        Xdotool({"windowfocus", "--sync", Window});
        Xdotool({"key", "--clearmodifiers", Keys});
    }

    void ClickRecord(const TCopy& Copy) const
    {
        Xdotool({"mousemove", "--window", Copy.Window, "324", "500", "click", "1"});
    }

    /// Records in Copy (already recording when Started) until its file holds Frames frames, and
    /// gives them.
    TFrames Record(const TCopy& Copy, uint64_t Frames = RecordedFrames, bool Started = false) const
    {
        if (!Started)
            ClickRecord(Copy);
        WaitUntil([&] {
            for (const auto& Entry : fs::directory_iterator(Copy.Folder))
            {
                const std::string Name = Entry.path().filename().string();
                std::error_code Error;
                if (Name.starts_with("tmp.avi.") && Name.ends_with(".tmp") &&
                    fs::file_size(Entry.path(), Error) >= HeaderRoom + Frames * FrameChunk)
                    return true;
            }
            return false;
        });
        ClickRecord(Copy);
        const fs::path Avi = Copy.Folder / "tmp.avi";
        WaitUntil([&] { return fs::exists(Avi); });
        return fs::exists(Avi) ? AviFrames(Avi.string()) : TFrames{};
    }

    /// What marblecloud-render writes for Setup (a file or a code).
    TFrames Render(const std::string& Setup, const std::string& Name) const
    {
        const std::string Output = Folder.Path(Name);
        const TRunResult Result =
            RunProgram(TCommand{.Words = {MARBLECLOUD_RENDER_EXE, "--setup", Setup, "--frames",
                                          std::to_string(RenderedFrames), "--quiet", Output}});
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        return Result.ExitCode == 0 ? AviFrames(Output) : TFrames{};
    }

    TTempFolder Folder;
    std::unique_ptr<TXTestDisplay> Display;
    std::vector<std::unique_ptr<TCopy>> Copies; // after the display: they end before it does
};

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

    Press(Source.Window, "ctrl+c");
    // The target records from before the paste: its own population, then the pasted one from its
    // first frame on.
    ClickRecord(Target);
    Press(Target.Window, "ctrl+v");
    const TFrames FromTarget = Record(Target, 3 * RecordedFrames, true);
    EXPECT_EQ(ContiguousRun(FromTarget, Rendered, true), 0)
        << FromTarget.size() << " frames recorded; " << Target.Process->Output();
    EXPECT_GE(ContiguousRun(FromSource, Rendered, false), 0)
        << FromSource.size() << " frames recorded; " << Source.Process->Output();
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
} // namespace
