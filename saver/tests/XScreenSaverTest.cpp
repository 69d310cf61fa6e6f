// The real XScreenSaver with the built program as its only display mode, on a private X server.
// XScreenSaver refuses to run display modes as root, so a test run by root runs it as "nobody".

#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/XTestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IsEmpty;
using testing::MatchesRegex;

/// The running processes of Executable.
std::vector<pid_t> ProcessesOf(const fs::path& Executable)
{
    std::vector<pid_t> Pids;
    for (const auto& Entry : fs::directory_iterator("/proc"))
    {
        const std::string Name = Entry.path().filename().string();
        if (Name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code Error;
        if (fs::read_symlink(Entry.path() / "exe", Error) == Executable)
            Pids.push_back(std::stoi(Name));
    }
    return Pids;
}

/// Gone, or a zombie that has run its last instruction and only waits for its parent.
bool HasEnded(pid_t Pid)
{
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/stat");
    std::string Id, Command, State;
    return !(Status >> Id >> Command >> State) || State == "Z" || State == "X";
}

class XScreenSaverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Everything but home belongs to root and is read-only to the user, as when installed.
        fs::permissions(FRoot.Root(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        fs::create_directories(Bin());
        fs::copy_file(MARBLECLOUD_EXE, Executable());
        fs::create_directories(Home() / ".config/marblecloud");
        // Many balls, so that some are drawn near every edge whatever the draw.
        std::ofstream(Home() / ".config/marblecloud/marblecloud.INI")
            << "[Settings]\nBallCount=600\n";
        WriteSettings("--root");
        if (::geteuid() == 0)
        {
            const passwd* Nobody = ::getpwnam("nobody");
            ASSERT_NE(Nobody, nullptr);
            FUser = Nobody->pw_uid;
            FGroup = Nobody->pw_gid;
            for (const auto& Entry : fs::recursive_directory_iterator(Home()))
                ASSERT_EQ(::chown(Entry.path().c_str(), FUser, FGroup), 0);
            ASSERT_EQ(::chown(Home().c_str(), FUser, FGroup), 0);
        }
    }

    /// XScreenSaver's settings, with the program and Arguments as its only display mode.
    void WriteSettings(const std::string& Arguments)
    {
        std::ofstream(Home() / ".xscreensaver")
            << "mode: one\n"
            << "selected: 0\n"
            << "lock: False\n"
            << "fade: False\n"
            << "unfade: False\n"
            << "splash: False\n"
            << "dpmsEnabled: False\n"
            << "timeout: 1:00:00\n"
            << "programs: " << Executable().string() << " " << Arguments << " \\n\n";
    }

    fs::path Bin() const { return FRoot.Path("bin"); }
    fs::path Executable() const { return Bin() / "marblecloud"; }
    fs::path Home() const { return FRoot.Path("home"); }

    /// Runs an XScreenSaver program as the test's user, on the test's display.
    std::unique_ptr<TProcess> Run(std::vector<std::string> Words)
    {
        if (::geteuid() == 0)
            Words.insert(Words.begin(), {"setpriv", "--reuid=" + std::to_string(FUser),
                                         "--regid=" + std::to_string(FGroup), "--clear-groups"});
        return std::make_unique<TProcess>(
            TCommand{.Words = Words,
                     .Variables = {"DISPLAY=" + FDisplay.Name(), "HOME=" + Home().string(),
                                   "PATH=/usr/bin:/bin"},
                     .CleanEnvironment = true});
    }

    /// Runs xscreensaver-command with Argument until the daemon takes it: exit code 0.
    bool Command(const std::string& Argument)
    {
        return WaitUntil(
            [&] {
                return Run({"xscreensaver-command", Argument})->WaitForEnd() == "exit 0";
            },
            EventTimeout);
    }

    TTempFolder FRoot;
    TXTestDisplay FDisplay{1280, 720};
    uid_t FUser = ::geteuid();
    gid_t FGroup = ::getegid();
};

TEST_F(XScreenSaverTest, ShowsTheAnimationOnTheWholeScreenAndEndsItOnDeactivation)
{
    const std::unique_ptr<TProcess> Daemon = Run({"xscreensaver", "-no-splash"});
    ASSERT_TRUE(Command("-activate")) << Daemon->Output();

    std::vector<pid_t> Modes;
    ASSERT_TRUE(
        WaitUntil([&] { return (Modes = ProcessesOf(Executable())).size() == 1; }, EventTimeout))
        << Daemon->Output();

    TPicture Screen;
    std::string Problem;
    WaitUntil(
        [&] {
            Screen = TPicture{FDisplay.Image(FDisplay.Root(), 1280, 720), 1280, 720};
            Problem = AnimationProblem(Screen);
            return Problem.empty();
        },
        EventTimeout);
    if (!Problem.empty())
        Screen.Save(fs::absolute("XScreenSaver.png").string());
    EXPECT_THAT(Problem, IsEmpty()) << "screen saved as XScreenSaver.png\n" << Daemon->Output();

    ASSERT_TRUE(Command("-deactivate")) << Daemon->Output();
    WaitUntil([&] { return HasEnded(Modes[0]); }, EventTimeout);
    EXPECT_TRUE(HasEnded(Modes[0]));

    // An installed program keeps its log in the user's state folder, and nothing beside itself.
    EXPECT_THAT(ReadWholeFile(Home() / ".local/state/marblecloud/debug.txt"),
                MatchesRegex("00:00:00:0[0-9]\\.[0-9]{3} - Program start\r\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Bin()), fs::directory_iterator()), 1);
    Daemon->Kill(SIGTERM);
}
TEST_F(XScreenSaverTest, TheModesOptionsInItsSettingsChooseTheBallCount)
{
    // The settings file says 600; the options XScreenSaver passes win over it.
    const auto LitShare = [&](const std::string& Arguments) {
        WriteSettings(Arguments);
        const std::unique_ptr<TProcess> Daemon = Run({"xscreensaver", "-no-splash"});
        EXPECT_TRUE(Command("-activate")) << Daemon->Output();
        std::vector<pid_t> Modes;
        EXPECT_TRUE(WaitUntil([&] { return (Modes = ProcessesOf(Executable())).size() == 1; },
                              EventTimeout))
            << Daemon->Output();
        // Several frames once the mode draws, each once the picture has changed (two balls may
        // both be too small or too deep to show, so a picture that stays is taken as it is).
        TPicture Screen;
        EXPECT_TRUE(WaitUntil([&] {
            Screen = TPicture{FDisplay.Image(FDisplay.Root(), 1280, 720), 1280, 720};
            return Screen.Count(Black, 0, 0, 1280, 720) > 1280 * 720 / 2;
        })) << Arguments;
        double Sum = 0;
        constexpr int Samples = 8;
        for (int Sample = 0; Sample < Samples; ++Sample)
        {
            const std::vector<uint32_t> Last = Screen.Pixels;
            WaitUntil(
                [&] {
                    Screen = TPicture{FDisplay.Image(FDisplay.Root(), 1280, 720), 1280, 720};
                    return Screen.Pixels != Last;
                },
                std::chrono::seconds(2));
            Sum += static_cast<double>(Screen.CountOther(Black, 0, 0, 1280, 720)) / (1280 * 720);
        }
        EXPECT_TRUE(Command("-deactivate")) << Daemon->Output();
        if (!Modes.empty())
            WaitUntil([&] { return HasEnded(Modes[0]); }, EventTimeout);
        Daemon->Kill(SIGTERM);
        return Sum / Samples;
    };
    const double Many = LitShare("--root -count 2000");
    const double Few = LitShare("--root -count 2");
    EXPECT_GT(Many, 20 * Few) << "lit with 2000 balls " << Many << ", with 2 " << Few;
}
} // namespace
