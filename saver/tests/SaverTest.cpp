// The built program in saver mode, as a process, drawing in windows of a private X server that the
// test plays the screen saver on.

#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/XTestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;

std::string Hex(uint32_t Id)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%x", Id);
    return Text;
}

/// A fresh folder with a copy of the program in bin/ and an X server of its own.
class SaverTest : public testing::Test
{
protected:
    SaverTest() : FDisplay(800, 600)
    {
        fs::create_directory(Bin());
        fs::create_directory(FRoot.Path("home"));
        fs::copy_file(MARBLECLOUD_EXE, Executable());
    }

    fs::path Bin() const { return FRoot.Path("bin"); }
    fs::path Executable() const { return Bin() / "marblecloud"; }

    TProcess& Start(const std::vector<std::string>& Arguments,
                    const std::vector<std::string>& Extra = {})
    {
        TCommand Command;
        Command.Words = {Executable().string()};
        Command.Words.insert(Command.Words.end(), Arguments.begin(), Arguments.end());
        Command.Variables = {"DISPLAY=" + FDisplay.Name(), "HOME=" + FRoot.Path("home"),
                             "XDG_RUNTIME_DIR=" + FRoot.Root(), "PATH=/usr/bin:/bin"};
        Command.Variables.insert(Command.Variables.end(), Extra.begin(), Extra.end());
        Command.CleanEnvironment = true;
        return *FProcesses.emplace_back(std::make_unique<TProcess>(Command));
    }

    TPicture Picture(uint32_t Window, int32_t Width, int32_t Height)
    {
        return TPicture{FDisplay.Image(Window, Width, Height), Width, Height};
    }

    /// Takes pictures until Problem finds none in one (the picture then) or the time is up (the
    /// last one, also saved beside the test for a look, with what was wrong in Failure).
    TPicture WaitForPicture(uint32_t Window, int32_t Width, int32_t Height,
                            const std::function<std::string(const TPicture&)>& Problem,
                            std::string& Failure)
    {
        TPicture Last;
        WaitUntil(
            [&] {
                Last = Picture(Window, Width, Height);
                Failure = Problem(Last);
                return Failure.empty();
            },
            EventTimeout);
        if (!Failure.empty())
        {
            const std::string File =
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png";
            Last.Save(File);
            Failure += " (see " + fs::absolute(File).string() + ")";
        }
        return Last;
    }

    TTempFolder FRoot;
    TXTestDisplay FDisplay;
    std::vector<std::unique_ptr<TProcess>> FProcesses;
};

/// Nothing of the window's background left.
std::string BackgroundLeft(const TPicture& Picture)
{
    const int64_t Left = Picture.Count(Background, 0, 0, Picture.Width, Picture.Height);
    return Left == 0 ? "" : std::to_string(Left) + " pixels of the background left";
}

TEST_F(SaverTest, FillsTheWindowItIsGivenFollowsItsSizeAndEndsWithIt)
{
    // Many balls, so that some are drawn near every edge whatever the draw.
    const std::string Settings = "[Settings]\r\nBallCount=400\r\n";
    std::ofstream(Bin() / "marblecloud.INI", std::ios::binary) << Settings;
    const uint32_t Window = FDisplay.CreateWindow(400, 300);
    TProcess& Saver = Start({"--root"}, {"XSCREENSAVER_WINDOW=" + Hex(Window)});

    std::string Failure;
    WaitForPicture(Window, 400, 300, AnimationProblem, Failure);
    EXPECT_THAT(Failure, IsEmpty()) << Saver.Output();

    // Grown, the window shows its background until the saver fills the new area too.
    FDisplay.Resize(Window, 640, 480);
    WaitForPicture(Window, 640, 480, BackgroundLeft, Failure);
    EXPECT_THAT(Failure, IsEmpty()) << Saver.Output();

    FDisplay.Destroy(Window);
    EXPECT_EQ(Saver.WaitForEnd(), "exit 0");
    EXPECT_THAT(Saver.Output(), IsEmpty());
    // The settings were read, not written; nothing else was left.
    EXPECT_EQ(ReadWholeFile(Bin() / "marblecloud.INI"), Settings);
    std::vector<std::string> Files;
    for (const auto& Entry : fs::directory_iterator(Bin()))
        Files.push_back(Entry.path().filename().string());
    std::sort(Files.begin(), Files.end());
    EXPECT_EQ(Files, (std::vector<std::string>{"debug.txt", "marblecloud", "marblecloud.INI"}));
}

TEST_F(SaverTest, TheSettingsFileSetsTheBallCount)
{
    // The same window with 20 balls, then with 2000: far fewer pixels drawn.
    int64_t Drawn[2] = {};
    int Index = 0;
    for (const char* Count : {"20", "2000"})
    {
        std::ofstream(Bin() / "marblecloud.INI", std::ios::trunc)
            << "[Settings]\nBallCount=" << Count << "\n";
        const uint32_t Window = FDisplay.CreateWindow(640, 480);
        TProcess& Saver = Start({"-window-id", std::to_string(Window)});
        // The saver paints the window black at once, and the balls at the first tick.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const TPicture Shown = Picture(Window, 640, 480);
                Drawn[Index] = Shown.CountOther(Black, 0, 0, 640, 480);
                return BackgroundLeft(Shown).empty() && Drawn[Index] > 0;
            },
            EventTimeout))
            << Count << ": " << Saver.Output();
        Saver.Kill(SIGTERM);
        ++Index;
    }
    EXPECT_GT(Drawn[1], 10 * Drawn[0]);
}

TEST_F(SaverTest, EndsAtOnceOnSigterm)
{
    const uint32_t Window = FDisplay.CreateWindow(300, 200);
    TProcess& Saver = Start({"--window-id", Hex(Window)});
    std::string Failure;
    WaitForPicture(Window, 300, 200, BackgroundLeft, Failure);
    ASSERT_THAT(Failure, IsEmpty()) << Saver.Output();
    ::kill(Saver.Pid(), SIGTERM);
    EXPECT_EQ(Saver.WaitForEnd(), "signal " + std::to_string(SIGTERM));
    EXPECT_THAT(Saver.Output(), IsEmpty());
}

TEST_F(SaverTest, DrawsOnTheRootWindowWhenNoOtherIsGiven)
{
    std::ofstream(Bin() / "marblecloud.INI") << "[Settings]\nBallCount=400\n";
    TProcess& Saver = Start({"-root"});
    std::string Failure;
    WaitForPicture(FDisplay.Root(), 800, 600, AnimationProblem, Failure);
    EXPECT_THAT(Failure, IsEmpty()) << Saver.Output();
    EXPECT_TRUE(Saver.IsRunning());
}

TEST_F(SaverTest, CopiesRunSideBySideWithoutTheInstanceGuardAndKeepTheWindowsLog)
{
    // A window copy holds the guard; savers (one per monitor) still run beside it and each other.
    TProcess& Window = Start({}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return fs::exists(FRoot.Path("Marblecloud-" + std::to_string(::geteuid()) + ".lock"));
        },
        EventTimeout));
    const std::string WindowsLog = ReadWholeFile(Bin() / "debug.txt");
    ASSERT_THAT(WindowsLog, HasSubstr(" - Program start\r\n"));
    const uint32_t First = FDisplay.CreateWindow(300, 200);
    const uint32_t Second = FDisplay.CreateWindow(300, 200);
    TProcess& FirstSaver = Start({"--window-id", Hex(First)});
    TProcess& SecondSaver = Start({}, {"XSCREENSAVER_WINDOW=" + std::to_string(Second)});
    std::string Failure;
    WaitForPicture(First, 300, 200, BackgroundLeft, Failure);
    EXPECT_THAT(Failure, IsEmpty()) << FirstSaver.Output();
    WaitForPicture(Second, 300, 200, BackgroundLeft, Failure);
    EXPECT_THAT(Failure, IsEmpty()) << SecondSaver.Output();
    EXPECT_TRUE(Window.IsRunning());
    EXPECT_TRUE(FirstSaver.IsRunning());
    EXPECT_TRUE(SecondSaver.IsRunning());
    // Each copy only adds to the log: the window's lines stay where they were. The first saver
    // may log after the second has drawn (the second window covers the first's place).
    std::string Log;
    const auto Starts = [&] {
        Log = ReadWholeFile(Bin() / "debug.txt");
        size_t Count = 0;
        for (size_t At = Log.find(" - Program start\r\n"); At != std::string::npos;
             At = Log.find(" - Program start\r\n", At + 1))
            ++Count;
        return Count;
    };
    EXPECT_TRUE(WaitUntil([&] { return Starts() == 3; }, EventTimeout)) << Log;
    EXPECT_TRUE(Log.starts_with(WindowsLog)) << Log;
}

TEST_F(SaverTest, ASetupsTerminalEscapesAreShownEscaped)
{
    // A shared setup whose seed would retitle and clear the terminal that shows the message.
    const fs::path Setup = FRoot.Path("shared.marble");
    std::ofstream(Setup) << "marblecloud setup 1\nSeed=\x1b]0;owned\x07\x1b[2J\x9b"
                            "1m\n";
    const uint32_t Window = FDisplay.CreateWindow(300, 200);
    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"--window-id", Hex(Window), "--setup", Setup.string()},
          std::vector<std::string>{"--window-id", Hex(Window), "-count", "\x1b[2J"},
          std::vector<std::string>{"--window-id", Hex(Window), "\x1b]0;owned\x07"}})
    {
        TProcess& Saver = Start(Arguments);
        EXPECT_NE(Saver.WaitForEnd(), "exit 0") << Arguments.back();
        EXPECT_THAT(Saver.Output(), HasSubstr("\\x1b")) << Arguments.back();
        EXPECT_EQ(Saver.Output().find_first_of("\x1b\x07\x9b"), std::string::npos)
            << Saver.Output();
    }
    const std::string Log = ReadWholeFile(Bin() / "debug.txt");
    EXPECT_THAT(Log, HasSubstr("\"\\x1b]0;owned\\x07\\x1b[2J\\x9b1m\""));
    EXPECT_EQ(Log.find_first_of("\x1b\x07\x9b"), std::string::npos) << Log;
}

TEST_F(SaverTest, AWindowItCannotUseEndsWithAMessage)
{
    const std::string Pixmap = Hex(FDisplay.CreatePixmap());
    const std::string InputOnly = Hex(FDisplay.CreateInputOnlyWindow());
    const struct
    {
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment;
        std::string Message;
    } Cases[] = {
        {{"--window-id", "0x3fffff0"}, {}, "there is no window 0x3fffff0 on display"},
        {{"--window-id", Pixmap}, {}, "there is no window " + Pixmap},
        {{"-window-id", InputOnly}, {}, "cannot draw in window " + InputOnly},
        {{"--window-id", "twelve"}, {}, "--window-id is not a window id: \"twelve\""},
        {{"-window-id"}, {}, "-window-id needs a window id"},
        {{}, {"XSCREENSAVER_WINDOW=0x"}, "XSCREENSAVER_WINDOW is not a window id: \"0x\""},
        {{"--root"}, {"XSCREENSAVER_WINDOW=1e3"}, "XSCREENSAVER_WINDOW is not a window id"},
        {{"--root"}, {"DISPLAY=:999999"}, "cannot open display \":999999\""},
    };
    for (const auto& Case : Cases)
    {
        TProcess& Saver = Start(Case.Arguments, Case.Environment);
        EXPECT_EQ(Saver.WaitForEnd(), "exit 1") << Case.Message;
        EXPECT_THAT(Saver.Output(), HasSubstr("marblecloud: " + Case.Message));
        EXPECT_THAT(ReadWholeFile(Bin() / "debug.txt"), HasSubstr(" - " + Case.Message));
    }
}
} // namespace
