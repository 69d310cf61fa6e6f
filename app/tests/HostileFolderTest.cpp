// The built program in a folder where another user has been first: at every name it reads or
// writes there (settings, the settings' and the recording's temporary names, the debug log, the
// recording, the instance lock) stands something of theirs. Run as root and as an unprivileged
// user (marbletest, made by scripts/setup.sh), in a shared folder (mode 1777) and in the user's
// own. The program starts on a virtual display, records, stops and is closed by SIGTERM; nothing
// outside its own files may change, nothing may hang, no file it writes may carry a set-id or
// execute bit, and what it refused it must say.

#include "testing/Process.h"
#include "testing/XTestDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr uid_t Stranger = 65534; // nobody: the other user who planted things
constexpr gid_t StrangerGroup = 65534;
constexpr const char* UnprivilegedUser = "marbletest";

enum class TPlant
{
    SymbolicLink, // of the other user, to a file of the user who runs the program
    HardLink,     // to a file of the user who runs the program, outside the folder
    Fifo,
    SetIdFile, // a set-id program of the other user
    File,      // a file of the other user that anyone may write
    Folder,
};

struct TCase
{
    bool Unprivileged;
    bool Shared;
    TPlant Plant;
};

std::string PlantName(TPlant Plant)
{
    switch (Plant)
    {
    case TPlant::SymbolicLink:
        return "SymbolicLink";
    case TPlant::HardLink:
        return "HardLink";
    case TPlant::Fifo:
        return "Fifo";
    case TPlant::SetIdFile:
        return "SetIdFile";
    case TPlant::File:
        return "FileOfAnotherUser";
    case TPlant::Folder:
        return "Folder";
    }
    return "";
}

std::string CaseText(const TCase& Case)
{
    return std::string(Case.Unprivileged ? "User" : "Root") +
           (Case.Shared ? "InSharedFolder" : "InOwnFolder") + "_" + PlantName(Case.Plant);
}

std::string CaseName(const testing::TestParamInfo<TCase>& Info)
{
    return CaseText(Info.param);
}

void PrintTo(const TCase& Case, std::ostream* Out)
{
    *Out << CaseText(Case);
}

std::vector<TCase> AllCases()
{
    std::vector<TCase> Cases;
    for (const bool Unprivileged : {false, true})
        for (const bool Shared : {true, false})
            for (const TPlant Plant : {TPlant::SymbolicLink, TPlant::HardLink, TPlant::Fifo,
                                       TPlant::SetIdFile, TPlant::File, TPlant::Folder})
                Cases.push_back({Unprivileged, Shared, Plant});
    return Cases;
}

/// What an entry is, without following it: its type, owner, mode, and its text or destination.
std::string Describe(const fs::path& Path)
{
    struct stat Info;
    if (::lstat(Path.c_str(), &Info) != 0)
        return "missing";
    std::string Text = std::to_string(Info.st_mode) + " " + std::to_string(Info.st_uid) + ":" +
                       std::to_string(Info.st_gid);
    if (S_ISLNK(Info.st_mode))
        Text += " -> " + fs::read_symlink(Path).string();
    else if (S_ISREG(Info.st_mode))
    {
        const std::string Content = ReadWholeFile(Path);
        Text += " " + std::to_string(Content.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(Content));
    }
    return Text;
}

class HostileFolder : public testing::TestWithParam<TCase>
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting files of another user takes root";
        if (!FindTool("Xvfb") || !FindTool("xdotool") || !FindTool("setpriv") ||
            !FindTool("unshare"))
            GTEST_SKIP() << "needs Xvfb, xdotool, setpriv and unshare";
        FUid = 0;
        FGid = 0;
        if (GetParam().Unprivileged)
        {
            const passwd* User = ::getpwnam(UnprivilegedUser);
            ASSERT_NE(User, nullptr)
                << "no user " << UnprivilegedUser << ": scripts/setup.sh makes it";
            FUid = User->pw_uid;
            FGid = User->pw_gid;
        }
        // A base every user may pass through, root's own; not in /tmp, which each start hides
        // (see Start).
        std::string Template = "/var/tmp/marblecloud-hostile-XXXXXX";
        ASSERT_NE(::mkdtemp(Template.data()), nullptr);
        FBase = Template;
        fs::permissions(FBase, fs::perms(0755));
        ASSERT_EQ(::mkdir(Folder().c_str(), 0755), 0);
        if (GetParam().Shared)
            ASSERT_EQ(::chmod(Folder().c_str(), 01777), 0); // root's, like /tmp
        else
            ASSERT_EQ(::chown(Folder().c_str(), FUid, FGid), 0);
        ASSERT_EQ(::mkdir(Outside().c_str(), 0755), 0);
        // A file of the user who runs the program, which the planted links lead to.
        std::ofstream(Mine()) << "the user's own file, elsewhere\n";
        ASSERT_EQ(::chown(Mine().c_str(), FUid, FGid), 0);
        ASSERT_EQ(::chmod(Mine().c_str(), 0644), 0);
        fs::copy_file(MARBLECLOUD_EXE, Folder() / "marblecloud");
        ASSERT_EQ(::chmod((Folder() / "marblecloud").c_str(), 0755), 0);
        Display = std::make_unique<TXTestDisplay>();
    }

    void TearDown() override
    {
        FProgram.reset();
        Display.reset();
        std::error_code Ignored;
        if (!FBase.empty())
            fs::remove_all(FBase, Ignored);
    }

    fs::path Folder() const { return FBase / "place"; }
    /// A copy keeps its files beside it only in a folder of its user's own; in the shared folder,
    /// root's, the user's copy keeps them in the XDG places under its home (Folder(), see Start).
    bool KeepsFilesBeside() const { return !(GetParam().Unprivileged && GetParam().Shared); }
    fs::path RecordingFolder() const { return KeepsFilesBeside() ? Folder() : Folder() / "Videos"; }
    fs::path SettingsFile() const
    {
        return KeepsFilesBeside() ? Folder() / "marblecloud.INI"
                                  : Folder() / ".config/marblecloud/marblecloud.INI";
    }
    fs::path Outside() const { return FBase / "outside"; }
    fs::path Mine() const { return Outside() / "mine.txt"; }
    std::string LockName() const { return "Marblecloud-" + std::to_string(FUid) + ".lock"; }

    /// Puts the case's plant at Name in the folder.
    void Plant(const std::string& Name) const
    {
        const fs::path Path = Folder() / Name;
        switch (GetParam().Plant)
        {
        case TPlant::SymbolicLink:
            fs::create_symlink(Mine(), Path);
            ASSERT_EQ(::lchown(Path.c_str(), Stranger, StrangerGroup), 0);
            return;
        case TPlant::HardLink:
            ASSERT_EQ(::link(Mine().c_str(), Path.c_str()), 0);
            return;
        case TPlant::Fifo:
            ASSERT_EQ(::mkfifo(Path.c_str(), 0666), 0);
            break;
        case TPlant::SetIdFile:
            std::ofstream(Path) << "#!/bin/sh\necho theirs\n";
            ASSERT_EQ(::chmod(Path.c_str(), 06755), 0);
            break;
        case TPlant::File:
            std::ofstream(Path) << "[Settings]\r\nBallCount=7\r\n";
            ASSERT_EQ(::chmod(Path.c_str(), 0666), 0);
            break;
        case TPlant::Folder:
            ASSERT_EQ(::mkdir(Path.c_str(), 0777), 0);
            break;
        }
        ASSERT_EQ(::lchown(Path.c_str(), Stranger, StrangerGroup), 0);
        if (GetParam().Plant == TPlant::SetIdFile)
        {
            ASSERT_EQ(::chmod(Path.c_str(), 06755), 0); // chown takes the set-id bits away
        }
    }

    /// What must stay as it is: everything outside, and every plant of the other user.
    std::map<std::string, std::string> Untouchable(const std::vector<std::string>& Planted) const
    {
        std::map<std::string, std::string> State;
        for (const auto& Entry : fs::directory_iterator(Outside()))
            State[Entry.path().string()] = Describe(Entry.path());
        if (GetParam().Plant != TPlant::HardLink) // a link of the user's own may be replaced
            for (const std::string& Name : Planted)
                State[Name] = Describe(Folder() / Name);
        return State;
    }

    /// Starts the copy on the display as the case's user.
    TProcess& Start()
    {
        // /tmp, the lock's last place, is shared by every root (or marbletest) process on the
        // machine: a copy another test runs there would make this one end as a second copy. So
        // the program gets an empty /tmp of its own, in a mount namespace of its own; the
        // display is still reached through its abstract socket.
        TCommand Command;
        Command.Words = {"unshare",
                         "--mount",
                         "--propagation",
                         "private",
                         "--",
                         "sh",
                         "-c",
                         "mount -t tmpfs marblecloud-tmp /tmp && exec \"$@\"",
                         "sh",
                         "setpriv",
                         "--reuid=" + std::to_string(FUid),
                         "--regid=" + std::to_string(FGid),
                         FUid == 0 ? "--keep-groups" : "--init-groups",
                         "--",
                         (Folder() / "marblecloud").string()};
        Command.CleanEnvironment = true;
        Command.Variables = {"DISPLAY=" + Display->Name(), "QT_QPA_PLATFORM=xcb",
                             "XDG_RUNTIME_DIR=" + Folder().string(), "TMPDIR=" + Folder().string(),
                             "HOME=" + Folder().string()};
        for (const char* Name : {"PATH", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "ASAN_OPTIONS",
                                 "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* Value = std::getenv(Name))
                Command.Variables.push_back(std::string(Name) + "=" + ReadableBy(Value));
        Command.Variables.insert(Command.Variables.end(), ExtraVariables.begin(),
                                 ExtraVariables.end());
        Command.Folder = Folder().string();
        FProgram = std::make_unique<TProcess>(Command);
        return *FProgram;
    }

    /// Options with "suppressions=<file>" (a sanitizer's) name a copy the user may read: the
    /// checkout the tests run from may be closed to them.
    std::string ReadableBy(const std::string& Options) const
    {
        const std::string Key = "suppressions=";
        const size_t At = Options.find(Key);
        if (At == std::string::npos)
            return Options;
        const size_t Start = At + Key.size();
        const size_t End = std::min(Options.find(':', Start), Options.size());
        const fs::path Copy = FBase / "suppressions.txt";
        std::error_code Ignored;
        fs::copy_file(Options.substr(Start, End - Start), Copy,
                      fs::copy_options::overwrite_existing, Ignored);
        ::chmod(Copy.c_str(), 0644);
        return Options.substr(0, Start) + Copy.string() + Options.substr(End);
    }

    /// The visible windows called Name on the display, as xdotool gives their ids.
    std::vector<std::string> Windows(const std::string& Name) const
    {
        const TRunResult Result =
            Display->RunClient("xdotool", {"search", "--onlyvisible", "--name", Name});
        std::vector<std::string> Ids;
        std::istringstream Lines(Result.Out);
        for (std::string Line; std::getline(Lines, Line);)
            if (!Line.empty())
                Ids.push_back(Line);
        return Ids;
    }

    /// Waits for the main window while the program runs; its id, or empty when it ends first.
    std::string WaitForWindow(TProcess& Program) const
    {
        std::string Window;
        WaitUntil([&] {
            const auto Found = Windows("^FormBalls$");
            Window = Found.empty() ? "" : Found.front();
            return !Window.empty() || !Program.IsRunning();
        });
        return Window;
    }

    void ClickRecord(const std::string& Window) const
    {
        Display->RunClient("xdotool",
                           {"mousemove", "--window", Window, "324", "500", "click", "1"});
    }

    /// The temporary file of a running recording, if there is one.
    std::optional<fs::path> RecordingTempFile() const
    {
        std::error_code Missing;
        for (const auto& Entry : fs::directory_iterator(RecordingFolder(), Missing))
        {
            const std::string Name = Entry.path().filename().string();
            struct stat Info;
            if (Name.starts_with("tmp.avi.") && Name.ends_with(".tmp") &&
                Name != "tmp.avi.1-1.tmp" && ::lstat(Entry.path().c_str(), &Info) == 0 &&
                Info.st_uid == FUid)
                return Entry.path();
        }
        return std::nullopt;
    }

    /// Every regular file of the user in the folder, but the program itself, with a mode that has
    /// a set-id, sticky or execute bit.
    std::vector<std::string> FilesWithBadModes() const
    {
        std::vector<std::string> Bad;
        for (const auto& Entry : fs::recursive_directory_iterator(Folder()))
        {
            struct stat Info;
            if (::lstat(Entry.path().c_str(), &Info) != 0 || !S_ISREG(Info.st_mode) ||
                Info.st_uid != FUid || Entry.path() == Folder() / "marblecloud")
                continue;
            if ((Info.st_mode & 07111) != 0)
                Bad.push_back(Entry.path().string());
        }
        return Bad;
    }

    std::string DebugLog() const
    {
        return ReadWholeFile(KeepsFilesBeside() ? Folder() / "debug.txt"
                                                : Folder() / ".local/state/marblecloud/debug.txt");
    }

    /// The user the program runs as.
    uid_t UserId() const { return FUid; }

    std::unique_ptr<TXTestDisplay> Display;
    std::vector<std::string> ExtraVariables; // for the environment of the next Start

    uid_t Uid() const { return FUid; }
    gid_t Gid() const { return FGid; }

private:
    fs::path FBase;
    uid_t FUid = 0;
    gid_t FGid = 0;
    std::unique_ptr<TProcess> FProgram;
};
} // namespace

TEST_P(HostileFolder, TheDebugLogIsNeverTakenFromAnotherUser)
{
    ASSERT_NO_FATAL_FAILURE(Plant("debug.txt"));
    const auto Before = Untouchable({"debug.txt"});
    TProcess& Program = Start();
    const std::string Window = WaitForWindow(Program);
    if (GetParam().Plant == TPlant::HardLink || !KeepsFilesBeside())
    {
        // The user's own file under another name: a new log takes the name, the file keeps its
        // text. A copy whose files go elsewhere never looks at the name.
        EXPECT_FALSE(Window.empty()) << Program.Output();
        EXPECT_EQ(Program.Kill(SIGTERM), "exit 0") << Program.Output();
        EXPECT_NE(DebugLog().find("Program start"), std::string::npos);
    }
    else
    {
        // Refused before anything else, with the file and the cause on standard error.
        EXPECT_TRUE(Window.empty());
        EXPECT_EQ(Program.WaitForEnd(), "exit 1") << Program.Output();
        EXPECT_NE(Program.Err().find((Folder() / "debug.txt").string() + ": owned by another user"),
                  std::string::npos)
            << Program.Err();
    }
    EXPECT_EQ(Untouchable({"debug.txt"}), Before);
    EXPECT_EQ(FilesWithBadModes(), std::vector<std::string>{});
}

TEST_P(HostileFolder, StartRecordStopAndCloseTouchNothingOfAnotherUser)
{
    // Names the program writes beside itself, and temporary names an earlier run could have left,
    // which it looks at to recover or remove.
    const std::vector<std::string> Names = {"marblecloud.INI", "marblecloud.INI.1-1.tmp", "tmp.avi",
                                            "tmp.avi.1-1.tmp", LockName()};
    for (const std::string& Name : Names)
        ASSERT_NO_FATAL_FAILURE(Plant(Name));
    const auto Before = Untouchable(Names);

    TProcess& Program = Start();
    const std::string Window = WaitForWindow(Program);
    ASSERT_FALSE(Window.empty()) << Program.Output();
    // The lock place is passed over, and the log says why.
    EXPECT_NE(DebugLog().find("Lock file " + (Folder() / LockName()).string() + " ignored"),
              std::string::npos)
        << DebugLog();

    const bool OwnTarget = GetParam().Plant == TPlant::HardLink || !KeepsFilesBeside();
    if (GetParam().Plant == TPlant::HardLink && KeepsFilesBeside())
    {
        // The unfinished recording planted with a second name is left as it is, and a notice
        // says so once the window is up; it goes with Return.
        std::vector<std::string> Notices;
        EXPECT_TRUE(WaitUntil([&] {
            Notices = Windows(".");
            std::erase(Notices, Window);
            return !Notices.empty();
        })) << "no notice of the recording that could not be recovered";
        for (const std::string& Notice : Notices)
            Display->RunClient("xdotool", {"key", "--window", Notice, "Return"});
        EXPECT_TRUE(WaitUntil([&] { return Windows(".") == std::vector<std::string>{Window}; }));
    }
    ClickRecord(Window);
    if (OwnTarget)
    {
        // The recording runs into a file of its own and takes the name at Stop.
        ASSERT_TRUE(WaitUntil([&] { return RecordingTempFile().has_value(); })) << Program.Output();
        ClickRecord(Window);
        EXPECT_TRUE(WaitUntil([&] {
            struct stat Info;
            return !RecordingTempFile() &&
                   ::lstat((RecordingFolder() / "tmp.avi").c_str(), &Info) == 0 &&
                   Info.st_nlink == 1 && Info.st_size > 8192;
        })) << Program.Output();
    }
    else
    {
        // Refused at once: a message box says so, and no recording starts.
        EXPECT_TRUE(WaitUntil([&] { return Windows(".").size() > Windows("^FormBalls$").size(); }))
            << "no message on screen";
        EXPECT_FALSE(RecordingTempFile());
    }

    // One termination signal ends it, whatever could not be saved and whatever is on screen.
    Program.Signal(SIGTERM);
    const std::string End = Program.WaitForEnd();
    EXPECT_NE(End, "running") << Program.Output();
    if (End == "running")
        Program.Kill(SIGKILL);

    EXPECT_EQ(Untouchable(Names), Before);
    EXPECT_EQ(FilesWithBadModes(), std::vector<std::string>{});
    if (OwnTarget)
    {
        EXPECT_NE(ReadWholeFile(SettingsFile()).find("BallCount=63"), std::string::npos);
    }
}

TEST_P(HostileFolder, F9TakesTheNextNameWhenAnotherUserHoldsThePictureNames)
{
    if (!KeepsFilesBeside())
        GTEST_SKIP() << "this copy keeps its pictures in a folder of the user's own";
    // The other user got to the picture names of the next half minute first (in local time and
    // in UTC, whichever the program's clock shows).
    std::vector<std::string> Names;
    const std::time_t Now = std::time(nullptr);
    for (int Second = 0; Second < 30; ++Second)
        for (const auto Convert : {&::localtime_r, &::gmtime_r})
        {
            const std::time_t Then = Now + Second;
            std::tm Parts{};
            char Name[64];
            std::strftime(Name, sizeof Name, "marblecloud-%Y%m%d-%H%M%S.png",
                          Convert(&Then, &Parts));
            if (std::find(Names.begin(), Names.end(), Name) == Names.end())
                Names.push_back(Name);
        }
    for (const std::string& Name : Names)
        ASSERT_NO_FATAL_FAILURE(Plant(Name));
    const auto Before = Untouchable(Names);

    TProcess& Program = Start();
    const std::string Window = WaitForWindow(Program);
    ASSERT_FALSE(Window.empty()) << Program.Output();
    // Typed, as the user would, into the window that has the keyboard.
    Display->RunClient("xdotool", {"windowfocus", "--sync", Window, "key", "F9"});
    const auto Picture = [&]() -> std::optional<fs::path> {
        for (const auto& Entry : fs::directory_iterator(Folder()))
        {
            const std::string Name = Entry.path().filename().string();
            struct stat Info;
            if (Name.starts_with("marblecloud-") && Name.ends_with("-2.png") &&
                ::lstat(Entry.path().c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
                Info.st_uid == UserId() && Info.st_size > 0)
                return Entry.path();
        }
        return std::nullopt;
    };
    EXPECT_TRUE(WaitUntil([&] { return Picture().has_value(); }))
        << "no picture under the next free name\n"
        << DebugLog();
    EXPECT_EQ(Windows("."), std::vector<std::string>{Window}) << "a message on screen";

    Program.Signal(SIGTERM);
    const std::string End = Program.WaitForEnd();
    EXPECT_NE(End, "running") << Program.Output();
    if (End == "running")
        Program.Kill(SIGKILL);
    EXPECT_EQ(Untouchable(Names), Before);
    EXPECT_EQ(FilesWithBadModes(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Program, HostileFolder, testing::ValuesIn(AllCases()), CaseName);

namespace
{
/// Recovery of a temporary recording that is also a file elsewhere: a backup by hard links
/// (cp -al, rsync --link-dest) makes one without any attacker.
class HostileFolderRecovery : public HostileFolder
{
};

INSTANTIATE_TEST_SUITE_P(Program, HostileFolderRecovery,
                         testing::Values(TCase{false, true, TPlant::HardLink},
                                         TCase{true, false, TPlant::HardLink}),
                         CaseName);
} // namespace

TEST_P(HostileFolderRecovery, AnUnfinishedRecordingWithAnotherNameElsewhereStaysAsItIs)
{
    // A recording killed midway leaves its temporary file; it goes elsewhere, and a hard link to
    // it takes a temporary name beside the program.
    {
        TProcess& First = Start();
        const std::string Window = WaitForWindow(First);
        ASSERT_FALSE(Window.empty()) << First.Output();
        ClickRecord(Window);
        ASSERT_TRUE(WaitUntil([&] {
            const auto Temp = RecordingTempFile();
            std::error_code Error;
            return Temp && fs::file_size(*Temp, Error) > 8192 + 3 * (8 + 640 * 480);
        })) << First.Output();
        First.Kill(SIGKILL);
    }
    const auto Left = RecordingTempFile();
    ASSERT_TRUE(Left);
    const fs::path Elsewhere = Outside() / "backup.avi.tmp";
    fs::rename(*Left, Elsewhere);
    ASSERT_EQ(::link(Elsewhere.c_str(), (Folder() / "tmp.avi.1-1.tmp").c_str()), 0);
    const auto Before = Untouchable({});

    TProcess& Second = Start();
    ASSERT_FALSE(WaitForWindow(Second).empty()) << Second.Output();
    // The recovery has looked at the file once the debug log says why it left it.
    EXPECT_TRUE(WaitUntil([&] {
        return DebugLog().find("other names (hard links)") != std::string::npos;
    })) << DebugLog();
    // One signal ends it, the report of the recovery on screen or not.
    Second.Signal(SIGTERM);
    const std::string End = Second.WaitForEnd();
    EXPECT_NE(End, "running");
    EXPECT_EQ(Untouchable({}), Before) << "the file elsewhere changed";
    EXPECT_EQ(FilesWithBadModes(), std::vector<std::string>{});
}

namespace
{
/// The XDG places of an installed copy in folders others may write in: a link of another user
/// there leads to a project of the user's own.
class HostileXdgFolder : public HostileFolder
{
protected:
    fs::path Project() const { return Folder().parent_path() / "project"; }

    /// A folder every user may write in, root's like /tmp, holding another user's link
    /// "marblecloud" to the project.
    fs::path SharedWithLink(const std::string& Name) const
    {
        const fs::path Shared = Folder() / Name;
        fs::create_directory(Shared);
        fs::permissions(Shared, fs::perms(01777));
        fs::create_symlink(Project(), Shared / "marblecloud");
        EXPECT_EQ(::lchown((Shared / "marblecloud").c_str(), Stranger, StrangerGroup), 0);
        return Shared;
    }

    /// The project's files, with their text.
    std::map<std::string, std::string> ProjectState() const
    {
        std::map<std::string, std::string> State;
        for (const auto& Entry : fs::directory_iterator(Project()))
            State[Entry.path().string()] = Describe(Entry.path());
        return State;
    }

    void SetUp() override
    {
        HostileFolder::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(::mkdir(Project().c_str(), 0755), 0);
        ASSERT_EQ(::chown(Project().c_str(), Uid(), Gid()), 0);
        for (const char* Name : {"debug.txt", "marblecloud.INI"})
        {
            std::ofstream(Project() / Name) << "[Settings]\r\nBallCount=7\r\n";
            ASSERT_EQ(::chown((Project() / Name).c_str(), Uid(), Gid()), 0);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Program, HostileXdgFolder,
                         testing::Values(TCase{true, true, TPlant::SymbolicLink}), CaseName);
} // namespace

TEST_P(HostileXdgFolder, AnotherUsersLinkInTheStatePlaceIsNotFollowed)
{
    const auto Before = ProjectState();
    ExtraVariables = {"XDG_STATE_HOME=" + SharedWithLink("state").string()};
    TProcess& Program = Start();
    EXPECT_TRUE(WaitForWindow(Program).empty());
    EXPECT_EQ(Program.WaitForEnd(), "exit 1") << Program.Output();
    EXPECT_NE(Program.Err().find((Folder() / "state/marblecloud/debug.txt").string()),
              std::string::npos)
        << Program.Err();
    EXPECT_EQ(ProjectState(), Before);

    // A folder of the program's own that others may write in is refused the same way.
    const fs::path Open = Folder() / "open";
    ASSERT_EQ(::mkdir(Open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Open / "marblecloud").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((Open / "marblecloud").c_str(), 0777), 0);
    ASSERT_EQ(::chown(Open.c_str(), Uid(), Gid()), 0);
    ASSERT_EQ(::chown((Open / "marblecloud").c_str(), Uid(), Gid()), 0);
    ExtraVariables = {"XDG_STATE_HOME=" + Open.string()};
    TProcess& Second = Start();
    EXPECT_EQ(Second.WaitForEnd(), "exit 1") << Second.Output();
    EXPECT_FALSE(fs::exists(Open / "marblecloud/debug.txt"));
}

TEST_P(HostileXdgFolder, AnotherUsersLinkInTheSettingsPlaceIsNotFollowed)
{
    const auto Before = ProjectState();
    ExtraVariables = {"XDG_CONFIG_HOME=" + SharedWithLink("config").string()};
    TProcess& Program = Start();
    ASSERT_FALSE(WaitForWindow(Program).empty()) << Program.Output();
    // Closing saves the settings, which must not reach the project.
    Program.Signal(SIGTERM);
    const std::string End = Program.WaitForEnd();
    EXPECT_NE(End, "running") << Program.Output();
    if (End == "running")
        Program.Kill(SIGKILL);
    EXPECT_EQ(ProjectState(), Before);
}

TEST_P(HostileXdgFolder, ARecordingsFolderOthersMayWriteInIsRefused)
{
    ASSERT_FALSE(KeepsFilesBeside());
    const fs::path Videos = RecordingFolder();
    ASSERT_EQ(::mkdir(Videos.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Videos.c_str(), 0777), 0);
    ASSERT_EQ(::chown(Videos.c_str(), Uid(), Gid()), 0);
    TProcess& Program = Start();
    const std::string Window = WaitForWindow(Program);
    ASSERT_FALSE(Window.empty()) << Program.Output();

    // Rec says why in a box and records nothing there.
    ClickRecord(Window);
    std::vector<std::string> Boxes;
    EXPECT_TRUE(WaitUntil([&] {
        Boxes = Windows(".");
        std::erase(Boxes, Window);
        return !Boxes.empty() || RecordingTempFile().has_value();
    })) << Program.Output();
    EXPECT_FALSE(Boxes.empty()) << "no message";
    EXPECT_FALSE(RecordingTempFile().has_value());
    EXPECT_TRUE(fs::is_empty(Videos));
    Program.Signal(SIGTERM);
    const std::string End = Program.WaitForEnd();
    EXPECT_NE(End, "running") << Program.Output();
    if (End == "running")
        Program.Kill(SIGKILL);
    EXPECT_TRUE(fs::is_empty(Videos));
}
