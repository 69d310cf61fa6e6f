// The built program run as a process: a copy of it in a fresh folder, on Qt's offscreen platform,
// with a runtime folder of its own so its single-instance lock never meets that of a copy the user
// runs, nor that of a test running in parallel.

#include "platform/tests/ReadOnlyFolder.h"
#include "platform/tests/Process.h"
#include "platform/tests/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;

/// How long a copy that opened its window must go on running to count as "running until stopped".
constexpr auto RunningFor = 1s;

std::string ReadFile(const fs::path& File)
{
    return ReadWholeFile(File.string());
}

void WriteFile(const fs::path& File, const std::string& Text)
{
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
}

/// The only line a start writes to the log: the time since start-up, well under ten seconds.
constexpr const char* StartLogPattern = R"(00:00:00:0\d\.\d{3} - Program start\r\n)";

MATCHER(IsTheStartLineAlone, "is one line, the start line")
{
    return std::regex_match(arg, std::regex(StartLogPattern));
}

/// A fresh folder holding a copy of the executable, a private runtime folder (0700, as a session's
/// is) for the instance lock, and the output of every process started.
class ProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(FolderOfCopy());
        fs::create_directory(RuntimeFolder());
        fs::permissions(RuntimeFolder(), fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(MARBLECLOUD_EXE, Executable());
        fs::permissions(Executable(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    }

    void TearDown() override
    {
        FProcesses.clear(); // kills and reaps before the folder goes
        std::error_code Ignored;
        fs::permissions(FolderOfCopy(), fs::perms::owner_all, fs::perm_options::add, Ignored);
    }

    fs::path Root() const { return FRoot.Root(); }
    fs::path FolderOfCopy() const { return Root() / "bin"; }
    fs::path Executable() const { return FolderOfCopy() / "marblecloud"; }
    fs::path RuntimeFolder() const { return Root() / "run"; }
    fs::path DebugFile() const { return FolderOfCopy() / "debug.txt"; }
    fs::path LockFile() const
    {
        return RuntimeFolder() / ("Marblecloud-" + std::to_string(::geteuid()) + ".lock");
    }

    /// Starts the copy with Arguments; with Offscreen false it gets no display of any kind. Extra
    /// holds more "NAME=value" variables.
    TProcess& Start(const std::vector<std::string>& Arguments, bool Offscreen = true,
                    const std::vector<std::string>& Extra = {})
    {
        std::vector<std::string> Environment = {"XDG_RUNTIME_DIR=" + RuntimeFolder().string(),
                                                "TMPDIR=" + FRoot.Root()};
        if (Offscreen)
            Environment.push_back("QT_QPA_PLATFORM=offscreen");
        // Only what finding the libraries and fonts needs; never a real display.
        for (const char* Name : {"PATH", "HOME", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH"})
            if (const char* Value = std::getenv(Name))
                Environment.push_back(std::string(Name) + "=" + Value);
        Environment = WithVariables(std::move(Environment), Extra);

        std::vector<std::string> Words = {Executable().string()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        const fs::path OutputFile = Root() / ("output-" + std::to_string(FProcesses.size()));
        return *FProcesses.emplace_back(
            std::make_unique<TProcess>(Words, Environment, OutputFile.string()));
    }

    /// True once Process has opened its window: it holds the instance lock and has loaded Qt's
    /// offscreen platform, which only the application object does. False when it ends first.
    bool WaitForWindow(TProcess& Process)
    {
        return WaitWhileRunning(Process, [&] {
            return HoldsInstanceLock(Process.Pid()) && HasLoadedOffscreenPlatform(Process.Pid());
        });
    }

    /// As WaitForWindow, for a copy that runs without the instance lock.
    bool WaitForWindowWithoutLock(TProcess& Process)
    {
        return WaitWhileRunning(Process, [&] { return HasLoadedOffscreenPlatform(Process.Pid()); });
    }

    /// True when Process is still running after a while: the event loop goes on.
    bool KeepsRunning(TProcess& Process)
    {
        return !WaitUntil([&] { return !Process.IsRunning(); }, RunningFor);
    }

    /// Whether the system lists an exclusive flock of the process on our lock file.
    bool HoldsInstanceLock(pid_t Pid) const
    {
        struct stat Info;
        if (::stat(LockFile().c_str(), &Info) != 0)
            return false;
        // Lines read "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; waiters add "->".
        std::istringstream Locks(ReadFile("/proc/locks"));
        for (std::string Line; std::getline(Locks, Line);)
        {
            std::istringstream Words(Line);
            std::string Id, Kind, Mode, Access, Owner, Device;
            Words >> Id >> Kind;
            if (Kind == "->")
                continue;
            Words >> Mode >> Access >> Owner >> Device;
            if (Kind == "FLOCK" && Access == "WRITE" && Owner == std::to_string(Pid) &&
                Device.substr(Device.rfind(':') + 1) == std::to_string(Info.st_ino))
                return true;
        }
        return false;
    }

    /// Whether the plugin's code is mapped. Qt also maps each plugin file for a moment, read-only,
    /// to read its metadata while it looks for the platform; only the loaded library has an
    /// executable mapping.
    static bool HasLoadedOffscreenPlatform(pid_t Pid)
    {
        // Lines read "7f12a000-7f12b000 r-xp 00001000 fe:00 5678   /usr/lib/.../libqoffscreen.so".
        std::istringstream Maps(ReadFile("/proc/" + std::to_string(Pid) + "/maps"));
        for (std::string Line; std::getline(Maps, Line);)
        {
            std::istringstream Words(Line);
            std::string Range, Access;
            Words >> Range >> Access;
            if (Access.find('x') != std::string::npos &&
                Line.find("libqoffscreen") != std::string::npos)
                return true;
        }
        return false;
    }

    /// The names in the copy's folder, sorted.
    std::vector<std::string> FilesBesideCopy() const
    {
        std::vector<std::string> Names;
        for (const auto& Entry : fs::directory_iterator(FolderOfCopy()))
            Names.push_back(Entry.path().filename().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    }

private:
    /// Polls Condition until it holds while Process runs (true), or Process ends or the time is
    /// up (false). What counts is the poll that saw it hold.
    template <typename TCondition>
    static bool WaitWhileRunning(TProcess& Process, TCondition&& Condition)
    {
        bool Holds = false;
        WaitUntil(
            [&] {
                Holds = Process.IsRunning() && Condition();
                return Holds || !Process.IsRunning();
            },
            StartTimeout);
        return Holds;
    }

    TTempFolder FRoot;
    std::vector<std::unique_ptr<TProcess>> FProcesses;
};

using TArguments = std::vector<std::string>;

std::string NameOf(const testing::TestParamInfo<TArguments>& Info)
{
    std::string Name = "Case" + std::to_string(Info.index);
    for (const std::string& Argument : Info.param)
    {
        Name += '_';
        for (char C : Argument)
            if (std::isalnum(static_cast<unsigned char>(C)))
                Name += C;
    }
    return Name;
}

class PreviewRequest : public ProgramTest, public testing::WithParamInterface<TArguments>
{
};

TEST_P(PreviewRequest, EndsAtOnceWithoutAWindowAfterWritingTheLog)
{
    TProcess& Program = Start(GetParam());
    // A window would keep the process running until it is stopped.
    EXPECT_EQ(Program.WaitForEnd(), "exit 0");
    EXPECT_THAT(Program.Output(), IsEmpty());
    EXPECT_THAT(ReadFile(DebugFile()), IsTheStartLineAlone());
    EXPECT_EQ(FilesBesideCopy(), (std::vector<std::string>{"debug.txt", "marblecloud"}));
}

INSTANTIATE_TEST_SUITE_P(Program, PreviewRequest,
                         testing::Values(TArguments{"/p"}, TArguments{"-P"}, TArguments{"p"},
                                         TArguments{"Preview"}, TArguments{"/p", "1234"},
                                         TArguments{"-p", "/c"}),
                         NameOf);

class WindowRequest : public ProgramTest, public testing::WithParamInterface<TArguments>
{
};

TEST_P(WindowRequest, OpensTheWindowAndRunsUntilStopped)
{
    TProcess& Program = Start(GetParam());
    ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_TRUE(KeepsRunning(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_THAT(ReadFile(DebugFile()), IsTheStartLineAlone());
}

INSTANTIATE_TEST_SUITE_P(Program, WindowRequest,
                         testing::Values(TArguments{}, TArguments{"/c"}, TArguments{"/S"},
                                         TArguments{"config"}, TArguments{"", "/p"},
                                         TArguments{"/x", "-p"}),
                         NameOf);

TEST_F(ProgramTest, AScreenSaversWindowChangesNoOtherArgumentsOutcome)
{
    // Only no argument and the saver arguments take the saver's window; these keep theirs.
    const std::vector<std::string> Window = {"XSCREENSAVER_WINDOW=0x400001"};
    TProcess& Preview = Start({"/p"}, true, Window);
    EXPECT_EQ(Preview.WaitForEnd(), "exit 0");
    TProcess& Program = Start({"/s"}, true, Window);
    ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_THAT(Program.Output(), IsEmpty());
}

TEST_F(ProgramTest, SecondCopyEndsAtOnceAfterRewritingTheLog)
{
    TProcess& First = Start({});
    ASSERT_TRUE(WaitForWindow(First)) << First.Output();
    WriteFile(DebugFile(), "left by the first copy\r\n");

    TProcess& Second = Start({});
    EXPECT_EQ(Second.WaitForEnd(), "exit 0");
    EXPECT_THAT(Second.Output(), IsEmpty());
    EXPECT_THAT(ReadFile(DebugFile()), IsTheStartLineAlone());
    EXPECT_TRUE(First.IsRunning());
    EXPECT_TRUE(HoldsInstanceLock(First.Pid()));
}

TEST_F(ProgramTest, StartsAgainAfterTheRunningCopyWasKilled)
{
    TProcess& First = Start({});
    ASSERT_TRUE(WaitForWindow(First)) << First.Output();
    EXPECT_EQ(First.Kill(SIGKILL), "signal " + std::to_string(SIGKILL));
    // Its lock file stays behind; only the lock on it went with the process.
    ASSERT_TRUE(fs::exists(LockFile()));

    TProcess& Next = Start({});
    ASSERT_TRUE(WaitForWindow(Next)) << Next.WaitForEnd(0ms) << "\n" << Next.Output();
    // The new copy holds the guard in its turn.
    EXPECT_EQ(Start({"/c"}).WaitForEnd(), "exit 0");
    EXPECT_TRUE(Next.IsRunning());
}

TEST_F(ProgramTest, RunsWithoutTheGuardWhenNoLockCanBeMade)
{
    fs::remove(RuntimeFolder());
    TProcess& Program = Start({});
    ASSERT_TRUE(WaitForWindowWithoutLock(Program)) << Program.WaitForEnd(0ms) << "\n"
                                                   << Program.Output();
    EXPECT_TRUE(KeepsRunning(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_THAT(Program.Output(), IsEmpty());
}

TEST_F(ProgramTest, OfCopiesStartedTogetherExactlyOneRuns)
{
    std::vector<TProcess*> Copies;
    for (int I = 0; I < 3; ++I)
        Copies.push_back(&Start({}));
    // Two of them end, each with exit code 0, and the third opens its window.
    int Ended = 0;
    WaitUntil(
        [&] {
            Ended = 0;
            for (TProcess* Copy : Copies)
                Ended += !Copy->IsRunning();
            return Ended >= 2;
        },
        StartTimeout);
    ASSERT_EQ(Ended, 2);
    for (TProcess* Copy : Copies)
    {
        if (Copy->IsRunning())
        {
            EXPECT_TRUE(WaitForWindow(*Copy)) << Copy->Output();
        }
        else
        {
            EXPECT_EQ(Copy->WaitForEnd(0ms), "exit 0") << Copy->Output();
        }
    }
}

TEST_F(ProgramTest, UnwritableLogEndsWithAMessageBeforeAnythingElse)
{
    // A folder where the log belongs cannot be opened for writing, not even by root.
    fs::create_directory(DebugFile());
    for (const TArguments& Arguments : {TArguments{}, TArguments{"/p"}})
    {
        TProcess& Program = Start(Arguments);
        EXPECT_THAT(Program.WaitForEnd(), MatchesRegex("exit [1-9][0-9]*"));
        EXPECT_THAT(Program.Output(), HasSubstr(DebugFile().string() + ": Is a directory"));
    }
    // It ended before the single-instance check.
    EXPECT_FALSE(fs::exists(LockFile()));
}

TEST_F(ProgramTest, ReadOnlyFolderKeepsTheFilesInTheUsersPlaces)
{
    TReadOnlyFolder ReadOnly(FolderOfCopy());
    if (!ReadOnly.IsReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.Problem();
    const fs::path Home = Root() / "home";
    fs::create_directory(Home);
    TProcess& Program = Start({}, true, {"HOME=" + Home.string()});
    ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_THAT(ReadFile(Home / ".local/state/marblecloud/debug.txt"), IsTheStartLineAlone());
    // Closing saves the settings, in a folder made for them.
    EXPECT_EQ(Program.Kill(SIGTERM), "exit 0");
    EXPECT_THAT(ReadFile(Home / ".config/marblecloud/marblecloud.INI"),
                HasSubstr("BallCount=63\r\n"));
    EXPECT_THAT(Program.Output(), IsEmpty());
    EXPECT_EQ(FilesBesideCopy(), std::vector<std::string>{"marblecloud"});
}
} // namespace
