/*
 * Tests how the program decides where its settings file, debug log, recordings and pictures go,
 * and how it makes the folders for them. DecideFilePlaces reads the environment through a lookup
 * built by EnvironmentOf from a map, so each case chooses its variables without touching the
 * process environment. The user-dirs.dirs reader is compared with the real xdg-user-dir script
 * where that can run. Other tests cover the probes that choose between keeping files beside the
 * executable and using the XDG places, the private folder creation that refuses links and folders
 * of other users, and SetUpGlobals end to end under a changed environment. Cases that need root or
 * a read-only folder are skipped where these cannot be had.
 */
#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/ReplacementFile.h"
#include "testing/EnvironmentChange.h"
#include "testing/Process.h"
#include "testing/ReadOnlyFolder.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using TEnvironment = std::map<std::string, std::string>;

// The lambda holds a reference to the map, so the map must outlive every use of the lookup; a
// temporary, as in EnvironmentOf({}), lasts only to the end of the full expression that makes the
// call.
TGetEnv EnvironmentOf(const TEnvironment& Environment)
{
    return [&Environment](const char* Name) -> const char* {
        const auto Found = Environment.find(Name);
        // A name missing from the map reads as unset (nullptr), as getenv reports it; a found
        // value is a pointer into the map's own string.
        return Found == Environment.end() ? nullptr : Found->second.c_str();
    };
}

// Gives the permission bits of a path (07777 keeps the special and rwx bits and drops the file
// type), or 0 when stat fails, so a folder that was never made shows as mode 0.
unsigned Mode(const std::string& Path)
{
    struct stat Info;
    return ::stat(Path.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

// The XDG variables are set only to show that a writable folder overrides them. The expectations
// come from SplitExeName, so for the bare "demo" the folder is "" and the log is the relative
// "debug.txt".
TEST(DecideFilePlaces, AWritableFolderKeepsEverythingBesideTheExecutable)
{
    const TEnvironment Environment = {{"HOME", "/home/u"},
                                      {"XDG_CONFIG_HOME", "/c"},
                                      {"XDG_STATE_HOME", "/s"},
                                      {"XDG_VIDEOS_DIR", "/v"}};
    for (const char* ExeFile : {"/opt/tools/my.demo.bin", "/demo", "demo"})
    {
        std::string ExePath, IniFileName;
        SplitExeName(ExeFile, ExePath, IniFileName);
        const TFilePlaces Places = DecideFilePlaces(ExeFile, true, EnvironmentOf(Environment));
        EXPECT_EQ(Places.IniFileName, IniFileName) << ExeFile;
        EXPECT_EQ(Places.DebugFileName, ExePath + "debug.txt") << ExeFile;
        EXPECT_EQ(Places.RecordingFolder, ExePath) << ExeFile;
        EXPECT_TRUE(Places.BesideExecutable);
    }
}

TEST(DecideFilePlaces, AReadOnlyFolderUsesTheXdgPlaces)
{
    // A real, empty home means no user-dirs.dirs is found, so the Videos fallback applies, and it
    // lets the test check afterwards that deciding wrote nothing there.
    TTempFolder Home; // holds no user-dirs.dirs
    const std::string H = Home.Root();
    // Each case gives an environment and the suffixes expected after H. A HOME ending in "/" must
    // not double the delimiter; the settings name "my" is the executable's name up to its first
    // dot.
    const struct
    {
        TEnvironment Environment;
        const char* Ini;
        const char* Log;
        const char* Videos;
    } Cases[] = {
        {{{"HOME", H}},
         "/.config/marblecloud/my.INI",
         "/.local/state/marblecloud/debug.txt",
         "/Videos/"},
        {{{"HOME", H + "/"}},
         "/.config/marblecloud/my.INI",
         "/.local/state/marblecloud/debug.txt",
         "/Videos/"},
        // Set, the variables win; empty or relative, they count as unset.
        {{{"HOME", H}, {"XDG_CONFIG_HOME", H + "/c"}, {"XDG_STATE_HOME", H + "/s/"}},
         "/c/marblecloud/my.INI",
         "/s/marblecloud/debug.txt",
         "/Videos/"},
        {{{"HOME", H}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", "state"}},
         "/.config/marblecloud/my.INI",
         "/.local/state/marblecloud/debug.txt",
         "/Videos/"},
        {{{"HOME", H}, {"XDG_VIDEOS_DIR", H + "/films"}},
         "/.config/marblecloud/my.INI",
         "/.local/state/marblecloud/debug.txt",
         "/films/"},
        {{{"HOME", H}, {"XDG_VIDEOS_DIR", "films"}},
         "/.config/marblecloud/my.INI",
         "/.local/state/marblecloud/debug.txt",
         "/Videos/"},
    };
    for (const auto& Case : Cases)
    {
        // The false argument says the executable's folder is not writable, so the XDG places are
        // used.
        const TFilePlaces Places =
            DecideFilePlaces("/usr/bin/my.demo.bin", false, EnvironmentOf(Case.Environment));
        EXPECT_EQ(Places.IniFileName, H + Case.Ini);
        EXPECT_EQ(Places.DebugFileName, H + Case.Log);
        EXPECT_EQ(Places.RecordingFolder, H + Case.Videos);
        EXPECT_FALSE(Places.BesideExecutable);
    }
    EXPECT_TRUE(Home.Entries().empty()) << "deciding creates nothing";
}

// With HOME unset or relative, the home of the effective user's passwd entry is used instead;
// JoinPath builds the expectation so that a home ending in "/" still matches.
TEST(DecideFilePlaces, WithoutHomeTheUsersEntryCounts)
{
    struct passwd* Entry = ::getpwuid(::geteuid());
    ASSERT_NE(Entry, nullptr);
    const std::string Home = Entry->pw_dir;
    for (const TEnvironment& Environment : {TEnvironment{}, TEnvironment{{"HOME", "relative"}}})
    {
        const TFilePlaces Places =
            DecideFilePlaces("/usr/bin/demo", false, EnvironmentOf(Environment));
        EXPECT_EQ(Places.IniFileName, JoinPath({Home, ".config/marblecloud/demo.INI"}));
        EXPECT_EQ(Places.DebugFileName, JoinPath({Home, ".local/state/marblecloud/debug.txt"}));
    }
}

/// What `xdg-user-dir VIDEOS` prints for this configuration folder and home, without the newline.
std::string RunXdgUserDir(const std::string& ConfigHome, const std::string& Home,
                          const char* Kind = "VIDEOS")
{
    // The script runs with only these three variables, so the caller's own XDG settings and home
    // cannot change its answer; PATH lets it be found in the usual folders.
    TCommand Command;
    Command.Words = {"xdg-user-dir", Kind};
    Command.Variables = {"HOME=" + Home, "XDG_CONFIG_HOME=" + ConfigHome, "PATH=/usr/bin:/bin"};
    Command.CleanEnvironment = true;
    std::string Text;
    try
    {
        Text = RunProgram(Command).Out;
    }
    catch (const std::runtime_error&)
    {
        // Failing to run becomes a text that no expected folder matches, so the comparison fails
        // instead of the exception ending the test.
        return "(cannot run xdg-user-dir)";
    }
    // Drops the one newline the script prints after the folder.
    if (!Text.empty() && Text.back() == '\n')
        Text.pop_back();
    return Text;
}

TEST(DecideFilePlaces, PicturesGoWhereRecordingsGoOrToThePicturesFolder)
{
    TTempFolder Home;
    const std::string H = Home.Root();
    const TEnvironment Plain = {{"HOME", H}};
    // Beside the executable, pictures share the executable's folder; otherwise they go to Pictures
    // under HOME, or to XDG_PICTURES_DIR with a "/" added.
    EXPECT_EQ(DecideFilePlaces("/opt/demo", true, EnvironmentOf(Plain)).PicturesFolder, "/opt/");
    EXPECT_EQ(DecideFilePlaces("/usr/bin/demo", false, EnvironmentOf(Plain)).PicturesFolder,
              H + "/Pictures/");
    const TEnvironment Variable = {{"HOME", H}, {"XDG_PICTURES_DIR", H + "/shots"}};
    EXPECT_EQ(DecideFilePlaces("/usr/bin/demo", false, EnvironmentOf(Variable)).PicturesFolder,
              H + "/shots/");
    // user-dirs.dirs wins over the variable, and its videos line says nothing about pictures.
    fs::create_directory(H + "/.config");
    // With no XDG_CONFIG_HOME in the environment, the file is looked for under HOME/.config, so it
    // is written there.
    std::ofstream(H + "/.config/user-dirs.dirs")
        << "XDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    const TFilePlaces Places = DecideFilePlaces("/usr/bin/demo", false, EnvironmentOf(Variable));
    EXPECT_EQ(Places.PicturesFolder, H + "/Fotos/");
    EXPECT_EQ(Places.RecordingFolder, H + "/Films/");
    // The pictures line of the same file must be read as the real script reads it.
    EXPECT_EQ(ReadPicturesFolder(H + "/.config", H, EnvironmentOf({})),
              RunXdgUserDir(H + "/.config", H, "PICTURES"));
}

TEST(ReadVideosFolder, ReadsUserDirsAsXdgUserDirDoes)
{
    TTempFolder Config;
    const std::string Home = "/home/someone";
    // Each file text with the folder it should name. Only a double-quoted value of the exact key
    // counts, either absolute or starting with $HOME followed by "/" or the closing quote; escaped
    // quotes are unescaped, and of two assignments the last one wins.
    const struct
    {
        const char* File;
        std::optional<std::string> Expected; // none: the file names no folder
    } Cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Films\"\n", Home + "/Films"},
        {"# a comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n\tXDG_VIDEOS_DIR=\"/srv/films\"\n",
         "/srv/films"},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", Home},
        {"XDG_VIDEOS_DIR=\"$HOME/My \\\"best\\\" films\"\n", Home + "/My \"best\" films"},
        {"XDG_VIDEOS_DIR=\"$HOME/a\"\nXDG_VIDEOS_DIR=\"$HOME/b\"\n", Home + "/b"}, // last counts
        {"XDG_VIDEOS_DIR=\"Films\"\n", std::nullopt},
        {"XDG_VIDEOS_DIR=\"$HOMEWORK/films\"\n", std::nullopt},
        {"XDG_VIDEOS_DIR=/srv/unquoted\n", std::nullopt},
        {"#XDG_VIDEOS_DIR=\"/srv/films\"\n", std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& Case : Cases)
    {
        // The file is truncated and rewritten for each case, so no earlier case's lines remain.
        std::ofstream(Config.Path("user-dirs.dirs"), std::ios::trunc) << Case.File;
        const TEnvironment Fallback = {{"XDG_VIDEOS_DIR", "/from/environment"}};
        // With no fallback, a file that names no folder gives ""; with XDG_VIDEOS_DIR set, that
        // variable is used instead.
        EXPECT_EQ(ReadVideosFolder(Config.Root(), Home, EnvironmentOf({})),
                  Case.Expected.value_or(""))
            << Case.File;
        EXPECT_EQ(ReadVideosFolder(Config.Root(), Home, EnvironmentOf(Fallback)),
                  Case.Expected.value_or("/from/environment"))
            << Case.File;
        // The script itself, where the file is of the form it is meant to be sourced in.
        if (Case.Expected)
        {
            EXPECT_EQ(RunXdgUserDir(Config.Root(), Home), *Case.Expected) << Case.File;
        }
    }
    // A configuration folder that does not exist gives "" when the environment has no fallback.
    EXPECT_EQ(ReadVideosFolder(Config.Path("missing"), Home, EnvironmentOf({})), "");
}

TEST(MayCreateFilesIn, SaysNoOnlyWhereTheSystemRefuses)
{
    TTempFolder Folder;
    // The probe must leave the folder as it found it.
    EXPECT_TRUE(MayCreateFilesIn(Folder.Root()));
    EXPECT_TRUE(Folder.Entries().empty()) << "the probe leaves nothing behind";
    // A missing folder is not refused: writing there reports what is wrong.
    EXPECT_TRUE(MayCreateFilesIn(Folder.Path("missing")));

    // Skips rather than fails where TReadOnlyFolder reports that the read-only mode could not take
    // effect.
    TReadOnlyFolder ReadOnly(Folder.Root());
    if (!ReadOnly.IsReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.Problem();
    EXPECT_FALSE(MayCreateFilesIn(Folder.Root()));
}

// Each case lists installation prefixes and whether Bin should keep its files beside itself.
// Prefixes are compared by whole path components after trailing slashes, ".." and links are
// resolved: "bi" does not cover "bin", "bin/sub" lies below Bin rather than above it, and "/" or
// "" count as no prefix.
TEST(KeepsFilesBeside, OnlyAPortableCopyInAFolderOfTheUsersOwn)
{
    TTempFolder Root;
    const std::string Bin = Root.Path("bin");
    fs::create_directory(Bin);
    fs::create_directory_symlink(Root.Root(), Root.Path("link"));
    const struct
    {
        std::vector<std::string> Prefixes;
        bool Beside;
    } Cases[] = {
        {{}, true},
        {{"/usr", "/usr/local"}, true},
        {{Bin}, false},
        {{Root.Root()}, false},
        {{Root.Root() + "/"}, false},
        {{Root.Path("bin/../")}, false},
        {{Root.Path("link")}, false}, // the prefix reached through a link
        {{Root.Path("bi")}, true},    // whole names only
        {{Root.Path("bin/sub")}, true},
        {{"/"}, true}, // would hold everything: no installation's prefix
        {{""}, true},
    };
    // Each case is checked with Bin spelled both with and without a trailing "/".
    for (const auto& Case : Cases)
        for (const std::string& Folder : {Bin, Bin + "/"})
            EXPECT_EQ(KeepsFilesBeside(Folder, Case.Prefixes), Case.Beside)
                << Folder << " with " << testing::PrintToString(Case.Prefixes);
    EXPECT_TRUE(KeepsFilesBeside(Root.Path("missing"), {})) << "writing there says what is wrong";

    // A folder of another user's, though this process may write there (root may write anywhere).
    if (::geteuid() == 0)
    {
        // As root, Bin is given to another user while this process can still write in it, showing
        // that ownership alone decides; ownership goes back to root afterwards.
        ASSERT_EQ(::chown(Bin.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(MayCreateFilesIn(Bin));
        EXPECT_FALSE(KeepsFilesBeside(Bin, {}));
        ASSERT_EQ(::chown(Bin.c_str(), 0, 0), 0);
    }
    else if (struct stat Info;
             ::stat("/tmp", &Info) == 0 && Info.st_uid != ::geteuid() && MayCreateFilesIn("/tmp"))
    {
        EXPECT_FALSE(KeepsFilesBeside("/tmp", {}));
    }

    // A folder that refuses new files.
    TReadOnlyFolder ReadOnly(Bin);
    if (!ReadOnly.IsReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.Problem();
    EXPECT_FALSE(KeepsFilesBeside(Bin, {}));
}

TEST(KeepsFilesBeside, TheBuildsOwnPlacesAreInstalledOnes)
{
    // This test's executable is in a build folder of the developer's own.
    const std::string Folder = fs::path(ReadExeFile()).parent_path().string();
    // Called with the folder alone, KeepsFilesBeside uses its own list of installed prefixes,
    // which the build folder lies outside and the system folders inside.
    EXPECT_TRUE(KeepsFilesBeside(Folder));
    for (const char* Installed : {"/usr/bin", "/usr/local/bin", "/usr/libexec/xscreensaver"})
        EXPECT_FALSE(KeepsFilesBeside(Installed)) << Installed;
}

TEST(CreateFoldersFor, MakesPrivateFoldersUpToTheLastDelimiter)
{
    TTempFolder Root;
    // Every folder up to the last "/" is made with mode 0700, while the file named after it is not
    // created.
    CreateFoldersFor(Root.Path("a/b/settings.INI"));
    EXPECT_EQ(Root.Entries(), std::vector<std::string>{"a"});
    EXPECT_EQ(Mode(Root.Path("a")), 0700u);
    EXPECT_EQ(Mode(Root.Path("a/b")), 0700u);
    EXPECT_FALSE(fs::exists(Root.Path("a/b/settings.INI")));

    CreateFoldersFor(Root.Path("a/c/")); // a folder name: made too
    EXPECT_TRUE(fs::is_directory(Root.Path("a/c")));

    // Existing folders keep their mode; a file in the way stops it quietly.
    fs::permissions(Root.Path("a"), fs::perms::owner_all | fs::perms::group_read,
                    fs::perm_options::replace);
    std::ofstream(Root.Path("a/file")) << "x";
    // "a/file" is a regular file, so "a/file/d" cannot be made; the call returns without error and
    // leaves both the file and a's mode 0740, set just before, untouched.
    CreateFoldersFor(Root.Path("a/file/d/x"));
    EXPECT_EQ(Mode(Root.Path("a")), 0740u);
    EXPECT_EQ(ReadWholeFile(Root.Path("a/file")), "x");
}

constexpr uid_t Stranger = 65534; // nobody: another user of the machine
constexpr gid_t StrangerGroup = 65534;

/// The text of a file, or "missing".
std::string TextOf(const std::string& Path)
{
    // "missing" keeps a deleted file apart from an empty one in the comparison.
    return fs::exists(Path) ? ReadWholeFile(Path) : "missing";
}

TEST(CreateFoldersFor, NeverFollowsAnotherUsersLinkOnTheWay)
{
    // Only root can make a link owned by another user, here with lchown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user takes root to make";
    TTempFolder Root;
    // A shared folder holding the program's state place, and a victim's unrelated project.
    fs::create_directories(Root.Path("shared"));
    // 01777 makes the folder like /tmp: anyone may write in it, with the sticky bit set.
    fs::permissions(Root.Path("shared"), fs::perms(01777));
    fs::create_directories(Root.Path("project"));
    std::ofstream(Root.Path("project/debug.txt")) << "the victim's notes\n";
    // The link takes the name of the program's own folder and points into the victim's project;
    // lchown changes the owner of the link itself, not of its target.
    fs::create_symlink(Root.Path("project"), Root.Path("shared/marblecloud"));
    ASSERT_EQ(::lchown(Root.Path("shared/marblecloud").c_str(), Stranger, StrangerGroup), 0);
    fs::create_symlink(Root.Path("project"), Root.Path("shared/deeper"));
    ASSERT_EQ(::lchown(Root.Path("shared/deeper").c_str(), Stranger, StrangerGroup), 0);
    // The other user's link is tried as the last folder, with a folder beneath it, and followed by
    // ".."; each must be refused with EPERM.
    for (const std::string& File :
         {Root.Path("shared/marblecloud/debug.txt"), Root.Path("shared/deeper/state/debug.txt"),
          Root.Path("shared/deeper/../project/x/debug.txt")})
    {
        // errno is cleared so that the check sees only what this call sets.
        errno = 0;
        EXPECT_FALSE(CreateFoldersFor(File)) << File;
        EXPECT_EQ(errno, EPERM) << File;
        // Every writer opens its folder the same way.
        TReplacementFile Replacement(File);
        // TReplacementFile must refuse the same path with the same EPERM.
        EXPECT_FALSE(Replacement.Create()) << File;
        EXPECT_EQ(errno, EPERM) << File;
    }
    EXPECT_EQ(TextOf(Root.Path("project/debug.txt")), "the victim's notes\n");
    EXPECT_EQ(Root.Entries(), (std::vector<std::string>{"project", "shared"}));
    // Only debug.txt may remain in the project folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Root.Path("project")), {}), 1)
        << "nothing new in the victim's folder";

    // The user's own links, and root's (the system's /var/run), are followed.
    fs::create_symlink(Root.Path("project"), Root.Path("own"));
    // A link owned by this user is followed, so project/state is made through it.
    EXPECT_TRUE(CreateFoldersFor(Root.Path("own/state/debug.txt")));
    EXPECT_TRUE(fs::is_directory(Root.Path("project/state")));
}

TEST(CreateFoldersFor, RefusesAFolderOfAnotherUserOrOneOthersMayWriteIn)
{
    TTempFolder Root;
    fs::create_directories(Root.Path("mine"));
    fs::permissions(Root.Path("mine"), fs::perms(0755));
    // A 0755 folder of the user's own is accepted as it is.
    EXPECT_TRUE(CreateFoldersFor(Root.Path("mine/debug.txt")));
    fs::create_directories(Root.Path("shared"));
    fs::permissions(Root.Path("shared"), fs::perms(0777));
    errno = 0;
    // A folder anyone may write in is refused with EPERM when it would hold the file directly.
    EXPECT_FALSE(CreateFoldersFor(Root.Path("shared/debug.txt")));
    EXPECT_EQ(errno, EPERM);
    // Beneath a shared folder, the folder the program makes is private, so it may be used.
    EXPECT_TRUE(CreateFoldersFor(Root.Path("shared/marblecloud/debug.txt")));
    EXPECT_EQ(Mode(Root.Path("shared/marblecloud")), 0700u);
    // Changing the owner to another user takes root.
    if (::geteuid() == 0)
    {
        fs::create_directories(Root.Path("theirs"));
        fs::permissions(Root.Path("theirs"), fs::perms(0700));
        ASSERT_EQ(::chown(Root.Path("theirs").c_str(), Stranger, StrangerGroup), 0);
        EXPECT_FALSE(CreateFoldersFor(Root.Path("theirs/debug.txt")));
    }
}

TEST(ReadVideosFolder, IgnoresAUserDirsFileOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user takes root to make";
    TTempFolder Home;
    fs::create_directory(Home.Path(".config"));
    const std::string File = Home.Path(".config/user-dirs.dirs");
    std::ofstream(File) << "XDG_VIDEOS_DIR=\"/srv/theirs\"\nXDG_PICTURES_DIR=\"/srv/theirs\"\n";
    ASSERT_EQ(::chown(File.c_str(), Stranger, StrangerGroup), 0);
    const TEnvironment Environment = {{"HOME", Home.Root()}};
    // A user-dirs.dirs owned by another user is passed over by both readers, even though it names
    // both folders.
    EXPECT_EQ(ReadVideosFolder(Home.Path(".config"), Home.Root(), EnvironmentOf({})), "");
    EXPECT_EQ(ReadPicturesFolder(Home.Path(".config"), Home.Root(), EnvironmentOf({})), "");
    // DecideFilePlaces falls back to Videos and Pictures under HOME, and its Note names the file
    // and the reason.
    const TFilePlaces Places = DecideFilePlaces("/usr/bin/demo", false, EnvironmentOf(Environment));
    EXPECT_EQ(Places.RecordingFolder, Home.Path("Videos/"));
    EXPECT_EQ(Places.PicturesFolder, Home.Path("Pictures/"));
    EXPECT_THAT(Places.Note, testing::HasSubstr(File));
    EXPECT_THAT(Places.Note, testing::HasSubstr("another user"));
}

TEST(ReadVideosFolder, AFifoAsUserDirsFileDoesNotHold)
{
    TTempFolder Home;
    fs::create_directory(Home.Path(".config"));
    const std::string File = Home.Path(".config/user-dirs.dirs");
    // Opening a FIFO for reading waits until a writer appears, so a reader that does not guard
    // against it would hold DecideFilePlaces forever.
    ASSERT_EQ(::mkfifo(File.c_str(), 0600), 0);
    const TEnvironment Environment = {{"HOME", Home.Root()}};
    // DecideFilePlaces runs on its own thread, so the test can give up after EventTimeout instead
    // of waiting with it.
    auto Decided = std::async(std::launch::async, [&Environment] {
        return DecideFilePlaces("/usr/bin/demo", false, EnvironmentOf(Environment));
    });
    const bool Done = Decided.wait_for(EventTimeout) == std::future_status::ready;
    // Lets a held reader go (each open of the FIFO waits anew), so that the test ends and says so.
    while (!Done && Decided.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (const int Writer = ::open(File.c_str(), O_WRONLY | O_NONBLOCK); Writer >= 0)
            ::close(Writer);
    // The test fails only after the thread is freed, so that the future's destructor does not wait
    // on it.
    ASSERT_TRUE(Done) << "reading user-dirs.dirs waited on a FIFO";
    const TFilePlaces Places = Decided.get();
    EXPECT_EQ(Places.RecordingFolder, Home.Path("Videos/"));
    EXPECT_THAT(Places.Note, testing::HasSubstr("not a regular file"));
}

// The log holds the start line alone, with an elapsed time under ten seconds and a CR LF ending.
MATCHER(IsTheStartLine, "is the start line alone")
{
    return testing::Matches(
        testing::MatchesRegex("00:00:00:0[0-9]\\.[0-9]{3} - Program start\r\n"))(arg);
}

// The first case gives XDG_CONFIG_HOME as nullptr and XDG_STATE_HOME as empty and expects both
// default places under HOME; the second sets both and expects them to be used.
TEST(StartUpInAReadOnlyFolder, KeepsEveryFileInTheXdgPlacesAndMakesTheirFolders)
{
    TTempFolder Root;
    fs::create_directory(Root.Path("bin"));
    TReadOnlyFolder ReadOnly(Root.Path("bin"));
    if (!ReadOnly.IsReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.Problem();
    const std::string Home = Root.Path("home");
    const std::string ConfigHome = Root.Path("config"), StateHome = Root.Path("state");
    fs::create_directory(Home);
    const struct
    {
        const char* ConfigHome;
        const char* StateHome;
        std::string Ini;
        std::string Log;
    } Cases[] = {
        {nullptr, "", Home + "/.config/marblecloud/demo.INI",
         Home + "/.local/state/marblecloud/debug.txt"},
        {ConfigHome.c_str(), StateHome.c_str(), ConfigHome + "/marblecloud/demo.INI",
         StateHome + "/marblecloud/debug.txt"},
    };
    for (const auto& Case : Cases)
    {
        TEnvironmentChange Change{{"HOME", Home.c_str()},
                                  {"XDG_CONFIG_HOME", Case.ConfigHome},
                                  {"XDG_STATE_HOME", Case.StateHome},
                                  {"XDG_VIDEOS_DIR", nullptr}};
        // The executable sits in the read-only bin, so every file must go to the XDG places.
        SetUpGlobals(Root.Path("bin/demo.bin"));
        EXPECT_THAT(ReadWholeFile(Case.Log), IsTheStartLine()) << Case.Log;
        // The folder made for the log must be private to the user.
        EXPECT_EQ(Mode(fs::path(Case.Log).parent_path()), 0700u);
        EXPECT_EQ(GetIniFileName(), Case.Ini);
        // The settings folder waits for the first save.
        EXPECT_FALSE(fs::exists(fs::path(Case.Ini).parent_path()));
        EXPECT_EQ(GetExePath(), Root.Path("bin/"));
    }
    // The Videos folder is not made at start, only when GetRecordingFolder is first called.
    EXPECT_FALSE(fs::exists(Home + "/Videos"));
    EXPECT_EQ(GetRecordingFolder(), Home + "/Videos/");
    EXPECT_TRUE(fs::is_directory(Home + "/Videos")) << "made when asked for";
    // Nothing is written beside the executable.
    EXPECT_TRUE(fs::is_empty(Root.Path("bin")));
}

TEST(StartUpInAWritableFolder, KeepsEveryFileBesideTheExecutable)
{
    TTempFolder Root;
    const std::string Home = Root.Path("home");
    // HOME points to a folder that is never made, and the check below shows that starting beside
    // the executable creates nothing there.
    TEnvironmentChange Change{{"HOME", Home.c_str()}, {"XDG_CONFIG_HOME", nullptr}};
    SetUpGlobals(Root.Path("demo"));
    // The log is the only file made at start; the settings file waits for a save.
    EXPECT_EQ(Root.Entries(), std::vector<std::string>{"debug.txt"});
    EXPECT_THAT(ReadWholeFile(Root.Path("debug.txt")), IsTheStartLine());
    EXPECT_EQ(GetIniFileName(), Root.Path("demo.INI"));
    EXPECT_EQ(GetRecordingFolder(), Root.Root() + "/");
    // Asking for the recording folder beside the executable adds no entry.
    EXPECT_EQ(Root.Entries(), std::vector<std::string>{"debug.txt"});
}
} // namespace
