// The window and the full-screen animation on Wayland: a headless weston of the test's own, with
// its screenshots as the evidence of what is shown.

#include "platform/Rect.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"
#include "testing/XTestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <csignal>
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
using testing::HasSubstr;
using testing::IsEmpty;

// Weston's headless output is made this size; the window lands wherever weston places it, so the
// tests find the arena by BlackArea rather than at a known position.
constexpr int32_t ScreenWidth = 1024;
constexpr int32_t ScreenHeight = 768;

class WaylandTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!FindTool("weston") || !FindTool("weston-screenshooter"))
            GTEST_SKIP() << "needs weston";
        // The compositor's socket lives in a private runtime folder, as a session's does.
        fs::create_directory(Runtime());
        // The default option replaces the permissions, so the runtime folder ends up readable and
        // writable by its owner only.
        fs::permissions(Runtime(), fs::perms::owner_all);
        fs::create_directory(Shots());
        fs::copy_file(MARBLECLOUD_EXE, Executable());
        // The INI lies beside the copied executable. Its BallCount of 600 is what the first test
        // expects to see lit in the arena, and to find in the file again after SIGTERM, CR LF
        // included.
        std::ofstream(FFolder.Path("marblecloud.INI")) << "[Settings]\r\nBallCount=600\r\n";
        FWeston = std::make_unique<TProcess>(
            TCommand{.Words = {"weston", "--backend=headless-backend.so", "--socket=marble-test",
                               "--width=" + std::to_string(ScreenWidth),
                               "--height=" + std::to_string(ScreenHeight), "--use-pixman",
                               "--debug", "--idle-time=0"},
                     .Variables = {"XDG_RUNTIME_DIR=" + Runtime(), "WAYLAND_DISPLAY", "DISPLAY"}});
        // Stops waiting when the socket file appears or when weston ends early; the next assert
        // tells the two apart and shows weston's output.
        ASSERT_TRUE(WaitUntil(
            [&] { return fs::exists(Runtime() + "/marble-test") || !FWeston->IsRunning(); }));
        ASSERT_TRUE(FWeston->IsRunning()) << FWeston->Output();
    }

    std::string Runtime() const { return FFolder.Path("runtime"); }
    std::string Shots() const { return FFolder.Path("shots"); }
    fs::path Executable() const { return FFolder.Path("marblecloud"); }
    // The environment for every client of this weston: the test's runtime folder and socket name,
    // and Qt's Wayland platform.
    std::vector<std::string> Session() const
    {
        return {"XDG_RUNTIME_DIR=" + Runtime(), "WAYLAND_DISPLAY=marble-test",
                "QT_QPA_PLATFORM=wayland", "DISPLAY", "XSCREENSAVER_WINDOW"};
    }

    // Each process is owned by a unique_ptr in FPrograms, so the returned reference stays valid
    // when later calls grow the vector.
    TProcess& Start(const std::vector<std::string>& Arguments)
    {
        std::vector<std::string> Words = {Executable().string()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        FPrograms.push_back(
            std::make_unique<TProcess>(TCommand{.Words = Words, .Variables = Session()}));
        return *FPrograms.back();
    }

    /// The screen as weston's screenshooter saves it; empty when it saves none.
    TPicture Screenshot()
    {
        // Earlier shots are removed first, so the loop below can only read the one this call
        // makes.
        for (const auto& Entry : fs::directory_iterator(Shots()))
            fs::remove(Entry.path());
        const TRunResult Result = RunProgram(
            TCommand{.Words = {"weston-screenshooter"}, .Variables = Session(), .Folder = Shots()});
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        // Only the first file found is read; the loop returns inside its first pass.
        for (const auto& Entry : fs::directory_iterator(Shots()))
        {
            QImage Image(QString::fromStdString(Entry.path().string()));
            // In RGB32 each pixel is one 0xffRRGGBB word; the mask below drops the top byte so
            // pixels compare with Black as 0x00RRGGBB.
            Image = Image.convertToFormat(QImage::Format_RGB32);
            TPicture Picture{{}, Image.width(), Image.height()};
            for (int Y = 0; Y < Image.height(); ++Y)
            {
                const auto* Row = reinterpret_cast<const uint32_t*>(Image.constScanLine(Y));
                for (int X = 0; X < Image.width(); ++X)
                    Picture.Pixels.push_back(Row[X] & 0xFFFFFF);
            }
            return Picture;
        }
        // An empty picture has no pixels, which the tests take as no screenshot yet.
        return {};
    }

    TTempFolder FFolder;
    std::unique_ptr<TProcess> FWeston;
    std::vector<std::unique_ptr<TProcess>> FPrograms;
};

/// The area that holds every wholly black 8 × 8 block of the grid: within a few pixels, the arena,
/// when the window's arena is the only black area on weston's desktop.
TRect BlackArea(const TPicture& Picture)
{
    // Starts inverted (Left at the width, Right at 0) so the first black block sets every edge;
    // with no black block it stays inverted and its negative size fails the size checks.
    TRect Area{Picture.Width, Picture.Height, 0, 0};
    // Only whole blocks on the 8-pixel grid count; a partial block at the right or bottom edge is
    // skipped.
    for (int32_t Y = 0; Y + 8 <= Picture.Height; Y += 8)
        for (int32_t X = 0; X + 8 <= Picture.Width; X += 8)
            if (Picture.Count(Black, X, Y, X + 8, Y + 8) == 64)
                Area = TRect{std::min(Area.Left, X), std::min(Area.Top, Y),
                             std::max(Area.Right, X + 8), std::max(Area.Bottom, Y + 8)};
    return Area;
}
} // namespace

TEST_F(WaylandTest, TheWindowShowsBallsAndSavesItsSettingsOnSigterm)
{
    TProcess& Program = Start({});
    TRect Arena;
    int64_t Lit = 0;
    TPicture Screen;
    WaitUntil([&] {
        Screen = Screenshot();
        if (Screen.Pixels.empty())
            return !Program.IsRunning();
        Arena = BlackArea(Screen);
        // A 640 × 480 arena at any offset loses up to 7 pixels of partial blocks on each side,
        // giving 626 to 640 wide; 632 ± 8 covers that, and likewise for the height.
        const bool ArenaSized = std::abs(Arena.Right - Arena.Left - 632) <= 8 &&
                                std::abs(Arena.Bottom - Arena.Top - 472) <= 8;
        Lit = ArenaSized
                  ? Screen.CountOther(Black, Arena.Left, Arena.Top, Arena.Right, Arena.Bottom)
                  : 0;
        return Lit > 500 || !Program.IsRunning();
    });
    if (Lit <= 500 && !Screen.Pixels.empty())
        Screen.Save(fs::absolute("Wayland.png").string());
    EXPECT_NEAR(Arena.Right - Arena.Left, 632, 8) << "screen saved as Wayland.png";
    EXPECT_NEAR(Arena.Bottom - Arena.Top, 472, 8);
    // 600 balls, not a black arena, and not anything else filling it.
    EXPECT_GT(Lit, 500) << Program.Output();
    // Fewer than half the arena lit: balls, not some bright picture covering the arena.
    EXPECT_LT(Lit, 640 * 480 / 2);

    Program.Signal(SIGTERM);
    // SIGTERM must end the program normally with code 0, having written its settings.
    EXPECT_EQ(Program.WaitForEnd(), "exit 0") << Program.Output();
    const std::string Settings = ReadWholeFile(FFolder.Path("marblecloud.INI"));
    EXPECT_THAT(Settings, HasSubstr("BallCount=600\r\n"));
    // GravConst is absent from the INI written in SetUp, so finding it shows the program wrote the
    // settings itself.
    EXPECT_THAT(Settings, HasSubstr("GravConst=")) << "all seven written";
}

TEST_F(WaylandTest, TheFullScreenAnimationRunsThereAndTheSaverModeNamesIt)
{
    TProcess& Program = Start({"--fullscreen"});
    std::string Problem = "no screenshot";
    TPicture Screen;
    WaitUntil([&] {
        Screen = Screenshot();
        // AnimationProblem gives an empty string when the screen looks right, otherwise a
        // description that the expectation below prints.
        if (!Screen.Pixels.empty())
            Problem = AnimationProblem(Screen);
        return Problem.empty() || !Program.IsRunning();
    });
    if (!Problem.empty() && !Screen.Pixels.empty())
        Screen.Save(fs::absolute("WaylandFullScreen.png").string());
    EXPECT_THAT(Problem, IsEmpty()) << Program.Output();
    EXPECT_EQ(Program.Kill(SIGTERM), "signal " + std::to_string(SIGTERM));

    const TRunResult Saver =
        RunProgram(TCommand{.Words = {Executable().string(), "--root"}, .Variables = Session()});
    // Under this Wayland-only session the saver mode must exit with code 1 and point the user to
    // --fullscreen.
    EXPECT_EQ(Saver.ExitCode, 1);
    EXPECT_THAT(Saver.Err, HasSubstr("needs an X11 display"));
    EXPECT_THAT(Saver.Err, HasSubstr("--fullscreen"));
}
