// The built program run as a process: a copy of it in a fresh folder, on Qt's offscreen platform,
// with a runtime and a temporary folder of its own so its single-instance lock never meets that of
// a test running in parallel, nor that of a copy the user runs (unless that one found no better
// place for its lock than /tmp, where every copy looks).

#include "recording/FrameCapture.h"
#include "recording/VFW.h"
#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "testing/ReadOnlyFolder.h"
#include "testing/TempFolder.h"
#include "testing/XTestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

/// How many times the main thread of a copy that opened its window must wake (its event loop
/// serving the animation's timer, some 18 times a second) and go on running to count as "running
/// until stopped": counted in its own steps, not in time, so a busy machine that runs it slowly
/// gives it as many chances to end.
constexpr int64_t RunningFor = 18;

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
    /// The program's temporary folder (TMPDIR), where the lock goes when the runtime folder fails.
    fs::path TempFolder() const { return Root(); }
    fs::path LockFile(const fs::path& Folder) const
    {
        return Folder / ("Marblecloud-" + std::to_string(::geteuid()) + ".lock");
    }
    fs::path LockFile() const { return LockFile(RuntimeFolder()); }
    /// Where the running window listens for later starts.
    fs::path SocketFile() const
    {
        return RuntimeFolder() / ("Marblecloud-" + std::to_string(::geteuid()) + ".socket");
    }
    /// Whether the process Pid listens for later starts: one of its sockets is listed by the
    /// system as listening, under the name of the channel's socket. (It is bound through the
    /// descriptor of its folder, so the name listed is not the folder's.)
    bool ListensForLaterStarts(pid_t Pid) const
    {
        std::vector<std::string> Inodes;
        std::error_code Gone;
        for (const auto& Entry :
             fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Gone))
        {
            const std::string Target = fs::read_symlink(Entry.path(), Gone).string();
            if (Target.starts_with("socket:["))
                Inodes.push_back(Target.substr(8, Target.size() - 9));
        }
        // Lines read "0000...: 00000002 00000000 00010000 0001 01 12345 /proc/self/fd/5/name".
        std::istringstream Sockets(ReadWholeFile("/proc/net/unix"));
        for (std::string Line; std::getline(Sockets, Line);)
        {
            std::istringstream Words(Line);
            std::string Slot, References, Protocol, Flags, Type, State, Inode, Name;
            Words >> Slot >> References >> Protocol >> Flags >> Type >> State >> Inode >> Name;
            if (Flags == "00010000" && Name.ends_with("/" + SocketFile().filename().string()) &&
                std::find(Inodes.begin(), Inodes.end(), Inode) != Inodes.end())
                return true;
        }
        return false;
    }

    /// Starts the copy with Arguments; with Offscreen false it gets no display of any kind. Extra
    /// holds more "NAME=value" variables.
    TProcess& Start(const std::vector<std::string>& Arguments, bool Offscreen = true,
                    const std::vector<std::string>& Extra = {})
    {
        std::vector<std::string> Environment = {"XDG_RUNTIME_DIR=" + RuntimeFolder().string(),
                                                "TMPDIR=" + TempFolder().string()};
        if (Offscreen)
            Environment.push_back("QT_QPA_PLATFORM=offscreen");
        // Only what finding the libraries and fonts needs, and a sanitizer's options; never a real
        // display.
        for (const char* Name : {"PATH", "HOME", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
                                 "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* Value = std::getenv(Name))
                Environment.push_back(std::string(Name) + "=" + Value);
        Environment.insert(Environment.end(), Extra.begin(), Extra.end());

        TCommand Command;
        Command.Words = {Executable().string()};
        Command.Words.insert(Command.Words.end(), Arguments.begin(), Arguments.end());
        Command.Variables = std::move(Environment);
        Command.CleanEnvironment = true;
        return *FProcesses.emplace_back(std::make_unique<TProcess>(Command));
    }

    /// True once Process has opened its window: it holds the instance lock (in LockFolder) and has
    /// loaded Qt's offscreen platform, which only the application object does. False when it ends
    /// first.
    bool WaitForWindow(TProcess& Process, const fs::path& LockFolder)
    {
        return WaitWhileRunning(Process, [&] {
            return HoldsInstanceLock(Process.Pid(), LockFolder) &&
                   HasLoadedOffscreenPlatform(Process.Pid());
        });
    }
    bool WaitForWindow(TProcess& Process) { return WaitForWindow(Process, RuntimeFolder()); }

    /// True when Process is still running after its main thread has woken RunningFor times: the
    /// event loop goes on.
    bool KeepsRunning(TProcess& Process)
    {
        const int64_t Start = WakeUps(Process.Pid());
        WaitUntil(
            [&] { return !Process.IsRunning() || WakeUps(Process.Pid()) >= Start + RunningFor; });
        return Process.IsRunning();
    }

    /// How often the main thread of a process has given up the processor to wait for something:
    /// a count that only its own progress moves.
    static int64_t WakeUps(pid_t Pid)
    {
        const std::string Status = ReadWholeFile("/proc/" + std::to_string(Pid) + "/status");
        const std::string Field = "\nvoluntary_ctxt_switches:";
        const size_t At = Status.find(Field);
        return At == std::string::npos ? 0 : std::atoll(Status.c_str() + At + Field.size());
    }

    /// Whether the system lists an exclusive flock of the process on our lock file in Folder.
    bool HoldsInstanceLock(pid_t Pid, const fs::path& Folder) const
    {
        struct stat Info;
        if (::stat(LockFile(Folder).c_str(), &Info) != 0)
            return false;
        // Lines read "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; waiters add "->".
        std::istringstream Locks(ReadWholeFile("/proc/locks"));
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
    bool HoldsInstanceLock(pid_t Pid) const { return HoldsInstanceLock(Pid, RuntimeFolder()); }

    /// Whether the plugin's code is mapped. Qt also maps each plugin file for a moment, read-only,
    /// to read its metadata while it looks for the platform; only the loaded library has an
    /// executable mapping.
    static bool HasLoadedOffscreenPlatform(pid_t Pid)
    {
        // Lines read "7f12a000-7f12b000 r-xp 00001000 fe:00 5678   /usr/lib/.../libqoffscreen.so".
        std::istringstream Maps(ReadWholeFile("/proc/" + std::to_string(Pid) + "/maps"));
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

    /// The copy runs, keeps its log and settings in the user's places (a home of the test's own)
    /// and leaves its folder alone.
    void ExpectTheFilesInTheUsersPlaces();

private:
    /// Polls Condition until it holds while Process runs (true), or Process ends or the time is
    /// up (false). What counts is the poll that saw it hold.
    template <typename TCondition>
    static bool WaitWhileRunning(TProcess& Process, TCondition&& Condition)
    {
        bool Holds = false;
        WaitUntil([&] {
            Holds = Process.IsRunning() && Condition();
            return Holds || !Process.IsRunning();
        });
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
    EXPECT_THAT(ReadWholeFile(DebugFile()), IsTheStartLineAlone());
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
    EXPECT_THAT(ReadWholeFile(DebugFile()), IsTheStartLineAlone());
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
    EXPECT_THAT(ReadWholeFile(DebugFile()), IsTheStartLineAlone());
    EXPECT_TRUE(First.IsRunning());
    EXPECT_TRUE(HoldsInstanceLock(First.Pid()));
}

TEST_F(ProgramTest, StartsAgainAfterTheRunningCopyWasKilled)
{
    TProcess& First = Start({});
    ASSERT_TRUE(WaitForWindow(First)) << First.Output();
    ASSERT_TRUE(WaitUntil([&] { return ListensForLaterStarts(First.Pid()); }));
    EXPECT_EQ(First.Kill(SIGKILL), "signal " + std::to_string(SIGKILL));
    // Its lock file stays behind; only the lock on it went with the process. So does its socket.
    ASSERT_TRUE(fs::exists(LockFile()));
    ASSERT_TRUE(fs::is_socket(SocketFile()));

    TProcess& Next = Start({});
    ASSERT_TRUE(WaitForWindow(Next)) << Next.WaitForEnd(0ms) << "\n" << Next.Output();
    // The new copy holds the guard in its turn, and listens where the old socket was.
    EXPECT_EQ(Start({"/c"}).WaitForEnd(), "exit 0");
    EXPECT_TRUE(WaitUntil([&] { return ListensForLaterStarts(Next.Pid()); }));
    const fs::path Setup = Root() / "setup.marble";
    WriteFile(Setup, "marblecloud setup 1\nBallCount=50\nSeed=5\n");
    TProcess& Later = Start({Setup.string()});
    EXPECT_EQ(Later.WaitForEnd(), "exit 0") << Later.Output();
    EXPECT_THAT(Later.Err(), HasSubstr("was handed to the running window"));
    EXPECT_TRUE(Next.IsRunning());
}

TEST_F(ProgramTest, ASecondStartWithASetupSaysWhatBecameOfIt)
{
    TProcess& First = Start({});
    ASSERT_TRUE(WaitForWindow(First)) << First.Output();
    ASSERT_TRUE(WaitUntil([&] { return ListensForLaterStarts(First.Pid()); }));
    const std::string Good = (Root() / "good.marble").string();
    WriteFile(Good, "marblecloud setup 1\nBallCount=50\nSeed=5\n");
    const std::string Bad = (Root() / "bad.marble").string();
    WriteFile(Bad, "a letter\n");
    const std::string Missing = (Root() / "missing.MARBLE").string();
    const std::string Handed = "marblecloud: \"" + Good + "\" was handed to the running window.\n";
    const struct
    {
        TArguments Arguments;
        const char* Ends;
        std::string Says; // standard error begins with it; nothing goes to standard output
    } Cases[] = {
        {{Good}, "exit 0", Handed},
        {{"--setup", Good}, "exit 0", Handed},
        // Read and refused by the start itself, on its own standard error.
        {{Missing},
         "exit 1",
         "marblecloud: The setup file \"" + Missing +
             "\" cannot be read: No such file or directory.\n"},
        {{Bad}, "exit 1", "marblecloud: The setup file \"" + Bad + "\""},
        {{"marblecloud1-AAAA"}, "exit 1", "marblecloud: This share code is cut short"},
        // Starts that ask for no setup end at once, silently, as before.
        {{}, "exit 0", ""},
        {{"/p"}, "exit 0", ""},
        {{"/c", Good}, "exit 0", ""},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::PrintToString(Case.Arguments));
        TProcess& Later = Start(Case.Arguments);
        EXPECT_EQ(Later.WaitForEnd(), Case.Ends) << Later.Output();
        EXPECT_EQ(Later.Out(), "");
        EXPECT_THAT(Later.Err(), testing::StartsWith(Case.Says));
        if (Case.Says.empty())
        {
            EXPECT_EQ(Later.Err(), "");
        }
    }
    EXPECT_TRUE(First.IsRunning()) << First.Output();

    // A runtime folder opened up to others is no place to listen or to send.
    fs::permissions(RuntimeFolder(), fs::perms(0755), fs::perm_options::replace);
    TProcess& Later = Start({Good});
    EXPECT_EQ(Later.WaitForEnd(), "exit 1");
    EXPECT_EQ(Later.Err(),
              "marblecloud: the running copy could not be reached (the runtime folder \"" +
                  RuntimeFolder().string() + "\" is open to other users (mode 0755)); \"" + Good +
                  "\" was not opened.\n");
    EXPECT_TRUE(First.IsRunning()) << First.Output();
}

TEST_F(ProgramTest, AnUnusableRuntimeFolderPassesTheGuardToTheTemporaryFolder)
{
    const auto ExpectGuardInTempFolder = [&] {
        TProcess& First = Start({});
        ASSERT_TRUE(WaitForWindow(First, TempFolder())) << First.WaitForEnd(0ms) << "\n"
                                                        << First.Output();
        EXPECT_THAT(First.Output(), IsEmpty());
        // The second copy finds it there and ends, also where the runtime folder is back by
        // then: Qt makes a missing one.
        EXPECT_EQ(Start({}).WaitForEnd(), "exit 0");
        EXPECT_TRUE(First.IsRunning());
        First.Kill(SIGKILL);
    };
    {
        SCOPED_TRACE("read-only");
        const TReadOnlyFolder ReadOnly(RuntimeFolder().string());
        ASSERT_TRUE(ReadOnly.IsReadOnly()) << ReadOnly.Problem();
        ExpectGuardInTempFolder();
    }
    SCOPED_TRACE("missing");
    fs::remove(RuntimeFolder());
    ExpectGuardInTempFolder();
}

TEST_F(ProgramTest, OfCopiesStartedTogetherExactlyOneRuns)
{
    std::vector<TProcess*> Copies;
    for (int I = 0; I < 3; ++I)
        Copies.push_back(&Start({}));
    // Two of them end, each with exit code 0, and the third opens its window.
    int Ended = 0;
    WaitUntil([&] {
        Ended = 0;
        for (TProcess* Copy : Copies)
            Ended += !Copy->IsRunning();
        return Ended >= 2;
    });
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
    // Neither can be opened for writing as the log, not even by root. The FIFO, which nothing
    // reads, held the program for good before it had a window.
    const struct
    {
        std::function<void()> Make;
        const char* Cause;
    } Cases[] = {
        {[&] { fs::create_directory(DebugFile()); }, "Is a directory"},
        {[&] { ASSERT_EQ(::mkfifo(DebugFile().c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const auto& Case : Cases)
    {
        fs::remove(DebugFile());
        Case.Make();
        for (const TArguments& Arguments : {TArguments{}, TArguments{"/p"}})
        {
            TProcess& Program = Start(Arguments);
            EXPECT_THAT(Program.WaitForEnd(), MatchesRegex("exit [1-9][0-9]*"));
            EXPECT_THAT(Program.Output(), HasSubstr(DebugFile().string() + ": " + Case.Cause));
        }
    }
    // It ended before the single-instance check.
    EXPECT_FALSE(fs::exists(LockFile()));
}

TEST_F(ProgramTest, ALinkInTheLogsPlaceIsReplacedAndWhatItPointsToLeftAlone)
{
    const fs::path Kept = Root() / "kept.txt";
    WriteFile(Kept, "not the log\n");
    fs::create_symlink(Kept, DebugFile());
    TProcess& Program = Start({});
    ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_FALSE(fs::is_symlink(DebugFile()));
    EXPECT_THAT(ReadWholeFile(DebugFile()), IsTheStartLineAlone());
    EXPECT_EQ(ReadWholeFile(Kept), "not the log\n");
}

TEST_F(ProgramTest, ReadOnlyFolderKeepsTheFilesInTheUsersPlaces)
{
    TReadOnlyFolder ReadOnly(FolderOfCopy());
    if (!ReadOnly.IsReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.Problem();
    ExpectTheFilesInTheUsersPlaces();
}

TEST_F(ProgramTest, AFolderOfAnotherUsersKeepsTheFilesInTheUsersPlacesEvenForRoot)
{
    // Root may write there, as into /usr/bin; only root can give a folder away.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_EQ(::chown(FolderOfCopy().c_str(), 65534, 65534), 0);
    ExpectTheFilesInTheUsersPlaces();
}

void ProgramTest::ExpectTheFilesInTheUsersPlaces()
{
    const fs::path Home = Root() / "home";
    fs::create_directory(Home);
    TProcess& Program = Start({}, true, {"HOME=" + Home.string()});
    ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    EXPECT_THAT(ReadWholeFile(Home / ".local/state/marblecloud/debug.txt"), IsTheStartLineAlone());
    // Closing saves the settings, in a folder made for them.
    EXPECT_EQ(Program.Kill(SIGTERM), "exit 0");
    EXPECT_THAT(ReadWholeFile(Home / ".config/marblecloud/marblecloud.INI"),
                HasSubstr("BallCount=63\r\n"));
    EXPECT_THAT(Program.Output(), IsEmpty());
    EXPECT_EQ(FilesBesideCopy(), std::vector<std::string>{"marblecloud"});
}

TEST_F(ProgramTest, HelpAndVersionNeedNoDisplayAndWriteNothing)
{
    // No display of any kind: neither DISPLAY nor WAYLAND_DISPLAY nor an offscreen platform.
    TProcess& Help = Start({"--help"}, false);
    EXPECT_EQ(Help.WaitForEnd(), "exit 0");
    EXPECT_THAT(Help.Out(), StartsWith("Usage: marblecloud ["));
    EXPECT_THAT(Help.Out(), HasSubstr("--version"));
    EXPECT_THAT(Help.Err(), IsEmpty());

    TProcess& Version = Start({"--version", "--root"}, false, {"XSCREENSAVER_WINDOW=0x400001"});
    EXPECT_EQ(Version.WaitForEnd(), "exit 0");
    EXPECT_EQ(Version.Out(), "marblecloud " MARBLECLOUD_VERSION "\n");
    EXPECT_THAT(Version.Err(), IsEmpty());

    // Not even the debug log.
    EXPECT_EQ(FilesBesideCopy(), std::vector<std::string>{"marblecloud"});
}

TEST_F(ProgramTest, WithoutDisplayOnlyTheWindowIsRefused)
{
    TProcess& Window = Start({}, false);
    EXPECT_THAT(Window.WaitForEnd(), MatchesRegex("exit [1-9][0-9]*"));
    EXPECT_THAT(Window.Output(), HasSubstr("no display found"));
    EXPECT_THAT(ReadWholeFile(DebugFile()), IsTheStartLineAlone());

    // A preview shows nothing, so it needs no display either.
    TProcess& Preview = Start({"/p"}, false);
    EXPECT_EQ(Preview.WaitForEnd(), "exit 0");
    EXPECT_THAT(Preview.Output(), IsEmpty());
}
} // namespace

/// A display name no X server answers: no socket, in the file system or abstract, of its number.
static std::string DisplayWithoutServer()
{
    const std::string Sockets = ReadWholeFile("/proc/net/unix");
    for (int Number = 6000 + ::getpid() % 1000;; ++Number)
    {
        const std::string Socket = "/tmp/.X11-unix/X" + std::to_string(Number);
        if (!fs::exists(Socket) && Sockets.find(Socket + "\n") == std::string::npos &&
            !fs::exists("/tmp/.X" + std::to_string(Number) + "-lock"))
            return ":" + std::to_string(Number);
    }
}

// Every start that cannot do what it was asked ends with a message saying what, and an exit
// status that tells a mistake (2) from a start that cannot go on (1).
TEST_F(ProgramTest, AStartThatCannotDoWhatItWasAskedSaysSoAndEnds)
{
    const std::string NoServer = DisplayWithoutServer();
    const struct
    {
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment; // none: the offscreen platform
        std::string End;
        std::string Message;
    } Cases[] = {
        {{"--bogus"}, {}, "exit 2", "marblecloud: unknown option \"--bogus\"\n"},
        {{"--root=1"}, {}, "exit 2", "unknown option \"--root=1\""},
        {{"-count", "5"}, {}, "exit 2", "\"-count\" sets the animation alone: give it with --root"},
        {{"--setup"}, {}, "exit 2", "--setup needs a setup file or a share code"},
        {{"missing.marble", "more.marble"}, {}, "exit 2", "one setup at a time"},
        {{"-style", "fusion", "x.marble", "extra"}, {}, "exit 2", "unknown argument \"extra\""},
        {{"--root", "-colour", "3"}, {}, "exit 2", "unknown option \"-colour\""},
        // Qt's own option reaches Qt; what follows it does not.
        {{"-style", "fusion", "extra"}, {}, "exit 2", "unknown argument \"extra\""},
        {{}, {"DISPLAY=" + NoServer}, "exit 1", "cannot open display \"" + NoServer + "\""},
        {{}, {"DISPLAY=" + NoServer, "QT_QPA_PLATFORM=xcb"}, "exit 1", "cannot open display"},
        {{"-display", NoServer}, {"DISPLAY=:0"}, "exit 1", "cannot open display \"" + NoServer},
        {{"--fullscreen"}, {"DISPLAY=" + NoServer}, "exit 1", "cannot open display \"" + NoServer},
        {{"--root"}, {"DISPLAY=" + NoServer}, "exit 1", "cannot open display \"" + NoServer},
    };
    for (const auto& Case : Cases)
    {
        TProcess& Program = Start(Case.Arguments, Case.Environment.empty(), Case.Environment);
        EXPECT_EQ(Program.WaitForEnd(), Case.End) << Case.Message;
        EXPECT_THAT(Program.Err(), HasSubstr(Case.Message));
        EXPECT_THAT(Program.Out(), IsEmpty());
    }
}

// A setup named on the command line, as a share code or with --setup, is the window's first
// population: the sliders stand at its positions, which closing saves. One that cannot be read
// leaves the window open and is said on standard error (and in the window, see SetupProgramTest).
TEST_F(ProgramTest, TheWindowOpensTheSetupItIsGivenOrSaysWhyNot)
{
    // BallCount=700, the README's example.
    const std::string Code = "marblecloud1-vAIeACgAAwAyABQAUAAyeQYAAAAAAJyt";
    for (const std::vector<std::string>& Arguments : {std::vector<std::string>{Code},
                                                      {"--setup", Code},
                                                      {"-style", "fusion", "-setup=" + Code}})
    {
        std::error_code Ignored;
        fs::remove(FolderOfCopy() / "marblecloud.INI", Ignored);
        TProcess& Program = Start(Arguments);
        ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
        EXPECT_EQ(Program.Kill(SIGTERM), "exit 0") << Arguments.back();
        EXPECT_THAT(ReadWholeFile(FolderOfCopy() / "marblecloud.INI"),
                    HasSubstr("BallCount=700\r\n"))
            << Arguments.back();
        EXPECT_THAT(Program.Output(), IsEmpty());
    }

    fs::create_directory(Root() / "folder.marble");
    const struct
    {
        std::string Argument;
        std::string Message;
    } Unreadable[] = {
        {(Root() / "missing.marble").string(),
         "The setup file \"" + (Root() / "missing.marble").string() + "\" cannot be read"},
        {(Root() / "folder.marble").string(),
         "The setup file \"" + (Root() / "folder.marble").string() + "\""},
        {"marblecloud1-AAAA", "share code"},
    };
    for (const auto& Case : Unreadable)
    {
        TProcess& Program = Start({Case.Argument});
        EXPECT_TRUE(Program.WaitForText(TStream::Err, Case.Message)) << Program.Output();
        ASSERT_TRUE(WaitForWindow(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
        EXPECT_EQ(Program.Kill(SIGTERM), "exit 0") << Case.Argument;
    }
}

TEST_F(ProgramTest, TerminationSignalClosesTheWindowAndSavesTheSettings)
{
    for (int Signal : {SIGTERM, SIGINT})
    {
        std::error_code Ignored;
        fs::remove(FolderOfCopy() / "marblecloud.INI", Ignored);
        TProcess& Program = Start({});
        ASSERT_TRUE(WaitForWindow(Program)) << Program.Output();
        EXPECT_EQ(Program.Kill(Signal), "exit 0") << Signal;
        EXPECT_THAT(ReadWholeFile(FolderOfCopy() / "marblecloud.INI"),
                    testing::HasSubstr("BallCount=63\r\n"))
            << Signal;
    }
}

TEST_F(ProgramTest, TerminationSignalEndsAtOnceWhenTheSettingsCannotBeSaved)
{
    // The error box of the failed save waited for OK, and a logout for the program. Now the
    // cause goes to the debug log (and stderr) and the program ends.
    const fs::path Settings = FolderOfCopy() / "marblecloud.INI";
    const fs::path Home = Root() / "home";
    const fs::path ConfigFile = Root() / "config";
    const struct
    {
        const char* Name;
        std::function<void()> Make;
        bool ReadOnlyFolder; // the settings go to the user's configuration folder then
        std::string Cause;
    } Cases[] = {
        {"a folder", [&] { fs::create_directory(Settings); }, false, "Is a directory"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Settings.c_str(), 0600), 0); }, false,
         "not a regular file"},
        {"XDG_CONFIG_HOME a file", [&] { WriteFile(ConfigFile, "not a folder"); }, true,
         ConfigFile.string()},
    };
    for (const auto& Case : Cases)
    {
        std::error_code Ignored;
        fs::remove(Settings, Ignored);
        fs::remove(DebugFile(), Ignored);
        fs::remove_all(Home, Ignored);
        fs::create_directory(Home);
        Case.Make();
        std::optional<TReadOnlyFolder> ReadOnly;
        if (Case.ReadOnlyFolder)
        {
            ReadOnly.emplace(FolderOfCopy());
            if (!ReadOnly->IsReadOnly())
                continue; // cannot make a read-only folder here: the settings stay beside it
        }
        TProcess& Program =
            Start({}, true, {"HOME=" + Home.string(), "XDG_CONFIG_HOME=" + ConfigFile.string()});
        ASSERT_TRUE(WaitForWindow(Program)) << Case.Name << "\n" << Program.Output();
        const auto Sent = std::chrono::steady_clock::now();
        Program.Signal(SIGTERM);
        // A hang is what this catches; the bound itself is half a second, which a loaded
        // machine may stretch, so the limit here is generous.
        EXPECT_EQ(Program.WaitForEnd(5s), "exit 0") << Case.Name << "\n" << Program.Output();
        const auto Took = std::chrono::steady_clock::now() - Sent;
        EXPECT_LT(Took, 2s) << Case.Name;
        const fs::path Log =
            Case.ReadOnlyFolder ? Home / ".local/state/marblecloud/debug.txt" : DebugFile();
        EXPECT_THAT(ReadWholeFile(Log), HasSubstr(Case.Cause)) << Case.Name;
        EXPECT_THAT(Program.Err(), HasSubstr(Case.Cause)) << Case.Name;
        Program.Kill(SIGKILL);
    }
}

// ---- Recording: a kill never loses what reached the disk ------------------------------------

namespace
{
/// The program on a virtual display, where the test clicks its buttons as a user would.
class RecordingProgramTest : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (!FindTool("Xvfb") || !FindTool("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        Display = std::make_unique<TXTestDisplay>();
    }

    /// What xdotool answers to Arguments on the display; empty when it fails.
    std::string Xdotool(const std::vector<std::string>& Arguments) const
    {
        const TRunResult Result = Display->RunClient("xdotool", Arguments);
        return Result.ExitCode == 0 ? Result.Out : "";
    }

    /// Starts the program on the display and waits for its window.
    TProcess& StartOnDisplay()
    {
        TProcess& Program = Start({}, false, {"DISPLAY=" + Display->Name(), "QT_QPA_PLATFORM=xcb"});
        WaitUntil([&] {
            Window = Xdotool({"search", "--onlyvisible", "--name", "^FormBalls$"});
            Window = Window.substr(0, Window.find('\n'));
            return !Window.empty() || !Program.IsRunning();
        });
        return Program;
    }

    /// Clicks Rec/Stop, in the middle of the button.
    void ClickRecord() const
    {
        Xdotool({"mousemove", "--window", Window, "324", "500", "click", "1"});
    }

    /// The temporary file of a recording beside the program, if there is one.
    std::optional<fs::path> RecordingTempFile() const
    {
        for (const std::string& Name : FilesBesideCopy())
            if (Name.starts_with("tmp.avi.") && Name.ends_with(".tmp"))
                return FolderOfCopy() / Name;
        return std::nullopt;
    }

    /// Waits until the recording's file holds Frames frames at least; true once it does.
    bool WaitForFramesOnDisk(uint64_t Frames)
    {
        return WaitUntil([&] {
            const auto Temp = RecordingTempFile();
            std::error_code Error;
            return Temp && fs::file_size(*Temp, Error) >= HeaderRoom + Frames * FrameChunk;
        });
    }

    /// The whole frames in the recording's file now: fewer than the file holds, never more.
    uint64_t FramesOnDisk() const
    {
        const auto Temp = RecordingTempFile();
        std::error_code Error;
        const uint64_t Size = Temp ? fs::file_size(*Temp, Error) : 0;
        return Size > HeaderRoom ? (Size - HeaderRoom) / FrameChunk : 0;
    }

    /// The files a start left after recovering, once no temporary file is left; empty when some
    /// stays.
    std::vector<std::string> RecoveredFiles()
    {
        std::vector<std::string> Recovered;
        WaitUntil([&] {
            Recovered.clear();
            for (const std::string& Name : FilesBesideCopy())
            {
                if (Name.ends_with(".tmp"))
                    return false;
                if (Name.starts_with("tmp-recovered-"))
                    Recovered.push_back(Name);
            }
            return !Recovered.empty();
        });
        return Recovered;
    }

    /// A recording that players read to its end, of Frames frames at least, whose frames decode
    /// to the colours its own palette gives the stored pixels, and show balls.
    void ExpectPlayable(const fs::path& File, uint64_t Frames)
    {
        TAviLayout Layout;
        ASSERT_NO_FATAL_FAILURE(CheckAviFile(File.string(), Layout));
        ASSERT_GE(Layout.Samples.size(), Frames);
        ASSERT_EQ(Layout.Format.size(), 40u + 4 * 256);
        const auto Ffprobe = FindTool("ffprobe");
        const auto Ffmpeg = FindTool("ffmpeg");
        if (!Ffprobe || !Ffmpeg)
            GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
        auto Fields = ProbeVideo(*Ffprobe, File.string());
        EXPECT_EQ(Fields["nb_read_frames"], std::to_string(Layout.Samples.size()));
        EXPECT_EQ(Fields["width"], "640");
        EXPECT_EQ(Fields["height"], "480");
        const auto Index = static_cast<int32_t>(Layout.Samples.size() - 1);
        const TAviSample& Last = Layout.Samples.back();
        const std::vector<uint8_t> Pixels =
            ReadFileBytes(File.string(), Last.DataOffset, Last.Size);
        std::vector<uint8_t> Expected;
        size_t Lit = 0;
        for (int Row = 479; Row >= 0; --Row) // stored bottom row first
            for (int X = 0; X < 640; ++X)
            {
                const uint8_t* Color = &Layout.Format[40 + 4 * Pixels[Row * 640 + X]];
                Expected.insert(Expected.end(), {Color[2], Color[1], Color[0]});
                Lit += Color[0] + Color[1] + Color[2] > 0;
            }
        EXPECT_TRUE(DecodeFrameRgb(*Ffmpeg, File.string(), Index) == Expected)
            << "the last frame decodes to other colours";
        EXPECT_GT(Lit, 100u) << "balls in the last frame";
    }

    /// Room before the first frame: the headers are a few kilobytes.
    static constexpr uint64_t HeaderRoom = 8192;
    static constexpr uint64_t FrameChunk = 8 + 640 * 480;
    std::unique_ptr<TXTestDisplay> Display;
    std::string Window;
};
} // namespace

TEST_F(RecordingProgramTest, RecordingKilledMidwayIsRecoveredAtTheNextStart)
{
    TProcess& First = StartOnDisplay();
    ASSERT_FALSE(Window.empty()) << First.Output();
    ClickRecord();
    ASSERT_TRUE(WaitForFramesOnDisk(10)) << First.Output();
    const uint64_t Flushed = FramesOnDisk();
    EXPECT_EQ(First.Kill(SIGKILL), "signal " + std::to_string(SIGKILL));
    ASSERT_TRUE(RecordingTempFile());

    TProcess& Second = Start({});
    const auto Recovered = RecoveredFiles();
    ASSERT_EQ(Recovered.size(), 1u) << testing::PrintToString(FilesBesideCopy());
    EXPECT_THAT(Recovered[0], MatchesRegex(R"(tmp-recovered-[0-9]{8}-[0-9]{6}\.avi)"));
    EXPECT_TRUE(KeepsRunning(Second)) << Second.Output();
    // Its notice is on screen; the signal ends the program all the same.
    EXPECT_EQ(Second.Kill(SIGTERM), "exit 0");
    EXPECT_FALSE(fs::exists(FolderOfCopy() / "tmp.avi"));
    EXPECT_THAT(ReadWholeFile(DebugFile()), HasSubstr("Recovered "));
    ExpectPlayable(FolderOfCopy() / Recovered[0], Flushed);
}

namespace
{
/// Where in the stop the kill comes, by the system calls the stop is held in: those of a file
/// descriptor on the recording's file, or the renames that put it in place.
struct TStopMoment
{
    const char* Name;
    const char* Calls;
    std::vector<long> Numbers;
    bool OnTheRecording;
};

void PrintTo(const TStopMoment& Moment, std::ostream* Out)
{
    *Out << Moment.Name;
}

const TStopMoment StopMoments[] = {
    // The first patch of a size.
    {"IndexWrittenHeadersNot", "pwrite64", {SYS_pwrite64}, true},
    // The end cut before the last sync.
    {"HeadersWrittenNotMadeDurable", "ftruncate", {SYS_ftruncate}, true},
    {"CompleteNotInPlace",
     "rename,renameat,renameat2",
     {SYS_rename, SYS_renameat, SYS_renameat2},
     false},
};

/// Holds every thread of a process at each call of the moment's system calls, through strace, so
/// that a test can kill the process there. The tracer is killed when this goes: only then can the
/// killed process be reaped.
class TSyscallHold
{
public:
    /// Held for Delay at each call (by default far longer than any wait of the test: only the
    /// kill ends the call); with OnlyFile, only the calls on that file are held.
    TSyscallHold(pid_t Pid, const TStopMoment& Moment, const std::string& Delay = "3600s",
                 const std::optional<fs::path>& OnlyFile = std::nullopt)
        : FPid(Pid), FMoment(Moment)
    {
        const auto Strace = FindTool("strace");
        if (!Strace)
            return;
        const std::string Calls = Moment.Calls;
        std::vector<std::string> Words = {
            *Strace, "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(Pid)};
        if (OnlyFile)
            Words.insert(Words.end(), {"-P", fs::canonical(*OnlyFile).string()});
        Words.insert(Words.end(),
                     {"-e", "trace=" + Calls, "-e", "inject=" + Calls + ":delay_enter=" + Delay});
        FTracer = std::make_unique<TProcess>(TCommand{.Words = std::move(Words)});
        FAttached = WaitUntil([&] { return EveryThreadTraced() || !FTracer->IsRunning(); }) &&
                    FTracer->IsRunning();
    }
    TSyscallHold(const TSyscallHold&) = delete;
    TSyscallHold& operator=(const TSyscallHold&) = delete;

    bool Attached() const { return FAttached; }

    /// Whether a thread of the process is held in one of the calls now.
    bool Holding() const
    {
        const std::string Process = "/proc/" + std::to_string(FPid);
        std::error_code Error;
        for (const auto& Task : fs::directory_iterator(Process + "/task", Error))
        {
            // "<number> <first argument> ..." in a call, "running" or "-1 ..." outside one.
            std::istringstream Call(ReadWholeFile(Task.path() / "syscall"));
            long Number = -1;
            std::string First;
            if (!(Call >> Number >> First) ||
                std::find(FMoment.Numbers.begin(), FMoment.Numbers.end(), Number) ==
                    FMoment.Numbers.end())
                continue;
            if (!FMoment.OnTheRecording)
                return true;
            const fs::path File = fs::read_symlink(
                Process + "/fd/" + std::to_string(std::stol(First, nullptr, 16)), Error);
            const std::string Name = File.filename().string();
            if (Name.starts_with("tmp.avi.") && Name.ends_with(".tmp"))
                return true;
        }
        return false;
    }

private:
    /// Whether every thread of the process names a tracer.
    bool EveryThreadTraced() const
    {
        std::error_code Error;
        for (const auto& Task :
             fs::directory_iterator("/proc/" + std::to_string(FPid) + "/task", Error))
            if (ReadWholeFile(Task.path() / "status").find("TracerPid:\t0\n") != std::string::npos)
                return false;
        return !Error;
    }

    pid_t FPid;
    const TStopMoment& FMoment;
    std::unique_ptr<TProcess> FTracer;
    bool FAttached = false;
};

class KillDuringStopTest : public RecordingProgramTest,
                           public testing::WithParamInterface<TStopMoment>
{
};

INSTANTIATE_TEST_SUITE_P(Moments, KillDuringStopTest, testing::ValuesIn(StopMoments),
                         [](const testing::TestParamInfo<TStopMoment>& Info) {
                             return std::string(Info.param.Name);
                         });
} // namespace

TEST_P(KillDuringStopTest, RecordingKilledDuringTheStopIsRecoveredAtTheNextStart)
{
    TProcess& Program = StartOnDisplay();
    ASSERT_FALSE(Window.empty()) << Program.Output();
    ClickRecord();
    ASSERT_TRUE(WaitForFramesOnDisk(5)) << Program.Output();
    uint64_t Flushed = 0;
    {
        const TSyscallHold Hold(Program.Pid(), GetParam());
        if (!Hold.Attached())
            GTEST_SKIP() << "cannot trace the program (strace)";
        Flushed = FramesOnDisk();
        ClickRecord();
        // However long the stop takes to come there: a trace slows every call the program makes.
        WaitUntil([&] { return Hold.Holding() || !Program.IsRunning(); });
        Program.Signal(SIGKILL);
    }
    EXPECT_EQ(Program.WaitForEnd(), "signal " + std::to_string(SIGKILL));
    ASSERT_FALSE(fs::exists(FolderOfCopy() / "tmp.avi")) << "the stop was not held";
    ASSERT_TRUE(RecordingTempFile());

    TProcess& Next = Start({});
    const auto Recovered = RecoveredFiles();
    ASSERT_EQ(Recovered.size(), 1u) << testing::PrintToString(FilesBesideCopy());
    EXPECT_EQ(Next.Kill(SIGTERM), "exit 0");
    ExpectPlayable(FolderOfCopy() / Recovered[0], Flushed);
}

TEST_F(ProgramTest, TerminationSignalEndsTheProgramEvenWhenClosingHangs)
{
    // A close that does not finish (here the settings save, held in its rename as a file system
    // that does not answer would hold it, and slowed down by the trace) is given up at the
    // deadline: a logout waits for no one.
    TProcess& Program = Start({});
    ASSERT_TRUE(WaitForWindow(Program)) << Program.Output();
    {
        const TSyscallHold Hold(Program.Pid(), StopMoments[2]);
        if (!Hold.Attached())
            GTEST_SKIP() << "cannot trace the program (strace)";
        Program.Signal(SIGTERM);
        // A traced thread leaves a call, and so lets the exit finish, only once the tracer lets
        // it go; the program has given up the close by then.
        EXPECT_TRUE(Program.WaitForText(TStream::Err, "closing took too long; ended without it: "
                                                      "settings not written"))
            << Program.Output();
    }
    EXPECT_EQ(Program.WaitForEnd(), "exit " + std::to_string(128 + SIGTERM));
    EXPECT_THAT(ReadWholeFile(DebugFile()), HasSubstr("settings not written"));
}

TEST_F(RecordingProgramTest, SignalEndsTheProgramWithoutAskingWhenTheRecordingCannotBeSaved)
{
    TProcess& First = StartOnDisplay();
    ASSERT_FALSE(Window.empty()) << First.Output();
    ClickRecord();
    ASSERT_TRUE(WaitForFramesOnDisk(5)) << First.Output();
    // "tmp.avi" cannot be replaced now: the save fails, and nobody is there to answer a question.
    fs::create_directory(FolderOfCopy() / "tmp.avi");
    ::kill(First.Pid(), SIGTERM);
    EXPECT_EQ(First.WaitForEnd(), "exit 0") << "waited for an answer?\n" << First.Output();
    ASSERT_TRUE(RecordingTempFile()) << "the recording stays for the next start";
    const uint64_t Kept = FramesOnDisk();
    // Said where a user who started the program from a terminal, or reads the log, finds it.
    const std::string Log = ReadWholeFile(DebugFile());
    for (const std::string& Said : {First.Err(), Log})
    {
        EXPECT_THAT(Said, HasSubstr("tmp.avi\": it is a folder")) << First.Output() << "\n" << Log;
        EXPECT_THAT(Said, HasSubstr(RecordingTempFile()->filename().string()));
    }

    fs::remove(FolderOfCopy() / "tmp.avi");
    TProcess& Second = Start({});
    const auto Recovered = RecoveredFiles();
    ASSERT_EQ(Recovered.size(), 1u) << testing::PrintToString(FilesBesideCopy());
    EXPECT_EQ(Second.Kill(SIGTERM), "exit 0");
    ExpectPlayable(FolderOfCopy() / Recovered[0], Kept);
}

TEST_F(RecordingProgramTest, SignalWithASlowDiskWritesTheSettingsAndLeavesTheRecording)
{
    // Every write of frames is held a second, as a disk that cannot keep up holds it: the
    // recording cannot be finished before the deadline, and must not take the settings with it.
    const fs::path Settings = FolderOfCopy() / "marblecloud.INI";
    std::error_code Ignored;
    fs::remove(Settings, Ignored);
    TProcess& Program = StartOnDisplay();
    ASSERT_FALSE(Window.empty()) << Program.Output();
    ClickRecord();
    ASSERT_TRUE(WaitForFramesOnDisk(5)) << Program.Output();
    const TStopMoment FrameWrites = {"FrameWrites", "writev", {SYS_writev}, true};
    {
        const TSyscallHold Slow(Program.Pid(), FrameWrites, "1s", RecordingTempFile());
        if (!Slow.Attached())
            GTEST_SKIP() << "cannot trace the program (strace)";
        // Frames wait for the writer from now on.
        WaitUntil([&] { return Slow.Holding() || !Program.IsRunning(); });
        Program.Signal(SIGTERM);
        EXPECT_EQ(Program.WaitForEnd(), "exit " + std::to_string(128 + SIGTERM))
            << Program.Output();
    }
    EXPECT_THAT(ReadWholeFile(Settings), HasSubstr("BallCount=63\r\n")) << Program.Output();
    const std::string Log = ReadWholeFile(DebugFile());
    for (const std::string& Said : {Program.Err(), Log})
        EXPECT_THAT(Said, HasSubstr("recording left for recovery")) << Program.Output() << Log;
    ASSERT_TRUE(RecordingTempFile()) << "the recording stays for the next start";
    const uint64_t Kept = FramesOnDisk();

    TProcess& Next = Start({});
    const auto Recovered = RecoveredFiles();
    ASSERT_EQ(Recovered.size(), 1u) << testing::PrintToString(FilesBesideCopy());
    EXPECT_EQ(Next.Kill(SIGTERM), "exit 0");
    ExpectPlayable(FolderOfCopy() / Recovered[0], Kept);
}

TEST_F(RecordingProgramTest,
       ASignalDuringAnExportLeavesNoneOfItsFilesAndAKillsFileGoesAtTheNextStart)
{
    const auto ExportTempFile = [&]() -> std::optional<std::string> {
        for (const std::string& Name : FilesBesideCopy())
            if (Name.starts_with("out.webm.") && Name.ends_with(".tmp"))
                return Name;
        return std::nullopt;
    };
    // Records a while, then exports into "out.webm" as the user does: Ctrl+E and the file dialog.
    const auto StartExport = [&](TProcess& Program) {
        ClickRecord();
        ASSERT_TRUE(WaitForFramesOnDisk(100)) << Program.Output();
        ClickRecord();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(FolderOfCopy() / "tmp.avi"); }));
        Xdotool({"key", "--window", Window, "ctrl+e"});
        std::string Dialog;
        ASSERT_TRUE(WaitUntil([&] {
            Dialog = Xdotool({"search", "--onlyvisible", "--name", "^Export the last recording"});
            return !Dialog.empty();
        })) << Program.Output();
        Dialog = Dialog.substr(0, Dialog.find('\n'));
        Xdotool({"windowactivate", "--sync", Dialog});
        Xdotool({"key", "ctrl+a"});
        Xdotool({"type", (FolderOfCopy() / "out.webm").string()});
        Xdotool({"key", "Return"});
        ASSERT_TRUE(WaitUntil([&] { return ExportTempFile().has_value(); })) << Program.Output();
    };

    TProcess& First = StartOnDisplay();
    ASSERT_FALSE(Window.empty()) << First.Output();
    ASSERT_NO_FATAL_FAILURE(StartExport(First));
    const auto Sent = std::chrono::steady_clock::now();
    First.Signal(SIGTERM);
    EXPECT_EQ(First.WaitForEnd(5s), "exit 0") << First.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - Sent, 2s);
    EXPECT_EQ(ExportTempFile(), std::nullopt) << "the unfinished export stays";
    EXPECT_FALSE(fs::exists(FolderOfCopy() / "out.webm"));

    // Killed, the program cannot clean up; the next start does, and leaves a file of the same
    // form that a running export still holds alone.
    TProcess& Second = StartOnDisplay();
    ASSERT_FALSE(Window.empty()) << Second.Output();
    ASSERT_NO_FATAL_FAILURE(StartExport(Second));
    EXPECT_EQ(Second.Kill(SIGKILL), "signal " + std::to_string(SIGKILL));
    const auto Left = ExportTempFile();
    ASSERT_TRUE(Left);
    TProcess& Third = Start({});
    ASSERT_TRUE(WaitForWindow(Third)) << Third.Output();
    EXPECT_TRUE(WaitUntil([&] { return !ExportTempFile(); })) << *Left << " stays";
    EXPECT_TRUE(WaitUntil([&] {
        return ReadWholeFile(DebugFile()).find(*Left) != std::string::npos;
    })) << "the debug log notes it:\n"
        << ReadWholeFile(DebugFile());
    EXPECT_EQ(Third.Kill(SIGTERM), "exit 0");
}

TEST_F(ProgramTest, DamagedTemporaryFilesCostNothingButThemselves)
{
    // A recording torn in a frame, one cut in its header, garbage, and a settings file half
    // written: the program starts, keeps what can be kept and removes the rest.
    std::string Torn;
    {
        TAviFile File((FolderOfCopy() / "tmp.avi").string());
        File.CreateStream(VideoStreamInfo(640, 480, 640 * 480, 18, 1));
        File.SetFormat(DibInfoBlock({640, 480, 1, 8}, *TestPalette()));
        for (int Frame = 0; Frame < 4; ++Frame)
            File.Write(DibBits(*MakeFrame(640, 480, Frame, TestPalette())), AviIfKeyFrame);
        File.Flush();
        Torn = File.TempName();
        File.Keep();
    }
    fs::resize_file(Torn, fs::file_size(Torn) - 1000);
    const std::string Header = ReadWholeFile(Torn).substr(0, 300);
    WriteFile(FolderOfCopy() / "tmp.avi.111-1.tmp", Header);
    std::string Garbage(70000, '\0');
    for (size_t Byte = 0; Byte < Garbage.size(); ++Byte)
        Garbage[Byte] = static_cast<char>(Byte * 7919 % 251);
    WriteFile(FolderOfCopy() / "tmp.avi.222-2.tmp", Garbage);
    WriteFile(FolderOfCopy() / "marblecloud.INI.333-3.tmp", "[Settings]\r\nBallCo");

    TProcess& Program = Start({});
    ASSERT_TRUE(WaitForWindow(Program)) << Program.Output();
    std::vector<std::string> Recovered;
    ASSERT_TRUE(WaitUntil([&] {
        const auto Names = FilesBesideCopy();
        Recovered.clear();
        std::copy_if(Names.begin(), Names.end(), std::back_inserter(Recovered),
                     [](const std::string& Name) { return Name.starts_with("tmp-recovered-"); });
        return std::none_of(Names.begin(), Names.end(),
                            [](const std::string& Name) { return Name.ends_with(".tmp"); });
    })) << testing::PrintToString(FilesBesideCopy());
    EXPECT_TRUE(KeepsRunning(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    ASSERT_EQ(Recovered.size(), 1u);
    TAviLayout Layout;
    ASSERT_NO_FATAL_FAILURE(CheckAviFile((FolderOfCopy() / Recovered[0]).string(), Layout));
    EXPECT_EQ(Layout.Samples.size(), 3u);
    EXPECT_EQ(Program.Kill(SIGTERM), "exit 0");
}

TEST_F(ProgramTest, ARecordingOfTinyFramesCostsNeitherTimeNorMemoryAtStart)
{
    // A hostile temporary recording: its header declares 1 × 1 frames, and 240 MB of their
    // 12-byte chunks follow. Taken for 20 million frames, it froze the window for seconds and
    // took gigabytes; it is no recording of this program's and goes at once.
    std::string Temp;
    {
        TAviFile File((FolderOfCopy() / "tmp.avi").string());
        File.CreateStream(VideoStreamInfo(1, 1, 4, 18, 1));
        File.SetFormat(DibInfoBlock({1, 1, 1, 8}, *TestPalette()));
        File.Write(std::vector<uint8_t>(4, 0), AviIfKeyFrame);
        File.Flush();
        Temp = File.TempName();
        File.Keep();
    }
    {
        std::string Chunks;
        for (int Chunk = 0; Chunk < (1 << 16); ++Chunk)
            Chunks += std::string("00db\4\0\0\0\1\2\3\4", 12);
        std::ofstream Out(Temp, std::ios::binary | std::ios::app);
        for (int Block = 0; Block < 320; ++Block)
            Out << Chunks;
        ASSERT_TRUE(Out.flush());
    }
    ASSERT_GT(fs::file_size(Temp), 240u << 20);

    const auto Started = std::chrono::steady_clock::now();
    TProcess& Program = Start({});
    ASSERT_TRUE(WaitForWindow(Program)) << Program.Output();
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(Temp); })) << "the file is not dealt with";
    EXPECT_TRUE(KeepsRunning(Program)) << Program.WaitForEnd(0ms) << "\n" << Program.Output();
    // Unbounded, it took seconds; the limit leaves a loaded machine room over the second that
    // an idle one needs.
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 3s);

    // The peak of the resident memory, all the run long.
    const std::string Status = ReadWholeFile("/proc/" + std::to_string(Program.Pid()) + "/status");
    const size_t At = Status.find("\nVmHWM:");
    ASSERT_NE(At, std::string::npos);
    const long long PeakKilobytes = std::atoll(Status.c_str() + At + 7);
    EXPECT_LT(PeakKilobytes, 100 * 1024);
    EXPECT_THAT(ReadWholeFile(DebugFile()), HasSubstr("held nothing to recover"));
    EXPECT_EQ(Program.Kill(SIGTERM), "exit 0");
}

namespace
{
/// A virtual X display of the test's own, with the openbox window manager running on it.
class WindowManagerTest : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (!FindTool("Xvfb") || !FindTool("openbox") || !FindTool("xprop"))
            GTEST_SKIP() << "needs Xvfb, openbox and xprop (scripts/setup.sh installs them)";
        Display = std::make_unique<TXTestDisplay>();
        FDisplay = Display->Name();
        // A configuration folder of its own, so that the user's never counts.
        FManager = std::make_unique<TProcess>(
            TCommand{.Words = {"openbox", "--sm-disable"},
                     .Variables = {"DISPLAY=" + FDisplay, "HOME=" + Root().string(),
                                   "XDG_CONFIG_HOME=" + (Root() / "config").string()},
                     .CleanEnvironment = true});
        TProcess& Manager = *FManager;
        ASSERT_TRUE(WaitUntil([&] {
            return XProp({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != npos;
        })) << Manager.Output();
    }

    /// What xprop prints, asked with Arguments about our display.
    std::string XProp(const std::vector<std::string>& Arguments) const
    {
        const TRunResult Result = Display->RunClient("xprop", Arguments);
        return Result.Out + Result.Err;
    }

    /// The id ("0x...") of the window the window manager manages with Title; empty when none.
    std::string ManagedWindow(const std::string& Title) const
    {
        const std::string List = XProp({"-root", "_NET_CLIENT_LIST"});
        const std::regex Id("0x[0-9a-f]+");
        for (auto It = std::sregex_iterator(List.begin(), List.end(), Id);
             It != std::sregex_iterator(); ++It)
            if (XProp({"-id", It->str(), "WM_NAME"}).find('"' + Title + '"') != npos)
                return It->str();
        return "";
    }

    static constexpr size_t npos = std::string::npos;
    std::unique_ptr<TXTestDisplay> Display;
    std::string FDisplay;
    std::unique_ptr<TProcess> FManager;
};
} // namespace

TEST_F(WindowManagerTest, TheCaptionHasACloseButtonOnlyAndTheSizeIsFixed)
{
    TProcess& Program = Start({}, false, {"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb"});
    std::string Window;
    // Allowed actions are the window manager's word on the caption's buttons, once it manages us.
    ASSERT_TRUE(WaitUntil([&] {
        Window = ManagedWindow("FormBalls");
        return !Window.empty() &&
               XProp({"-id", Window, "_NET_WM_ALLOWED_ACTIONS"}).find("CLOSE") != npos;
    })) << Program.WaitForEnd(0ms)
        << "\n"
        << Program.Output();

    const std::string Actions = XProp({"-id", Window, "_NET_WM_ALLOWED_ACTIONS"});
    EXPECT_THAT(Actions, HasSubstr("_NET_WM_ACTION_CLOSE"));
    EXPECT_THAT(Actions, HasSubstr("_NET_WM_ACTION_MOVE"));
    for (const char* Refused :
         {"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE", "FULLSCREEN"})
        EXPECT_THAT(Actions, Not(HasSubstr(std::string("_NET_WM_ACTION_") + Refused)));
    // What it takes them away for: the toolbar type and a size that cannot change.
    EXPECT_THAT(XProp({"-id", Window, "_NET_WM_WINDOW_TYPE"}),
                HasSubstr("= _NET_WM_WINDOW_TYPE_TOOLBAR"));
    const std::string Hints = XProp({"-id", Window, "WM_NORMAL_HINTS"});
    EXPECT_THAT(Hints, HasSubstr("minimum size: 812 by 517"));
    EXPECT_THAT(Hints, HasSubstr("maximum size: 812 by 517"));

    // It has a caption (a frame taller at the top than elsewhere) and the focus, as a window the
    // user just opened.
    std::smatch Extents;
    const std::string Frame = XProp({"-id", Window, "_NET_FRAME_EXTENTS"});
    ASSERT_TRUE(std::regex_search(Frame, Extents, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))")))
        << Frame;
    EXPECT_GT(std::stoi(Extents[3]), std::stoi(Extents[4])) << Frame;
    EXPECT_THAT(XProp({"-root", "_NET_ACTIVE_WINDOW"}), HasSubstr("window id # " + Window));
    EXPECT_TRUE(Program.IsRunning()) << Program.Output();
}

TEST_F(WindowManagerTest, TheWindowASecondStartHandsASetupToComesToTheFront)
{
    const std::vector<std::string> OnTheDisplay = {"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb"};
    TProcess& Program = Start({}, false, OnTheDisplay);
    std::string Window;
    ASSERT_TRUE(WaitUntil([&] {
        Window = ManagedWindow("FormBalls");
        return !Window.empty();
    })) << Program.WaitForEnd(0ms)
        << "\n"
        << Program.Output();
    // Another program's window over it, which the user has clicked last: it has the focus.
    if (!FindTool("xmessage"))
        GTEST_SKIP() << "needs xmessage (x11-utils)";
    TProcess Message(TCommand{
        .Words = {"xmessage", "-title", "Other", "-geometry", "1024x768+0+0", "another program"},
        .Variables = {"DISPLAY=" + FDisplay}});
    std::string Other;
    ASSERT_TRUE(WaitUntil([&] {
        Other = ManagedWindow("Other");
        return !Other.empty();
    })) << Message.Output();
    Display->RunClient("xdotool", {"mousemove", "--window", Other, "500", "300", "click", "1"});
    ASSERT_TRUE(WaitUntil([&] {
        return XProp({"-root", "_NET_ACTIVE_WINDOW"}).find("window id # " + Other) != npos;
    })) << XProp({"-root", "_NET_ACTIVE_WINDOW"});

    const fs::path Setup = Root() / "double-clicked.marble";
    WriteFile(Setup, "marblecloud setup 1\nBallCount=50\nSeed=7\n");
    TProcess& Later = Start({Setup.string()}, false, OnTheDisplay);
    EXPECT_EQ(Later.WaitForEnd(), "exit 0") << Later.Output();
    EXPECT_THAT(Later.Err(), HasSubstr("was handed to the running window"));
    // The window manager makes it the active window, on top of the other.
    EXPECT_TRUE(WaitUntil([&] {
        return XProp({"-root", "_NET_ACTIVE_WINDOW"}).find("window id # " + Window) != npos;
    })) << XProp({"-root", "_NET_ACTIVE_WINDOW"});
    const std::string Stacking = XProp({"-root", "_NET_CLIENT_LIST_STACKING"});
    EXPECT_EQ(Stacking.substr(Stacking.rfind(' ') + 1), Window + "\n") << Stacking;
    EXPECT_TRUE(Program.IsRunning()) << Program.Output();
}

TEST_F(WindowManagerTest, F11sViewComesAboveTheWindowAndEscapeReturnsToIt)
{
    // Balls enough to reach every edge of the screen.
    std::ofstream(FolderOfCopy() / "marblecloud.INI") << "[Settings]\r\nBallCount=600\r\n";
    TProcess& Program = Start({}, false, {"DISPLAY=" + FDisplay, "QT_QPA_PLATFORM=xcb"});
    std::string Window;
    ASSERT_TRUE(WaitUntil([&] {
        Window = ManagedWindow("FormBalls");
        return !Window.empty() &&
               XProp({"-root", "_NET_ACTIVE_WINDOW"}).find("window id # " + Window) != npos;
    })) << Program.Output();
    const auto Screen = [&] {
        return TPicture{Display->Image(Display->Root(), 1024, 768), 1024, 768};
    };

    // The window has the keyboard, as one just opened: F11 goes to it.
    Display->RunClient("xdotool", {"key", "F11"});
    std::string View;
    ASSERT_TRUE(WaitUntil([&] {
        View = ManagedWindow("Marblecloud");
        return !View.empty();
    })) << Program.Output();
    // The arena alone on the whole screen: no caption, no panel, no part of the window.
    std::string Problem;
    WaitUntil([&] {
        Problem = AnimationProblem(Screen());
        return Problem.empty();
    });
    if (!Problem.empty())
        Screen().Save(fs::absolute("OpenboxF11.png").string());
    EXPECT_THAT(Problem, IsEmpty()) << "screen saved as OpenboxF11.png";
    // The window manager's word: the view is the topmost window.
    const std::string Stacking = XProp({"-root", "_NET_CLIENT_LIST_STACKING"});
    EXPECT_TRUE(Stacking.ends_with(", " + View + "\n")) << Stacking << " with the view " << View;
    EXPECT_TRUE(WaitUntil([&] {
        return XProp({"-root", "_NET_ACTIVE_WINDOW"}).find("window id # " + View) != npos;
    })) << "the view has the keyboard";

    // Escape ends the view: the window again, with the keyboard.
    Display->RunClient("xdotool", {"key", "Escape"});
    EXPECT_TRUE(WaitUntil([&] {
        return ManagedWindow("Marblecloud").empty() &&
               XProp({"-root", "_NET_ACTIVE_WINDOW"}).find("window id # " + Window) != npos;
    })) << Program.Output();
    EXPECT_TRUE(Program.IsRunning()) << Program.Output();
}
