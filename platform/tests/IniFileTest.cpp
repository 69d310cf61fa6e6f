/*
 * Tests the INI reader and writer on real files in a temporary folder. It covers case-insensitive
 * sections and keys, strict 32-bit integer parsing with defaults, and LF, CR LF, CR and
 * byte-order-mark files. It also covers edits that keep every unrelated byte, new sections written
 * with the file's own line ending, and UpdateFile replacing the file while keeping its permissions
 * and following links. A file that could not be read or fully rewritten stays in place. Put and
 * Get move raw bytes, so line endings compare exactly; UpdateError flattens the nested exception
 * into one string. Cases that could hang or that change process limits run in a forked child,
 * which reports by exit code.
 */
#include "platform/IniFile.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class IniFile : public testing::Test
{
protected:
    // Binary streams carry the exact bytes, so CR and LF reach the file and come back unchanged.
    void Put(const std::string& Text) const { std::ofstream(FFile, std::ios::binary) << Text; }
    std::string Get() const
    {
        std::ostringstream Text;
        Text << std::ifstream(FFile, std::ios::binary).rdbuf();
        return Text.str();
    }

    TTempFolder FFolder;
    // Declared after FFolder, and members initialise in declaration order, so the folder exists
    // when this path is built.
    const std::string FFile = FFolder.Path("demo.INI");
};

/// The message UpdateFile raises, then the cause nested in it on a line of its own; empty when it
/// raises nothing.
std::string UpdateError(TIniFile& Ini)
{
    try
    {
        Ini.UpdateFile();
        return "";
    }
    catch (const EIniError& Error)
    {
        try
        {
            // Rethrows the nested cause when Error carries one; without one, the outer message
            // stands alone.
            std::rethrow_if_nested(Error);
            return Error.what();
        }
        catch (const std::exception& Cause)
        {
            // For example, "Unable to write to X" then "X: No such file or directory".
            return Error.what() + std::string("\n") + Cause.what();
        }
    }
}

// The seven keys of the program's settings, in the order it writes them.
const std::pair<const char*, int32_t> Settings[] = {
    {"BallCount", 63}, {"SpeedRange", 1}, {"SizeRange", 8},   {"Gravity", 0},
    {"Heat", 0},       {"Damping", 50},   {"GravConst", 100},
};

// Writes all seven keys but changes only BallCount's value, so tests can see which keys were
// replaced and which were appended.
void WriteSettings(TIniFile& Ini, int32_t BallCount)
{
    for (const auto& [Key, Value] : Settings)
        Ini.WriteInteger("Settings", Key, std::string(Key) == "BallCount" ? BallCount : Value);
}

TEST_F(IniFile, ReadsIntegersOrTheDefault)
{
    // Loose comes before any section and cannot be reached. [settings], [SETTINGS] and "[ Padded ]
    // trailing words" each open a section; only the first equal one counts, so Later is
    // unreachable.
    const std::string Text = "Loose=3\n"
                             "; comment=7\n"
                             "[settings]\n"
                             "Plain=42\n"
                             "  Spaced  =   -17   \n"
                             "Tabbed=\t+5\t\n"
                             "NegativeZero=-0\n"
                             "Max=2147483647\n"
                             "Min=-2147483648\n"
                             "TooBig=2147483648\n"
                             "TooSmall=-2147483649\n"
                             "Huge=99999999999999999999999\n"
                             "Zeros=0000000000000000000000012\n"
                             "Empty=\n"
                             "Blank=   \n"
                             "Word=abc\n"
                             "Trailing=12abc\n"
                             "Inner=1 2\n"
                             "SignOnly=-\n"
                             "SignApart=- 3\n"
                             "TwoSigns=+-3\n"
                             "Hex=0x10\n"
                             "Real=1.5\n"
                             "Twice=1\n"
                             "twice=2\n"
                             "NoEquals\n"
                             ";Commented=9\n"
                             "[Other]\n"
                             "Plain=99\n"
                             "[SETTINGS]\n"
                             "Later=5\n"
                             "[ Padded ] trailing words\n"
                             "Last=8";
    const struct
    {
        const char* Section;
        const char* Key;
        int32_t Expected;
    } Cases[] = {
        {"Settings", "Plain", 42},       {"SETTINGS", "pLAIN", 42},
        {"Settings", "Spaced", -17},     {"Settings", "Tabbed", 5},
        {"Settings", "NegativeZero", 0}, {"Settings", "Zeros", 12},
        {"Settings", "Max", INT32_MAX},  {"Settings", "Min", INT32_MIN},
        {"Settings", "Twice", 1},        {"Other", "Plain", 99},
        {"padded", "last", 8},           {"Missing", "Plain", -77},
        {"Settings", "Later", -77}, // only the first of two equal sections counts
    };
    // These keys of the first section give the default.
    const char* Unusable[] = {"TooBig",   "TooSmall", "Huge",      "Empty",     "Blank",    "Word",
                              "Trailing", "Inner",    "SignOnly",  "SignApart", "TwoSigns", "Hex",
                              "Real",     "NoEquals", "Commented", "Missing",   "Loose"};
    // The same text is rebuilt with CR LF and with lone CR endings, so each case runs on every
    // ending; the last line has no ending in all of them.
    std::string CrLf;
    std::string Cr;
    for (char C : Text)
    {
        CrLf += C == '\n' ? std::string("\r\n") : std::string(1, C);
        Cr += C == '\n' ? '\r' : C;
    }
    // With the mark in front, the same values must still be found.
    const std::string Bom = "\xEF\xBB\xBF";
    const std::pair<std::string, const char*> Files[] = {
        {Text, " (LF)"}, {CrLf, " (CR LF)"}, {Cr, " (CR)"}, {Bom + CrLf, " (BOM, CR LF)"}};
    for (const auto& [File, Kind] : Files)
    {
        Put(File);
        const TIniFile Ini(FFile);
        for (const auto& Case : Cases)
            EXPECT_EQ(Ini.ReadInteger(Case.Section, Case.Key, -77), Case.Expected)
                << Case.Section << "/" << Case.Key << Kind;
        for (const char* Key : Unusable)
            EXPECT_EQ(Ini.ReadInteger("Settings", Key, -77), -77) << Key << Kind;
    }
}

TEST_F(IniFile, AMissingFileGivesTheDefaultsAndIsNotCreatedByReading)
{
    const TIniFile Ini(FFile);
    EXPECT_EQ(Ini.ReadInteger("Settings", "BallCount", 63), 63);
    EXPECT_FALSE(std::filesystem::exists(FFile));
}

TEST_F(IniFile, ANewFileHoldsTheKeysInTheOrderWritten)
{
    TIniFile Ini(FFile);
    WriteSettings(Ini, 63);
    // WriteInteger changes the in-memory copy, so the value reads back at once while no file
    // exists yet.
    EXPECT_EQ(Ini.ReadInteger("Settings", "Damping", -1), 50); // before it reaches the disk
    EXPECT_FALSE(std::filesystem::exists(FFile));
    Ini.UpdateFile();
    // A new file gets CR LF endings and the keys in the order they were written.
    EXPECT_EQ(Get(), "[Settings]\r\nBallCount=63\r\nSpeedRange=1\r\nSizeRange=8\r\nGravity=0\r\n"
                     "Heat=0\r\nDamping=50\r\nGravConst=100\r\n");
    EXPECT_EQ(TIniFile(FFile).ReadInteger("settings", "gravconst", -1), 100);
}

// A folder name with blanks, '=' and brackets inside comes back as written, beside the integers.
TEST_F(IniFile, TextValuesReadBackAsWrittenBesideTheIntegers)
{
    Put("[Settings]\r\nBallCount=63\r\n");
    TIniFile Ini(FFile);
    EXPECT_EQ(Ini.ReadString("Setups", "Folder", "none"), "none");
    // Only the first '=' splits key from value, so the '=' and brackets inside need no escaping.
    Ini.WriteString("Setups", "Folder", "/home/a b/[x]=y");
    Ini.UpdateFile();
    EXPECT_EQ(Get(), "[Settings]\r\nBallCount=63\r\n[Setups]\r\nFolder=/home/a b/[x]=y\r\n");
    const TIniFile Again(FFile);
    EXPECT_EQ(Again.ReadString("setups", "folder", ""), "/home/a b/[x]=y");
    EXPECT_EQ(Again.ReadString("Settings", "BallCount", ""), "63");
    EXPECT_EQ(Again.ReadInteger("Settings", "BallCount", -1), 63);
}

TEST_F(IniFile, WritingChangesOnlyTheWrittenKeys)
{
    Put("; marblecloud\n"
        "[Window]\n"
        "Left=10\n"
        "BallCount=1\n"
        "\n"
        "[settings]\n"
        " ballcount = 5000 \n"
        "Extra=keep me\n"
        "Heat=7\n"
        "heat=8\n"
        ";Gravity=3\n"
        "SpeedRange=1\n"
        "\n"
        "\n"
        "[Settings]\n"
        "Gravity=4\n"
        "[Tail]\n"
        "X=1");
    TIniFile Ini(FFile);
    WriteSettings(Ini, 2000);
    // Keys already in the first [settings] keep their spelling, padding and place; only the value
    // changes, and the trailing blanks go (" ballcount = 5000 " becomes " ballcount = 2000"). The
    // duplicate heat, the commented Gravity and the later [Settings] stay as they are. Missing
    // keys are added after the section's last key, before the blank lines, with LF like the rest
    // of the file.
    Ini.UpdateFile();
    EXPECT_EQ(Get(), "; marblecloud\n"
                     "[Window]\n"
                     "Left=10\n"
                     "BallCount=1\n"
                     "\n"
                     "[settings]\n"
                     " ballcount = 2000\n"
                     "Extra=keep me\n"
                     "Heat=0\n"
                     "heat=8\n"
                     ";Gravity=3\n"
                     "SpeedRange=1\n"
                     "SizeRange=8\n"
                     "Gravity=0\n"
                     "Damping=50\n"
                     "GravConst=100\n"
                     "\n"
                     "\n"
                     "[Settings]\n"
                     "Gravity=4\n"
                     "[Tail]\n"
                     "X=1");
}

TEST_F(IniFile, AMissingSectionGoesAtTheEndWithTheFilesLineEnding)
{
    const struct
    {
        const char* Before;
        const char* After;
    } Cases[] = {
        {"[Window]\r\nLeft=10\r\n", "[Window]\r\nLeft=10\r\n[Settings]\r\nHeat=5\r\n"},
        {"[Window]\r\nLeft=10", "[Window]\r\nLeft=10\r\n[Settings]\r\nHeat=5\r\n"},
        {"[Window]\nLeft=10\n\n", "[Window]\nLeft=10\n\n[Settings]\nHeat=5\n"},
        {"[Settings]", "[Settings]\r\nHeat=5\r\n"},
        {"[Settings]\nBallCount=3", "[Settings]\nBallCount=3\nHeat=5\n"},
        {"", "[Settings]\r\nHeat=5\r\n"},
    };
    // A file with no line ending gets CR LF, as in the "[Settings]" and empty cases. Otherwise the
    // file's ending is used, and a last line without one gets it before the new text.
    for (const auto& Case : Cases)
    {
        Put(Case.Before);
        TIniFile Ini(FFile);
        Ini.WriteInteger("Settings", "Heat", 5);
        Ini.UpdateFile();
        EXPECT_EQ(Get(), Case.After) << Case.Before;
    }
}

TEST_F(IniFile, ALastLineEndedByALoneCarriageReturnKeepsItsValue)
{
    const struct
    {
        const char* Before;
        int32_t Read; // the ball count read from Before
        const char* After;
    } Cases[] = {
        {"[Settings]\r\nBallCount=500\r", 500,
         "[Settings]\r\nBallCount=500\r\nSpeedRange=1\r\nSizeRange=8\r\nGravity=0\r\nHeat=0\r\n"
         "Damping=50\r\nGravConst=100\r\n"},
        {"[Settings]\nGravConst=100\nBallCount=500\r", 500,
         "[Settings]\nGravConst=100\nBallCount=500\r\nSpeedRange=1\nSizeRange=8\nGravity=0\n"
         "Heat=0\nDamping=50\n"},
        // A file whose only line ends with CR is a CR file, and stays one.
        {"; by hand\r", 63,
         "; by hand\r[Settings]\rBallCount=500\rSpeedRange=1\rSizeRange=8\rGravity=0\rHeat=0\r"
         "Damping=50\rGravConst=100\r"},
    };
    // In the LF file, the CR-ended last line becomes CR LF and the appended keys end with LF.
    // GravConst is not added there because the file already holds it.
    for (const auto& Case : Cases)
    {
        Put(Case.Before);
        TIniFile Ini(FFile);
        EXPECT_EQ(Ini.ReadInteger("Settings", "BallCount", 63), Case.Read) << Case.Before;
        WriteSettings(Ini, 500);
        Ini.UpdateFile();
        EXPECT_EQ(Get(), Case.After) << Case.Before;
        EXPECT_EQ(TIniFile(FFile).ReadInteger("Settings", "BallCount", 63), 500) << Case.Before;
    }
}

TEST_F(IniFile, ARewrittenFileKeepsItsByteOrderMarkAndLineEnds)
{
    // Before, a mark or CR-only line ends hid "[Settings]", so every value read as its default
    // and the write added a second section.
    const std::string Bom = "\xEF\xBB\xBF";
    // All six pairs of mark (none or UTF-8) and ending run the same edit. BallCount and Heat
    // change in place, and the other five keys follow Heat, before [Other].
    for (const std::string& Mark : {std::string(), Bom})
        for (const char* End : {"\n", "\r\n", "\r"})
        {
            const auto Lines = [&](std::initializer_list<const char*> Texts) {
                std::string File = Mark;
                for (const char* Text : Texts)
                    File += Text + std::string(End);
                return File;
            };
            // The trace prints the mark and ending escaped, so a failure names the pair.
            SCOPED_TRACE(testing::PrintToString(Lines({"mark and ending"})));
            Put(Lines({"[Settings]", "BallCount=500", "Heat=7", "[Other]", "X=1"}));
            TIniFile Ini(FFile);
            EXPECT_EQ(Ini.ReadInteger("Settings", "BallCount", 63), 500);
            EXPECT_EQ(Ini.ReadInteger("Other", "X", 0), 1);
            WriteSettings(Ini, 2000);
            Ini.UpdateFile();
            EXPECT_EQ(Get(), Lines({"[Settings]", "BallCount=2000", "Heat=0", "SpeedRange=1",
                                    "SizeRange=8", "Gravity=0", "Damping=50", "GravConst=100",
                                    "[Other]", "X=1"}));
        }
}

TEST_F(IniFile, ANewLineInACarriageReturnFileNeverSwallowsALineFeedAfterIt)
{
    // Ended by a lone CR, the new line and the blank line after it would read as one CR LF line.
    Put("[Settings]\rBallCount=1\r\n\n[Other]\rX=1\r");
    TIniFile Ini(FFile);
    Ini.WriteInteger("Settings", "Heat", 5);
    Ini.UpdateFile();
    // Heat=5 follows the CR LF-ended key line and ends in CR LF too, so the "\n" after it stays a
    // blank line and [Other] keeps its bytes.
    EXPECT_EQ(Get(), "[Settings]\rBallCount=1\r\nHeat=5\r\n\n[Other]\rX=1\r");
}

TEST_F(IniFile, ReplacingKeepsThePermissionsAndAnUnchangedFileIsLeftAlone)
{
    Put("[Settings]\nHeat=1\n");
    ::chmod(FFile.c_str(), 0640);
    struct stat Before, After;
    ASSERT_EQ(::stat(FFile.c_str(), &Before), 0);

    TIniFile Same(FFile);
    Same.WriteInteger("Settings", "Heat", 1);
    Same.UpdateFile();
    ASSERT_EQ(::stat(FFile.c_str(), &After), 0);
    // Writing an equal value keeps the same inode, so no new file was written.
    EXPECT_EQ(After.st_ino, Before.st_ino);

    TIniFile Changed(FFile);
    Changed.WriteInteger("Settings", "Heat", 2);
    Changed.UpdateFile();
    ASSERT_EQ(::stat(FFile.c_str(), &After), 0);
    // A changed value gives a new inode that keeps mode 0640, and no temporary file is left in the
    // folder.
    EXPECT_NE(After.st_ino, Before.st_ino); // replaced, never rewritten in place
    EXPECT_EQ(After.st_mode & 07777, 0640u);
    EXPECT_EQ(Get(), "[Settings]\nHeat=2\n");
    EXPECT_EQ(FFolder.Entries(), std::vector<std::string>{"demo.INI"});
}

TEST_F(IniFile, ANewFileGetsTheUsualPermissions)
{
    // 0644 is 0666 with the 022 mask taken off; the old mask is restored before the check.
    const mode_t Mask = ::umask(022);
    TIniFile Ini(FFile);
    Ini.WriteInteger("Settings", "Heat", 2);
    Ini.UpdateFile();
    ::umask(Mask);
    struct stat Info;
    ASSERT_EQ(::stat(FFile.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0644u);
}

TEST_F(IniFile, WritingThroughALinkChangesTheFileItPointsTo)
{
    const std::string Real = FFolder.Path("real.INI");
    std::ofstream(Real, std::ios::binary) << "[Settings]\nHeat=1\n";
    std::filesystem::create_symlink(Real, FFile);
    TIniFile Ini(FFile);
    Ini.WriteInteger("Settings", "Heat", 9);
    Ini.UpdateFile();
    // Replacing the file at the link's name would leave a plain file there. Instead the link must
    // survive while the content read through it changes.
    EXPECT_TRUE(std::filesystem::is_symlink(FFile));
    EXPECT_EQ(Get(), "[Settings]\nHeat=9\n");
}

TEST_F(IniFile, AFolderThatDoesNotExistRefusesTheWrite)
{
    const std::string Missing = FFolder.Path("missing/demo.INI");
    TIniFile Ini(Missing);
    Ini.WriteInteger("Settings", "Heat", 2);
    EXPECT_EQ(UpdateError(Ini),
              "Unable to write to " + Missing + "\n" + Missing + ": No such file or directory");
    // The cause is nested under "Unable to write to", and no temporary file is left behind.
    EXPECT_TRUE(FFolder.Entries().empty());
}

TEST_F(IniFile, AnUnreadableFileIsNeverReplaced)
{
    // Root reads files whatever their permissions, so these are made unreadable in other ways: a
    // folder in the file's place, a link that leads to itself, and files that are not regular
    // ones: a FIFO, which would hold a reader until someone writes to it, and a device whose
    // reading never ends.
    const struct
    {
        std::function<void()> Make;
        const char* Cause;
    } Cases[] = {
        {[&] { std::filesystem::create_directory(FFile); }, "Is a directory"},
        {[&] { std::filesystem::create_symlink("demo.INI", FFile); },
         "Too many levels of symbolic links"},
        {[&] { ASSERT_EQ(::mkfifo(FFile.c_str(), 0600), 0); }, "not a regular file"},
        {[&] { std::filesystem::create_symlink("/dev/zero", FFile); }, "not a regular file"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Cause);
        std::filesystem::remove_all(FFile);
        Case.Make();
        // The entry type is recorded to show afterwards that the folder, link or FIFO was not
        // replaced.
        const auto Before = std::filesystem::symlink_status(FFile).type();
        // In a child, so that a read that never ends fails the test rather than holding it.
        const pid_t Child = ::fork();
        // The child exits 0 when the read fell back to the default and the write failed with the
        // expected cause, 2 when only the cause differed, and 1 when the read did not default. The
        // alarm kills it if anything hangs past EventTimeout.
        if (Child == 0)
        {
            ::alarm(static_cast<unsigned>(
                std::chrono::duration_cast<std::chrono::seconds>(EventTimeout).count()));
            TIniFile Ini(FFile);
            const bool Defaulted = Ini.ReadInteger("Settings", "Heat", 3) == 3;
            Ini.WriteInteger("Settings", "Heat", 2);
            const bool Refused = UpdateError(Ini) ==
                                 "Unable to write to " + FFile + "\n" + FFile + ": " + Case.Cause;
            ::_exit(Defaulted && Refused ? 0 : Defaulted ? 2 : 1);
        }
        int Status = 0;
        ::waitpid(Child, &Status, 0);
        // A child killed by the alarm did not exit normally, and this assertion reports the
        // signal.
        ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status);
        EXPECT_EQ(WEXITSTATUS(Status), 0) << "1: not read as no file, 2: wrong error";
        EXPECT_EQ(std::filesystem::symlink_status(FFile).type(), Before);
        EXPECT_EQ(FFolder.Entries(), std::vector<std::string>{"demo.INI"});
    }
}

TEST_F(IniFile, AFullDiskLeavesTheOldFileWhole)
{
    const std::string Old = "; a comment long enough that a copy of this file will not fit\n"
                            "[Settings]\nBallCount=63\n";
    // Old is longer than 40 bytes, so any full copy goes past the limit set in the child.
    Put(Old);
    // A file size limit fails the write the way a full disk does, even for root; the child process
    // keeps the limit away from the rest of the tests.
    const pid_t Child = ::fork();
    if (Child == 0)
    {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG, "File too large",
        // instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit Limit;
        ::getrlimit(RLIMIT_FSIZE, &Limit);
        // Only the soft limit is lowered, which needs no privilege.
        Limit.rlim_cur = 40;
        ::setrlimit(RLIMIT_FSIZE, &Limit);
        TIniFile Ini(FFile);
        Ini.WriteInteger("Settings", "BallCount", 2000);
        const std::string Error = UpdateError(Ini);
        const std::string Expected =
            "Unable to write to " + FFile + "\n" + FFile + ": File too large";
        ::_exit(Error == Expected ? 0 : Error.empty() ? 2 : 1);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "1: wrong message, 2: no error";
    // The original bytes and a single entry show that the partial copy was discarded and the
    // original was not truncated.
    EXPECT_EQ(Get(), Old);
    EXPECT_EQ(FFolder.Entries(), std::vector<std::string>{"demo.INI"});
}
} // namespace
