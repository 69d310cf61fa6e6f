/*
 * Tests the process-wide globals set up at start: path joining, elapsed-time formatting, splitting
 * the executable's name into its folder and settings file, and SetUpGlobals with its debug log.
 * The Globals fixture gives each test a fresh temporary folder that stands in for the executable's
 * folder, so the log is kept there and read back byte for byte. The log tests cover emptying
 * versus appending, the escaping of control characters, links and files of other users in the
 * log's place, and startup errors that name the file and the cause. Guarded's error texts and the
 * running test process's own globals and instance guard are checked last.
 */
#include "globals/Globals.h"
#include "globals/Guarded.h"
#include "platform/SingleInstance.h"
#include "testing/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A "/" is added between parts only where the left side does not already end in one. An empty part
// adds nothing in the middle but still leaves a leading "/" when it comes first, and a part
// starting with "/" keeps it, so "/a" and "/b" give "/a//b".
TEST(JoinPath, JoinsWithExactlyTheDelimitersItNeeds)
{
    const struct
    {
        std::initializer_list<std::string_view> Parts;
        const char* Expected;
    } Cases[] = {
        {{}, ""},
        {{"/a"}, "/a"},
        {{"/a", "b"}, "/a/b"},
        {{"/a/", "b"}, "/a/b"},
        {{"/a", "b", "c.txt"}, "/a/b/c.txt"},
        {{"", "x"}, "/x"},
        {{"/a", "", "x"}, "/a/x"},
        {{"/a", "/b"}, "/a//b"},
        {{"/a", "b/"}, "/a/b/"},
        {{"/opt/tools/", "tmp.avi"}, "/opt/tools/tmp.avi"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(JoinPath(Case.Parts), Case.Expected);
}

// The text is days:hours:minutes:seconds.milliseconds, with two-digit days. For example, 90061001
// ms is 86400000 (1 day) + 3600000 (1 h) + 60000 (1 min) + 1000 (1 s) + 1, giving
// "01:01:01:01.001"; the largest uint32 value still fits as 49 days.
TEST(FormatElapsed, ShowsDaysHoursMinutesSecondsAndMilliseconds)
{
    const struct
    {
        uint32_t Milliseconds;
        const char* Expected;
    } Cases[] = {
        {0, "00:00:00:00.000"},        {999, "00:00:00:00.999"},
        {86399999, "00:23:59:59.999"}, {86400000, "01:00:00:00.000"},
        {90061001, "01:01:01:01.001"}, {4294967295u, "49:17:02:47.295"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(FormatElapsed(Case.Milliseconds), Case.Expected);
}

// The settings file is the executable's name up to its first dot plus ".INI", in the same folder.
// Dots in folder names do not count, and only "/" separates folders.
TEST(SplitExeName, TheSettingsFileTakesTheNameUpToItsFirstDot)
{
    const struct
    {
        const char* ExeFile;
        const char* ExePath;
        const char* IniFileName;
    } Cases[] = {
        {"/opt/tools/demo.exe", "/opt/tools/", "/opt/tools/demo.INI"},
        {"/opt/tools/my.demo", "/opt/tools/", "/opt/tools/my.INI"},
        {"/opt/tools/my.demo.exe", "/opt/tools/", "/opt/tools/my.INI"},
        {"/opt/my.apps/demo.exe", "/opt/my.apps/", "/opt/my.apps/demo.INI"},
        {"/opt/tools/demo", "/opt/tools/", "/opt/tools/demo.INI"},
        {"/opt/tools/.demo.exe", "/opt/tools/", "/opt/tools/.INI"},
        {"/opt/C:tools/a:b", "/opt/C:tools/", "/opt/C:tools/a:b.INI"}, // ':' is no delimiter here
        {"/demo", "/", "/demo.INI"},
        {"demo.exe", "", "demo.INI"},
    };
    for (const auto& Case : Cases)
    {
        // Starting from "stale" shows that both outputs are replaced, not appended to.
        std::string ExePath = "stale", IniFileName = "stale";
        SplitExeName(Case.ExeFile, ExePath, IniFileName);
        EXPECT_EQ(ExePath, Case.ExePath) << Case.ExeFile;
        EXPECT_EQ(IniFileName, Case.IniFileName) << Case.ExeFile;
    }
}

namespace
{
class Globals : public testing::Test
{
protected:
    // The file is read in binary so the log's "\r\n" endings arrive as written.
    static std::string Read(const std::string& File)
    {
        std::ostringstream Text;
        Text << std::ifstream(File, std::ios::binary).rdbuf();
        return Text.str();
    }

    // Each test gets its own empty folder, which stands in for the executable's folder.
    TTempFolder FFolder;
};

// The elapsed time depends on how busy the machine is, but stays far below a second here.
const char* const LogLine = "00:00:00:00\\.[0-9][0-9][0-9] - ";

TEST_F(Globals, StartUpEmptiesTheLogAndWritesOneLine)
{
    // A line from before must be gone after start; "marble.cloud.bin" gives the settings name
    // "marble.INI".
    std::ofstream(FFolder.Path("debug.txt")) << "a line from an earlier run\r\n";
    SetUpGlobals(FFolder.Path("marble.cloud.bin"));
    EXPECT_EQ(GetExePath(), FFolder.Root() + "/");
    EXPECT_EQ(GetIniFileName(), FFolder.Path("marble.INI"));
    const std::string Log = Read(FFolder.Path("debug.txt"));
    EXPECT_THAT(Log, testing::MatchesRegex(std::string(LogLine) + "Program start\r\n"));

    // DebugLog adds its line after the start line and keeps everything before it.
    DebugLog("more");
    const std::string Longer = Read(FFolder.Path("debug.txt"));
    ASSERT_EQ(Longer.substr(0, Log.size()), Log);
    EXPECT_THAT(Longer.substr(Log.size()),
                testing::MatchesRegex(std::string(LogLine) + "more\r\n"));
}

TEST_F(Globals, AStartBesideAWindowAddsToItsLogUnlessThereIsNoneOrItIsLarge)
{
    const std::string Earlier = "00:00:00:01.000 - a line of the window\r\n";
    std::ofstream(FFolder.Path("debug.txt")) << Earlier;
    // In Append mode an existing log keeps its lines, and the start line follows them.
    SetUpGlobals(FFolder.Path("marblecloud"), TLogStart::Append);
    const std::string Log = Read(FFolder.Path("debug.txt"));
    ASSERT_EQ(Log.substr(0, Earlier.size()), Earlier);
    EXPECT_THAT(Log.substr(Earlier.size()),
                testing::MatchesRegex(std::string(LogLine) + "Program start\r\n"));

    // A missing log, or one of 1 MiB, is started afresh with only the start line.
    for (const bool Large : {false, true})
    {
        if (Large)
            std::ofstream(FFolder.Path("debug.txt")) << std::string(1 << 20, 'x');
        else
            std::filesystem::remove(FFolder.Path("debug.txt"));
        SetUpGlobals(FFolder.Path("marblecloud"), TLogStart::Append);
        EXPECT_THAT(Read(FFolder.Path("debug.txt")),
                    testing::MatchesRegex(std::string(LogLine) + "Program start\r\n"))
            << Large;
    }
}

TEST_F(Globals, EveryLogLineIsOneLineWithoutControlCharacters)
{
    SetUpGlobals(FFolder.Path("marblecloud"));
    const std::string Start = Read(FFolder.Path("debug.txt"));
    // Control bytes, CR and LF included, are written as \xNN escapes, so one message stays on one
    // line and carries no terminal sequences; the regex doubles each backslash.
    DebugLog("seed \"\x1b]0;owned\x07\x1b[2J\" and\r\na forged line\x9b");
    EXPECT_THAT(Read(FFolder.Path("debug.txt")).substr(Start.size()),
                testing::MatchesRegex(std::string(LogLine) +
                                      "seed \"\\\\x1b]0;owned\\\\x07\\\\x1b\\[2J\" "
                                      "and\\\\x0d\\\\x0aa forged line\\\\x9b\r\n"));
}

TEST_F(Globals, ALinkInTheLogsPlaceIsReplacedAndWhatItPointsToLeftAlone)
{
    const std::string Log = FFolder.Path("debug.txt");
    const std::string Kept = FFolder.Path("kept.txt");
    const std::string Missing = FFolder.Path("missing.txt");
    std::ofstream(Kept) << "not the log\n";
    // A link in the log's place, whether its target exists or not, is replaced by a regular file;
    // the existing target keeps its text and the missing one is not created.
    for (const std::string& Target : {Kept, Missing})
    {
        SCOPED_TRACE(Target);
        std::filesystem::remove(Log);
        std::filesystem::create_symlink(Target, Log);
        SetUpGlobals(FFolder.Path("demo"));
        DebugLog("more");
        EXPECT_FALSE(std::filesystem::is_symlink(Log));
        EXPECT_THAT(Read(Log), testing::MatchesRegex(std::string(LogLine) + "Program start\r\n" +
                                                     LogLine + "more\r\n"));
    }
    EXPECT_EQ(Read(Kept), "not the log\n");
    EXPECT_FALSE(std::filesystem::exists(Missing));
}

TEST_F(Globals, TheLogNeverEmptiesAnotherFileNorTakesOneOfAnotherUser)
{
    // A hard link in the log's place, as a backup by cp -al leaves one: emptied in place, the
    // file it shares its text with would lose it too.
    const std::string Log = FFolder.Path("debug.txt");
    const std::string Backup = FFolder.Path("backup.txt");
    std::ofstream(Backup) << "an older log\n";
    // The hard link shares its text with Backup, so starting must replace the log rather than
    // empty it in place.
    ASSERT_EQ(::link(Backup.c_str(), Log.c_str()), 0);
    SetUpGlobals(FFolder.Path("demo"));
    EXPECT_THAT(Read(Log), testing::MatchesRegex(std::string(LogLine) + "Program start\r\n"));
    EXPECT_EQ(Read(Backup), "an older log\n");

    if (::geteuid() != 0)
        return; // making a file of another user takes root
    std::filesystem::remove(Log);
    std::ofstream(Log) << "theirs\n";
    // A log owned by another user stops start-up with EStartupError, and the file keeps its text.
    ASSERT_EQ(::chown(Log.c_str(), 65534, 65534), 0);
    try
    {
        SetUpGlobals(FFolder.Path("demo"));
        ADD_FAILURE() << "started with a log of another user";
    }
    catch (const EStartupError& Error)
    {
        EXPECT_EQ(Error.what(), "Cannot create " + Log + ": owned by another user");
    }
    EXPECT_EQ(Read(Log), "theirs\n");
}

TEST_F(Globals, StartUpFailsWithTheFileAndTheCause)
{
    // Should an open wait on a FIFO, the alarm ends the test instead of holding it for good.
    ::alarm(20);
    for (const char* Folder : {"taken", "fifo", "read-fifo"})
        std::filesystem::create_directory(FFolder.Path(Folder));
    std::filesystem::create_directory(FFolder.Path("taken/debug.txt"));
    ASSERT_EQ(::mkfifo(FFolder.Path("fifo/debug.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(FFolder.Path("read-fifo/debug.txt").c_str(), 0600), 0);
    // A reader held open means a write-only open would succeed at once; the read below returning 0
    // shows that nothing was sent through it.
    const int Reader = ::open(FFolder.Path("read-fifo/debug.txt").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Reader, 0);
    const struct
    {
        std::string ExeFile;
        std::string Message;
    } Cases[] = {
        {FFolder.Path("missing/demo"),
         "Cannot create " + FFolder.Path("missing/debug.txt") + ": No such file or directory"},
        {FFolder.Path("taken/demo"),
         "Cannot create " + FFolder.Path("taken/debug.txt") + ": Is a directory"},
        {FFolder.Path("fifo/demo"),
         "Cannot create " + FFolder.Path("fifo/debug.txt") + ": not a regular file"},
        {FFolder.Path("read-fifo/demo"),
         "Cannot create " + FFolder.Path("read-fifo/debug.txt") + ": not a regular file"},
    };
    // Each case must throw EStartupError whose text names the log's path and the reason.
    for (const auto& Case : Cases)
    {
        try
        {
            SetUpGlobals(Case.ExeFile);
            ADD_FAILURE() << "no error for " << Case.ExeFile;
        }
        catch (const EStartupError& Error)
        {
            EXPECT_EQ(Error.what(), Case.Message);
        }
    }
    char Byte;
    EXPECT_EQ(::read(Reader, &Byte, 1), 0) << "nothing was written into the FIFO";
    ::close(Reader);
    ::alarm(0);
}

TEST_F(Globals, TheLogMustExistOnceStarted)
{
    // Once started, the log is not recreated: DebugLog throws EInOutError, DebugLogQuietly passes
    // over the loss, and neither makes the file again.
    SetUpGlobals(FFolder.Path("demo"));
    std::filesystem::remove(FFolder.Path("debug.txt"));
    EXPECT_THROW(DebugLog("lost"), EInOutError);
    EXPECT_NO_THROW(DebugLogQuietly("lost quietly"));
    EXPECT_FALSE(std::filesystem::exists(FFolder.Path("debug.txt")));
}

TEST(Guarded, HandsEveryErrorOnAsTextAndSkipsTheRestOfTheHandler)
{
    std::vector<std::string> Errors;
    const auto Note = [&Errors](const std::string& Text) { Errors.push_back(Text); };
    bool RestRan = false;
    // The first handler throws before setting RestRan, so false shows the rest was skipped. Five
    // calls give four texts, since the handler that throws nothing reports nothing; the nested
    // cause follows its outer error on its own line.
    Guarded(
        [&] {
            throw std::runtime_error("Could not add frame");
            RestRan = true;
        },
        Note);
    Guarded([] { throw 42; }, Note);
    Guarded([] { throw std::bad_alloc(); }, Note);
    Guarded(
        [] {
            try
            {
                throw std::runtime_error("No space left on device");
            }
            catch (const std::exception&)
            {
                std::throw_with_nested(std::runtime_error("Could not add frame"));
            }
        },
        Note);
    Guarded([] {}, Note);
    EXPECT_FALSE(RestRan);
    EXPECT_EQ(Errors,
              (std::vector<std::string>{"Could not add frame", "Unknown error", "Out of memory",
                                        "Could not add frame\nNo space left on device"}));
}

TEST(GlobalsOfThisProcess, LiveBesideTheRunningExecutable)
{
    // Without an argument, SetUpGlobals uses the running executable, whose folder is found here
    // through the resolved /proc/self/exe.
    const std::string Folder =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    SetUpGlobals();
    EXPECT_EQ(GetExePath(), Folder);
    EXPECT_EQ(GetIniFileName(), Folder + "globals_tests.INI");
    EXPECT_TRUE(std::filesystem::exists(Folder + "debug.txt"));
}

TEST(GlobalsOfThisProcess, KeepTheInstanceGuardUntilTheEnd)
{
    const std::string Name = "MarbleGlobalsTest" + std::to_string(::getpid());
    // The first call takes the guard and keeps it, so a second lock under the same name finds the
    // program already running.
    ASSERT_FALSE(IsAlreadyRunning(Name));
    TInstanceLock Other;
    EXPECT_TRUE(IsAlreadyRunning(Name, Other));
    std::error_code Ignored;
    // Removes the lock files named Name-euid.lock that the test left in each lock folder, ignoring
    // any that are absent.
    for (const std::string& Folder : LockFolders())
        std::filesystem::remove(Folder + "/" + Name + "-" + std::to_string(::geteuid()) + ".lock",
                                Ignored);
}
} // namespace
