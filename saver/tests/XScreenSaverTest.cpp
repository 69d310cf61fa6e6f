// The real XScreenSaver with the built program as its only display mode, on a private X server.
// XScreenSaver refuses to run display modes as root, so a test run by root runs it as "nobody".

#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/XTestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

/// A window id as XScreenSaver's settings dialog writes it after --window-id.
std::string Hex(uint32_t Id)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", Id);
    return Text;
}

/// One XPath answer of xmllint over the mode's description for XScreenSaver, as text.
std::string FromDescription(const std::string& Expression)
{
    const TRunResult Result = RunProgram(
        TCommand{.Words = {"xmllint", "--xpath", Expression,
                           MARBLECLOUD_SOURCE "/packaging/xscreensaver/marblecloud.xml"}});
    EXPECT_EQ(Result.ExitCode, 0) << Expression << ": " << Result.Err;
    std::string Text = Result.Out;
    while (!Text.empty() && Text.back() == '\n')
        Text.pop_back();
    return Text;
}

/// The words after the program that XScreenSaver's settings dialog writes for our mode from its
/// description, with the sliders of Values (by id) moved and the others left at their defaults:
/// the description's command, then, in the file's order, the arg of every slider away from its
/// default with its value for the "%".
std::vector<std::string> DialogWords(const std::map<std::string, int>& Values)
{
    std::vector<std::string> Words = {FromDescription("string(/screensaver/command/@arg)")};
    const int Sliders = std::stoi(FromDescription("count(//number)"));
    for (int Index = 1; Index <= Sliders; ++Index)
    {
        const std::string Number = "(//number)[" + std::to_string(Index) + "]";
        const auto Found = Values.find(FromDescription("string(" + Number + "/@id)"));
        if (Found == Values.end() ||
            Found->second == std::stoi(FromDescription("string(" + Number + "/@default)")))
            continue;
        std::istringstream Arg(FromDescription("string(" + Number + "/@arg)"));
        for (std::string Word; Arg >> Word;)
            Words.push_back(Word == "%" ? std::to_string(Found->second) : Word);
    }
    return Words;
}

/// The words of a process's command line.
std::vector<std::string> CommandLineOf(pid_t Pid)
{
    const std::string Text = ReadWholeFile("/proc/" + std::to_string(Pid) + "/cmdline");
    std::vector<std::string> Words;
    for (size_t Start = 0; Start < Text.size();)
    {
        const size_t End = std::min(Text.find('\0', Start), Text.size());
        Words.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Words;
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

    /// Runs an XScreenSaver program (or the mode itself) as the test's user, on the test's
    /// display; Extra holds more "NAME=value" variables.
    std::unique_ptr<TProcess> Run(std::vector<std::string> Words,
                                  const std::vector<std::string>& Extra = {})
    {
        if (::geteuid() == 0)
            Words.insert(Words.begin(), {"setpriv", "--reuid=" + std::to_string(FUser),
                                         "--regid=" + std::to_string(FGroup), "--clear-groups"});
        std::vector<std::string> Variables = {"DISPLAY=" + FDisplay.Name(),
                                              "HOME=" + Home().string(), "PATH=/usr/bin:/bin"};
        Variables.insert(Variables.end(), Extra.begin(), Extra.end());
        return std::make_unique<TProcess>(
            TCommand{.Words = Words, .Variables = Variables, .CleanEnvironment = true});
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
// The preview of XScreenSaver's settings dialog runs the mode's command line with the options first
// and the preview window last: built here from the mode's description as the dialog builds it, the
// options are read and the window filled.
TEST_F(XScreenSaverTest, TheDialogsPreviewCommandLineFillsTheWindowWithItsBallCount)
{
    const std::vector<std::string> Many = DialogWords({{"count", 1001}});
    ASSERT_EQ(Many, (std::vector<std::string>{"--root", "-count", "1001"}));
    // The settings file's 600 balls would fill the window as well: the lit area tells the counts
    // apart. Twenty balls, so that some are always seen.
    double Lit[2] = {};
    int Index = 0;
    for (int Count : {1001, 20})
    {
        const uint32_t Window = FDisplay.CreateWindow(400, 300);
        std::vector<std::string> Words = {Executable().string()};
        for (const std::string& Word : DialogWords({{"count", Count}}))
            Words.push_back(Word);
        Words.insert(Words.end(), {"--window-id", Hex(Window)});
        const std::unique_ptr<TProcess> Mode = Run(Words, {"XSCREENSAVER_WINDOW=" + Hex(Window)});
        TPicture Shown;
        std::string Problem;
        WaitUntil([&] {
            Shown = TPicture{FDisplay.Image(Window, 400, 300), 400, 300};
            Problem = Count > 20                                     ? AnimationProblem(Shown)
                      : Shown.Count(Background, 0, 0, 400, 300) > 0  ? "background left"
                      : Shown.CountOther(Black, 0, 0, 400, 300) == 0 ? "nothing drawn"
                                                                     : "";
            return Problem.empty() || !Mode->IsRunning();
        });
        EXPECT_THAT(Problem, IsEmpty()) << Count << ": " << Mode->Output();
        EXPECT_TRUE(Mode->IsRunning()) << Mode->Output();
        Lit[Index++] = static_cast<double>(Shown.CountOther(Black, 0, 0, 400, 300));
        Mode->Kill(SIGTERM);
    }
    EXPECT_GT(Lit[0], 4 * Lit[1]) << "lit with 1001 balls " << Lit[0] << ", with 20 " << Lit[1];
}

// The real settings dialog, with the mode's slider moved, previews it: it runs the command line
// above and the mode draws in the dialog's preview.
TEST_F(XScreenSaverTest, TheSettingsDialogPreviewsTheMode)
{
    if (!FindTool("xscreensaver-settings"))
        GTEST_SKIP() << "xscreensaver-settings is not installed";
    const std::vector<std::string> Mode = DialogWords({{"count", 1001}});
    std::string Arguments;
    for (const std::string& Word : Mode)
        Arguments += Word + " ";
    WriteSettings(Arguments);
    const std::unique_ptr<TProcess> Dialog = Run({"xscreensaver-settings"});

    // The dialog may start the preview again as its window settles: what counts is the mode that
    // runs, its command line and its picture.
    std::vector<std::string> Words;
    TPicture Shown;
    std::string Problem = "no mode started";
    WaitUntil([&] {
        for (const pid_t Pid : ProcessesOf(Executable()))
        {
            const std::vector<std::string> Running = CommandLineOf(Pid);
            if (HasEnded(Pid) || Running.size() < 3)
                continue;
            Words = Running;
            // The preview's size, as xwininfo reads it ("  Width: 300").
            const TRunResult Info = FDisplay.RunClient("xwininfo", {"-id", Words.back()});
            const auto Field = [&Info](const std::string& Name) {
                const size_t At = Info.Out.find(Name + ": ");
                return At == std::string::npos ? 0
                                               : std::atoi(Info.Out.c_str() + At + Name.size() + 2);
            };
            const int32_t Width = Field("Width"), Height = Field("Height");
            if (Width <= 0 || Height <= 0)
            {
                Problem = "no window " + Words.back();
                continue;
            }
            try
            {
                const uint32_t Window =
                    static_cast<uint32_t>(std::stoul(Words.back(), nullptr, 16));
                Shown = TPicture{FDisplay.Image(Window, Width, Height), Width, Height};
                Problem = AnimationProblem(Shown);
            }
            catch (const std::exception& Error)
            {
                Problem = Error.what(); // the window went meanwhile
            }
            if (Problem.empty())
                return true;
        }
        return !Dialog->IsRunning();
    });
    if (!Problem.empty() && !Shown.Pixels.empty())
        Shown.Save(fs::absolute("XScreenSaverPreview.png").string());
    EXPECT_THAT(Problem, IsEmpty()) << "preview saved as XScreenSaverPreview.png\n"
                                    << Dialog->Output();
    // What the dialog ran: the command line of its settings, then the preview window.
    ASSERT_EQ(Words.size(), Mode.size() + 3) << Dialog->Output();
    EXPECT_EQ(std::vector<std::string>(Words.begin() + 1, Words.end() - 2), Mode);
    EXPECT_EQ(Words[Words.size() - 2], "--window-id");
    EXPECT_GE(std::min(Shown.Width, Shown.Height), 128) << "a preview too small to judge";
    Dialog->Kill(SIGTERM);
    WaitUntil([&] { return ProcessesOf(Executable()).empty(); });
}
} // namespace
