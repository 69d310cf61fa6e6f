// The window's keys pressed for real: the built program on a private X server, driven with
// xdotool as a user would, its window read back from the server.

#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/XTestDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int32_t WindowWidth = 812;
constexpr int32_t WindowHeight = 517;
// The arena's place in the window, and the strip over its bottom edge where the status line goes.
constexpr int32_t ArenaLeft = 2;
constexpr int32_t ArenaTop = 2;
constexpr int32_t ArenaWidth = 640;
constexpr int32_t ArenaHeight = 480;
constexpr int32_t StatusStrip = 40;

/// A copy of the program in a fresh folder (its files go beside it), running on a display of its
/// own.
class ToolsProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!FindTool("Xvfb") || !FindTool("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup.sh installs them)";
        fs::create_directory(Bin());
        fs::create_directory(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(MARBLECLOUD_EXE, Bin() / "marblecloud");
        Display = std::make_unique<TXTestDisplay>();

        TCommand Command;
        Command.Words = {(Bin() / "marblecloud").string()};
        Command.Variables = {"DISPLAY=" + Display->Name(), "QT_QPA_PLATFORM=xcb",
                             "XDG_RUNTIME_DIR=" + Runtime().string(), "TMPDIR=" + Folder.Root()};
        for (const char* Name : {"PATH", "HOME", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
                                 "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* Value = std::getenv(Name))
                Command.Variables.push_back(std::string(Name) + "=" + Value);
        Command.CleanEnvironment = true;
        Program = std::make_unique<TProcess>(Command);
        WaitUntil([&] {
            Window = Xdotool({"search", "--onlyvisible", "--name", "^FormBalls$"});
            Window = Window.substr(0, Window.find('\n'));
            return !Window.empty() || !Program->IsRunning();
        });
        ASSERT_FALSE(Window.empty()) << Program->Output();
        // The keyboard goes to the window, as after a click on its caption.
        Xdotool({"windowfocus", "--sync", Window});
    }

    void TearDown() override
    {
        Program.reset();
        Display.reset();
    }

    fs::path Bin() const { return fs::path(Folder.Root()) / "bin"; }
    fs::path Runtime() const { return fs::path(Folder.Root()) / "run"; }

    std::string Xdotool(const std::vector<std::string>& Arguments) const
    {
        const TRunResult Result = Display->RunClient("xdotool", Arguments);
        return Result.ExitCode == 0 ? Result.Out : "";
    }

    void Press(const std::string& Key) const { Xdotool({"key", Key}); }

    /// The arena as the screen shows it, 0x00RRGGBB row by row.
    TPicture Arena() const
    {
        const std::vector<uint32_t> Whole =
            Display->Image(static_cast<uint32_t>(std::stoul(Window)), WindowWidth, WindowHeight);
        TPicture Picture{{}, ArenaWidth, ArenaHeight};
        for (int32_t Y = 0; Y < ArenaHeight; ++Y)
            for (int32_t X = 0; X < ArenaWidth; ++X)
                Picture.Pixels.push_back(Whole[(ArenaTop + Y) * WindowWidth + ArenaLeft + X]);
        return Picture;
    }

    /// Pixels that differ between two pictures of the arena above the status strip.
    static int64_t Differences(const TPicture& A, const TPicture& B)
    {
        int64_t Count = 0;
        for (int32_t Y = 0; Y < ArenaHeight - StatusStrip; ++Y)
            for (int32_t X = 0; X < ArenaWidth; ++X)
                Count += A.At(X, Y) != B.At(X, Y);
        return Count;
    }

    /// Waits until the arena stands still: two pictures in a row alike. The still picture.
    std::optional<TPicture> WaitForStillArena() const
    {
        std::optional<TPicture> Still;
        TPicture Last = Arena();
        WaitUntil([&] {
            TPicture Next = Arena();
            if (Differences(Last, Next) == 0 && Last.CountOther(Black, 0, 0, 640, 400) > 100)
                Still = Next;
            Last = std::move(Next);
            return Still.has_value();
        });
        return Still;
    }

    std::vector<fs::path> Pictures() const
    {
        std::vector<fs::path> Found;
        for (const auto& Entry : fs::directory_iterator(Bin()))
            if (Entry.path().extension() == ".png")
                Found.push_back(Entry.path());
        return Found;
    }

    TTempFolder Folder;
    std::unique_ptr<TXTestDisplay> Display;
    std::unique_ptr<TProcess> Program;
    std::string Window;
};

TEST_F(ToolsProgramTest, SpacePausesEvenWithExitFocusedAndPeriodSteps)
{
    // Balls on screen, moving.
    ASSERT_TRUE(WaitUntil([&] { return Arena().CountOther(Black, 0, 0, 640, 400) > 100; }))
        << Program->Output();

    // At start Exit holds the focus: Space must pause, not press it.
    Press("space");
    const std::optional<TPicture> Paused = WaitForStillArena();
    ASSERT_TRUE(Paused) << "the animation goes on";
    std::this_thread::sleep_for(1s); // what a paused animation shows must not change with time
    EXPECT_EQ(Differences(*Paused, Arena()), 0);
    EXPECT_TRUE(Program->IsRunning()) << Program->Output();

    Press("period");
    std::optional<TPicture> Stepped;
    ASSERT_TRUE(WaitUntil([&] {
        TPicture Now = Arena();
        if (Differences(*Paused, Now) == 0)
            return false;
        Stepped = std::move(Now);
        return true;
    })) << "a step changes the arena";
    const std::optional<TPicture> After = WaitForStillArena();
    ASSERT_TRUE(After);
    EXPECT_EQ(Differences(*Stepped, *After), 0) << "one step, then the animation stands again";

    // F9: the arena, pixel for pixel, as a 640 × 480 PNG beside the program.
    Press("F9");
    ASSERT_TRUE(WaitUntil([&] { return Pictures().size() == 1; }));
    const auto Ffmpeg = FindTool("ffmpeg");
    if (Ffmpeg)
    {
        const std::vector<uint8_t> Png = DecodeFrameRgb(*Ffmpeg, Pictures().front().string(), 0);
        ASSERT_EQ(Png.size(), static_cast<size_t>(ArenaWidth * ArenaHeight * 3));
        TPicture Saved{{}, ArenaWidth, ArenaHeight};
        for (size_t Pixel = 0; Pixel < Png.size() / 3; ++Pixel)
            Saved.Pixels.push_back(Png[Pixel * 3] << 16 | Png[Pixel * 3 + 1] << 8 |
                                   Png[Pixel * 3 + 2]);
        EXPECT_EQ(Differences(Saved, *After), 0);
    }

    // F3: figures over the arena's top left corner, on screen.
    Press("F3");
    EXPECT_TRUE(WaitUntil([&] { return Differences(*After, Arena()) > 100; }))
        << "the figures appear";

    // Space again: the animation goes on.
    Press("space");
    EXPECT_TRUE(WaitUntil([&] {
        const TPicture Now = Arena();
        int64_t Count = 0;
        for (int32_t Y = 100; Y < ArenaHeight - StatusStrip; ++Y)
            for (int32_t X = 0; X < ArenaWidth; ++X)
                Count += Now.At(X, Y) != After->At(X, Y);
        return Count > 0;
    })) << "the animation goes on after the second Space";
    EXPECT_TRUE(Program->IsRunning()) << Program->Output();
}
} // namespace
