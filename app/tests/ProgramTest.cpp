// The built program run as a process: a copy of it in a fresh folder, on Qt's offscreen platform,
// with a runtime and a temporary folder of its own so its single-instance lock never meets that of
// a test running in parallel, nor that of a copy the user runs (unless that one found no better
// place for its lock than /tmp, where every copy looks).

#include "platform/tests/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;

/// Long enough for a loaded machine to start the program; a healthy run never comes near it.
constexpr auto StartTimeout = 10s;

/// How long a copy that opened its window must go on running to count as "running until stopped".
constexpr auto RunningFor = 1s;

std::string ReadFile(const fs::path& File)
{
    std::ifstream Stream(File, std::ios::binary);
    std::ostringstream Text;
    Text << Stream.rdbuf();
    return Text.str();
}

void WriteFile(const fs::path& File, const std::string& Text)
{
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
}

/// Polls Condition until it holds (true) or the time is up (false).
template <typename TCondition>
bool WaitUntil(TCondition&& Condition, std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;)
    {
        if (Condition())
            return true;
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

/// The only line a start writes to the log: the time since start-up, well under ten seconds.
constexpr const char* StartLogPattern = R"(00:00:00:0\d\.\d{3} - Program start\r\n)";

MATCHER(IsTheStartLineAlone, "is one line, the start line")
{
    return std::regex_match(arg, std::regex(StartLogPattern));
}

/// A started copy of the program. Whatever a test does, the process is killed and reaped when this
/// goes, so no test leaves one behind.
class TProcess
{
public:
    TProcess(pid_t Pid, fs::path OutputFile) : FPid(Pid), FOutputFile(std::move(OutputFile)) {}
    ~TProcess()
    {
        if (!FReaped)
            Kill(SIGKILL);
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    pid_t Pid() const { return FPid; }

    bool IsRunning()
    {
        if (FReaped)
            return false;
        int Status = 0;
        if (::waitpid(FPid, &Status, WNOHANG) == FPid)
            Reaped(Status);
        return !FReaped;
    }

    /// How the process ended: "exit <code>" or "signal <number>"; "running" when it has not
    /// ended within Timeout.
    std::string WaitForEnd(std::chrono::milliseconds Timeout = StartTimeout)
    {
        if (WaitUntil([this] { return !IsRunning(); }, Timeout))
            return FEnd;
        return "running";
    }

    /// Sends Signal and reaps the process.
    std::string Kill(int Signal)
    {
        if (FReaped)
            return FEnd;
        ::kill(FPid, Signal);
        int Status = 0;
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR)
        {
        }
        Reaped(Status);
        return FEnd;
    }

    /// What the process wrote to stdout and stderr.
    std::string Output() const { return ReadFile(FOutputFile); }

private:
    void Reaped(int Status)
    {
        FReaped = true;
        FEnd = WIFEXITED(Status) ? "exit " + std::to_string(WEXITSTATUS(Status))
                                 : "signal " + std::to_string(WTERMSIG(Status));
    }

    pid_t FPid;
    fs::path FOutputFile;
    bool FReaped = false;
    std::string FEnd;
};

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

    /// Starts the copy with Arguments. With Offscreen false it gets no display of any kind, or the
    /// X display Display when one is given.
    TProcess& Start(const std::vector<std::string>& Arguments, bool Offscreen = true,
                    const std::string& Display = "")
    {
        std::vector<std::string> Environment = {"XDG_RUNTIME_DIR=" + RuntimeFolder().string(),
                                                "TMPDIR=" + TempFolder().string()};
        if (Offscreen)
            Environment.push_back("QT_QPA_PLATFORM=offscreen");
        else if (!Display.empty())
            Environment.insert(Environment.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + Display});
        // Only what finding the libraries and fonts needs, and a sanitizer's options; never the
        // user's display.
        for (const char* Name : {"PATH", "HOME", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
                                 "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* Value = std::getenv(Name))
                Environment.push_back(std::string(Name) + "=" + Value);

        std::vector<std::string> Words = {Executable().string()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        return Spawn(Words, Environment);
    }

    /// Starts the program Words[0], found on the PATH unless it names a file, with Words and
    /// Environment; its output goes to a file of its own. A File3 given is opened for writing as
    /// its descriptor 3.
    TProcess& Spawn(std::vector<std::string> Words, std::vector<std::string> Environment,
                    const fs::path& File3 = {})
    {
        const fs::path OutputFile = Root() / ("output-" + std::to_string(FProcesses.size()));
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 1, OutputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&Actions, 1, 2);
        if (!File3.empty())
            posix_spawn_file_actions_addopen(&Actions, 3, File3.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t Pid = -1;
        const int Error = ::posix_spawnp(&Pid, Words[0].c_str(), &Actions, nullptr,
                                         Pointers(Words).data(), Pointers(Environment).data());
        posix_spawn_file_actions_destroy(&Actions);
        if (Error != 0)
            throw std::runtime_error("posix_spawn: " + std::string(std::strerror(Error)));
        return *FProcesses.emplace_back(std::make_unique<TProcess>(Pid, OutputFile));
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

    /// True when Process is still running after a while: the event loop goes on.
    bool KeepsRunning(TProcess& Process)
    {
        return !WaitUntil([&] { return !Process.IsRunning(); }, RunningFor);
    }

    /// Whether the system lists an exclusive flock of the process on our lock file in Folder.
    bool HoldsInstanceLock(pid_t Pid, const fs::path& Folder) const
    {
        struct stat Info;
        if (::stat(LockFile(Folder).c_str(), &Info) != 0)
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
    bool HoldsInstanceLock(pid_t Pid) const { return HoldsInstanceLock(Pid, RuntimeFolder()); }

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

    static std::vector<char*> Pointers(std::vector<std::string>& Strings)
    {
        std::vector<char*> Result;
        for (std::string& Text : Strings)
            Result.push_back(Text.data());
        Result.push_back(nullptr);
        return Result;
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
        ASSERT_TRUE(ReadOnly.Active()) << "cannot make a folder read-only here";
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
    EXPECT_THAT(ReadFile(DebugFile()), IsTheStartLineAlone());
    EXPECT_EQ(ReadFile(Kept), "not the log\n");
}

TEST_F(ProgramTest, ReadOnlyFolderEndsWithAMessage)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    fs::permissions(FolderOfCopy(), fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    TProcess& Program = Start({});
    EXPECT_THAT(Program.WaitForEnd(), MatchesRegex("exit [1-9][0-9]*"));
    EXPECT_THAT(Program.Output(), HasSubstr(DebugFile().string() + ": Permission denied"));
    EXPECT_FALSE(fs::exists(LockFile()));
}

TEST_F(ProgramTest, WithoutDisplayOnlyTheWindowIsRefused)
{
    TProcess& Window = Start({}, false);
    EXPECT_THAT(Window.WaitForEnd(), MatchesRegex("exit [1-9][0-9]*"));
    EXPECT_THAT(Window.Output(), HasSubstr("no display found"));
    EXPECT_THAT(ReadFile(DebugFile()), IsTheStartLineAlone());

    // A preview shows nothing, so it needs no display either.
    TProcess& Preview = Start({"/p"}, false);
    EXPECT_EQ(Preview.WaitForEnd(), "exit 0");
    EXPECT_THAT(Preview.Output(), IsEmpty());
}
} // namespace

TEST_F(ProgramTest, TerminationSignalClosesTheWindowAndSavesTheSettings)
{
    for (int Signal : {SIGTERM, SIGINT})
    {
        std::error_code Ignored;
        fs::remove(FolderOfCopy() / "marblecloud.INI", Ignored);
        TProcess& Program = Start({});
        ASSERT_TRUE(WaitForWindow(Program)) << Program.Output();
        EXPECT_EQ(Program.Kill(Signal), "exit 0") << Signal;
        EXPECT_THAT(ReadFile(FolderOfCopy() / "marblecloud.INI"),
                    testing::HasSubstr("BallCount=63\r\n"))
            << Signal;
    }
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
        for (const char* Tool : {"Xvfb", "openbox", "xprop"})
            if (std::system(("command -v " + std::string(Tool) + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << Tool << " is not installed (scripts/setup.sh installs it)";
        // The server picks a free display and writes its number once it takes connections.
        const fs::path DisplayFile = Root() / "display";
        TProcess& Server =
            Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                  {}, DisplayFile);
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(DisplayFile).ends_with('\n'); }, StartTimeout))
            << Server.Output();
        FDisplay = ":" + ReadFile(DisplayFile).substr(0, ReadFile(DisplayFile).size() - 1);
        // A configuration folder of its own, so that the user's never counts.
        TProcess& Manager =
            Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + FDisplay, "HOME=" + Root().string(),
                                                "XDG_CONFIG_HOME=" + (Root() / "config").string()});
        ASSERT_TRUE(WaitUntil(
            [&] { return XProp("-root _NET_SUPPORTING_WM_CHECK").find("window id") != npos; },
            StartTimeout))
            << Manager.Output();
    }

    /// What xprop prints, asked with Arguments about our display.
    std::string XProp(const std::string& Arguments) const
    {
        std::string Text;
        if (FILE* Pipe =
                ::popen(("xprop -display " + FDisplay + " " + Arguments + " 2>&1").c_str(), "r"))
        {
            char Buffer[4096];
            for (size_t Count; (Count = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
                Text.append(Buffer, Count);
            ::pclose(Pipe);
        }
        return Text;
    }

    /// The id ("0x...") of the window the window manager manages with Title; empty when none.
    std::string ManagedWindow(const std::string& Title) const
    {
        const std::string List = XProp("-root _NET_CLIENT_LIST");
        const std::regex Id("0x[0-9a-f]+");
        for (auto It = std::sregex_iterator(List.begin(), List.end(), Id);
             It != std::sregex_iterator(); ++It)
            if (XProp("-id " + It->str() + " WM_NAME").find('"' + Title + '"') != npos)
                return It->str();
        return "";
    }

    static constexpr size_t npos = std::string::npos;
    std::string FDisplay;
};
} // namespace

TEST_F(WindowManagerTest, TheCaptionHasACloseButtonOnlyAndTheSizeIsFixed)
{
    TProcess& Program = Start({}, false, FDisplay);
    std::string Window;
    // Allowed actions are the window manager's word on the caption's buttons, once it manages us.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Window = ManagedWindow("FormBalls");
            return !Window.empty() &&
                   XProp("-id " + Window + " _NET_WM_ALLOWED_ACTIONS").find("CLOSE") != npos;
        },
        StartTimeout))
        << Program.WaitForEnd(0ms) << "\n"
        << Program.Output();

    const std::string Actions = XProp("-id " + Window + " _NET_WM_ALLOWED_ACTIONS");
    EXPECT_THAT(Actions, HasSubstr("_NET_WM_ACTION_CLOSE"));
    EXPECT_THAT(Actions, HasSubstr("_NET_WM_ACTION_MOVE"));
    for (const char* Refused :
         {"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE", "FULLSCREEN"})
        EXPECT_THAT(Actions, Not(HasSubstr(std::string("_NET_WM_ACTION_") + Refused)));
    // What it takes them away for: the toolbar type and a size that cannot change.
    EXPECT_THAT(XProp("-id " + Window + " _NET_WM_WINDOW_TYPE"),
                HasSubstr("= _NET_WM_WINDOW_TYPE_TOOLBAR"));
    const std::string Hints = XProp("-id " + Window + " WM_NORMAL_HINTS");
    EXPECT_THAT(Hints, HasSubstr("minimum size: 812 by 517"));
    EXPECT_THAT(Hints, HasSubstr("maximum size: 812 by 517"));

    // It has a caption (a frame taller at the top than elsewhere) and the focus, as a window the
    // user just opened.
    std::smatch Extents;
    const std::string Frame = XProp("-id " + Window + " _NET_FRAME_EXTENTS");
    ASSERT_TRUE(std::regex_search(Frame, Extents, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))")))
        << Frame;
    EXPECT_GT(std::stoi(Extents[3]), std::stoi(Extents[4])) << Frame;
    EXPECT_THAT(XProp("-root _NET_ACTIVE_WINDOW"), HasSubstr("window id # " + Window));
    EXPECT_TRUE(Program.IsRunning()) << Program.Output();
}
