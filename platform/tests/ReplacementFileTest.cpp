/*
 * Tests TReplacementFile, which writes a new version of a file under a temporary name beside it
 * and renames it into place on Commit. Create makes the temporary file, WriteAll fills it through
 * Handle, and Commit puts it in place; Commit(true) is used when no file may already hold the
 * name. The cases check that only the read and write bits carry over, that anything at the name
 * owned by another user is left untouched with EPERM, that our own links are followed, and that a
 * swap made through the BeforeRename hook is caught. Tests that need files of another user run
 * only as root. TemporaryName, TemporaryTarget and OpenOwnFileForReading are tested at the end.
 */
#include "platform/ReplacementFile.h"
#include "platform/tests/ReplacementFileHooks.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Files are chowned to this uid to stand for another user; chown takes root, so those cases skip
// otherwise.
constexpr uid_t Stranger = 65534; // nobody

void Put(const std::string& File, const std::string& Text)
{
    // Binary mode keeps the \r\n of the settings text as written; an existing file is truncated.
    std::ofstream(File, std::ios::binary) << Text;
}

std::string Get(const std::string& File)
{
    std::ostringstream Text;
    Text << std::ifstream(File, std::ios::binary).rdbuf();
    return Text.str();
}

/// Replaces Target with Text as the settings writer does: 0, or the errno of the step that failed.
int Replace(const std::string& Target, const std::string& Text)
{
    TReplacementFile File(Target);
    // The steps short-circuit, so errno is that of the first step that failed; on success errno is
    // not read.
    if (File.Create() && WriteAll(File.Handle(), Text.data(), Text.size()) && File.Commit())
        return 0;
    return errno;
}

mode_t ModeOf(const std::string& File)
{
    struct stat Info;
    // lstat, so a link reports its own mode; the 07777 mask keeps the set-id and sticky bits in
    // view, and a missing file gives 0.
    return ::lstat(File.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

class ReplacementFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // Written fresh for each test with a known mode, so later checks can tell whether anything
        // wrote or chmodded through a link to it.
        Put(FOutside, "outside\n");
        ::chmod(FOutside.c_str(), 0644);
    }

    TTempFolder FFolder;
    TTempFolder FElsewhere;
    // FTarget and FOutside must come after the folders they use, because members are set in
    // declaration order.
    const std::string FTarget = FFolder.Path("demo.INI");
    const std::string FOutside = FElsewhere.Path("outside");
};
} // namespace

TEST_F(ReplacementFile, TheNewVersionKeepsOnlyTheReadAndWriteBits)
{
    // Old is the mode before and New the mode expected after; for example 04755 (set-uid,
    // rwxr-xr-x) becomes 0644 and 0111 becomes 0000, since only the rw bits are kept.
    const struct
    {
        mode_t Old;
        mode_t New;
    } Cases[] = {{0640, 0640},  {0600, 0600}, {04755, 0644}, {06777, 0666},
                 {01666, 0666}, {0111, 0000}, {02660, 0660}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Old);
        Put(FTarget, "old");
        ASSERT_EQ(::chmod(FTarget.c_str(), Case.Old), 0);
        ASSERT_EQ(Replace(FTarget, "new"), 0);
        EXPECT_EQ(ModeOf(FTarget), Case.New);
        struct stat Info;
        ASSERT_EQ(::stat(FTarget.c_str(), &Info), 0);
        // The new version belongs to whoever commits it, not to the owner of the old one.
        EXPECT_EQ(Info.st_uid, ::geteuid());
        fs::remove(FTarget);
    }
}

TEST_F(ReplacementFile, WhatAnotherUserPutsInPlaceIsNeverReplacedOrWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of another user takes root";
    ASSERT_EQ(::chown(FOutside.c_str(), Stranger, Stranger), 0);
    const struct
    {
        const char* Name;
        std::function<void()> Make;
    } Cases[] = {
        {"a set-id program of another user",
         [&] {
             Put(FTarget, "\x7f"
                          "ELF program");
             ASSERT_EQ(::chown(FTarget.c_str(), Stranger, Stranger), 0);
             ASSERT_EQ(::chmod(FTarget.c_str(), 06755), 0);
         }},
        {"a file of another user",
         [&] {
             Put(FTarget, "theirs");
             ASSERT_EQ(::chown(FTarget.c_str(), Stranger, Stranger), 0);
         }},
        {"a link of another user to an outside file",
         [&] {
             fs::create_symlink(FOutside, FTarget);
             ASSERT_EQ(::lchown(FTarget.c_str(), Stranger, Stranger), 0);
         }},
        {"a link of ours to a file of another user",
         [&] { fs::create_symlink(FOutside, FTarget); }},
        {"a hard link to a file of another user",
         [&] { ASSERT_EQ(::link(FOutside.c_str(), FTarget.c_str()), 0); }},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        fs::remove(FTarget);
        Case.Make();
        // Each case starts from an empty name, and the state before is recorded so that any change
        // made by the refused Replace shows.
        const std::string Before = Get(FTarget);
        const mode_t ModeBefore = ModeOf(FTarget);
        EXPECT_EQ(Replace(FTarget, "[Settings]\r\nHeat=1\r\n"), EPERM);
        EXPECT_EQ(Get(FTarget), Before);
        EXPECT_EQ(ModeOf(FTarget), ModeBefore);
        EXPECT_EQ(Get(FOutside), "outside\n");
        // Nothing else is left in the folder: the temporary file is removed when the commit is
        // refused.
        EXPECT_EQ(FFolder.Entries(), std::vector<std::string>{"demo.INI"});
    }
}

TEST_F(ReplacementFile, OurOwnLinksAreFollowedAndOurOwnHardLinksReplaced)
{
    // A settings file kept in a dotfiles repository, linked from where the program looks.
    fs::create_directory(FElsewhere.Path("dotfiles"));
    const std::string Kept = FElsewhere.Path("dotfiles/demo.INI");
    Put(Kept, "old");
    // The link is relative to FFolder, so it reaches Kept only when both temporary folders share
    // one parent.
    fs::create_symlink("../" + fs::path(FElsewhere.Root()).filename().string() +
                           "/dotfiles/demo.INI",
                       FFolder.Path("relative.INI"));
    fs::create_symlink(FFolder.Path("relative.INI"), FTarget); // a chain of two
    ASSERT_EQ(Replace(FTarget, "new"), 0);
    // The chain of links stays as it is, and the new text lands at its end.
    EXPECT_TRUE(fs::is_symlink(FTarget));
    EXPECT_EQ(Get(Kept), "new");
    EXPECT_EQ(fs::directory_iterator(FElsewhere.Path("dotfiles"))->path().filename(), "demo.INI");

    // A hard link, as a backup by cp -al leaves one: the backup keeps the old text.
    fs::remove(FTarget);
    Put(FTarget, "before");
    // A hard link of our own is replaced, not written through: the rename gives FTarget a new file
    // while the backup keeps the old one.
    ASSERT_EQ(::link(FTarget.c_str(), FElsewhere.Path("backup").c_str()), 0);
    ASSERT_EQ(Replace(FTarget, "after"), 0);
    EXPECT_EQ(Get(FTarget), "after");
    EXPECT_EQ(Get(FElsewhere.Path("backup")), "before");
}

TEST_F(ReplacementFile, AFileAnotherUserPutsInPlaceBeforeTheCommitStaysTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of another user takes root";
    TReplacementFile File(FTarget);
    ASSERT_TRUE(File.Create());
    ASSERT_TRUE(WriteAll(File.Handle(), "new", 3));
    // The name is taken over after Create, so Commit must look at the owner again rather than rely
    // on what Create saw.
    Put(FTarget, "theirs");
    ASSERT_EQ(::chown(FTarget.c_str(), Stranger, Stranger), 0);
    EXPECT_FALSE(File.Commit());
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(Get(FTarget), "theirs");
}

TEST_F(ReplacementFile, ANewFileTakesNoNameThatAnyoneHolds)
{
    const bool Root = ::geteuid() == 0;
    const struct
    {
        const char* Name;
        std::function<void()> Make;
    } Cases[] = {
        {"a file of ours", [&] { Put(FTarget, "ours"); }},
        {"a link of ours to nothing",
         [&] { fs::create_symlink(FElsewhere.Path("none"), FTarget); }},
        {"a link of ours to a file", [&] { fs::create_symlink(FOutside, FTarget); }},
        {"a folder", [&] { fs::create_directory(FTarget); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(FTarget.c_str(), 0600), 0); }},
        {"a file of another user",
         [&] {
             Put(FTarget, "theirs");
             if (Root)
             {
                 ASSERT_EQ(::chown(FTarget.c_str(), Stranger, Stranger), 0);
             }
         }},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        fs::remove(FTarget);
        Case.Make();
        TReplacementFile File(FTarget);
        const bool Created = File.Create(true);
        // errno is saved at once, before any gtest call can change it.
        const int Error = errno;
        EXPECT_FALSE(Created);
        EXPECT_EQ(Error, EEXIST);
        EXPECT_EQ(FFolder.Entries(), std::vector<std::string>{"demo.INI"});
        EXPECT_EQ(Get(FOutside), "outside\n");
        // The dangling link was not followed: nothing was created at its end.
        EXPECT_FALSE(fs::exists(FElsewhere.Path("none")));
    }

    // Taken between Create and Commit, by another user too: the same answer, and theirs stays.
    fs::remove(FTarget);
    TReplacementFile File(FTarget);
    ASSERT_TRUE(File.Create(true));
    ASSERT_TRUE(WriteAll(File.Handle(), "new", 3));
    Put(FTarget, "theirs");
    if (Root)
    {
        ASSERT_EQ(::chown(FTarget.c_str(), Stranger, Stranger), 0);
    }
    // Commit(true) refuses a name that was taken since Create, whoever owns it.
    EXPECT_FALSE(File.Commit(true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Get(FTarget), "theirs");
}

TEST_F(ReplacementFile, AFileSwappedInBeforeTheRenameIsNoSuccess)
{
    // The owner of the folder puts a file of their choice, or a link, at the temporary name after
    // the commit's last look and before its rename.
    struct TSwap
    {
        const char* Name;
        bool Link;
        bool NoReplace;
    };
    for (const TSwap& Case : {TSwap{"a file, in place of an old version", false, false},
                              TSwap{"a link, in place of an old version", true, false},
                              TSwap{"a file, at a new name", false, true}})
    {
        SCOPED_TRACE(Case.Name);
        fs::remove(FTarget);
        if (!Case.NoReplace)
            Put(FTarget, "old");
        const std::string Planted = FFolder.Path("planted");
        if (Case.Link)
            fs::create_symlink(FOutside, Planted);
        else
            Put(Planted, "theirs");
        TReplacementFile File(FTarget);
        ASSERT_TRUE(File.Create());
        ASSERT_TRUE(WriteAll(File.Handle(), "new", 3));
        // The hook replaces the written temporary file with the planted file or link, after the
        // commit's last look and before its rename.
        ReplacementFileHooks::BeforeRename = [&] { fs::rename(Planted, File.TempName()); };
        const bool Committed = File.Commit(Case.NoReplace);
        const int Error = errno;
        // Cleared before the checks, so that no later Commit, here or in other tests, runs this
        // swap again.
        ReplacementFileHooks::BeforeRename = nullptr;
        EXPECT_FALSE(Committed) << "the name holds what was swapped in: " << Get(FTarget);
        EXPECT_EQ(Error, EPERM);
        EXPECT_EQ(Get(FOutside), "outside\n");
        if (!Case.NoReplace)
        {
            // Tried again, the new version is written anew from what this object holds.
            EXPECT_TRUE(File.Commit());
            // The retry writes again what the object holds, so the name gets the new text as a
            // plain file, not the planted entry.
            EXPECT_EQ(Get(FTarget), "new");
            EXPECT_FALSE(fs::is_symlink(FTarget));
        }
    }
}

TEST_F(ReplacementFile, TemporaryNamesCannotBeForeseen)
{
    // Names look like demo.INI.<pid>-<16 hex digits>.tmp; only the hex part differs between two
    // objects of the same process.
    const std::regex Pattern("demo\\.INI\\." + std::to_string(::getpid()) +
                             "-([0-9a-f]{16})\\.tmp");
    TReplacementFile First(FTarget);
    TReplacementFile Second(FTarget);
    ASSERT_TRUE(First.Create());
    ASSERT_TRUE(Second.Create());
    std::smatch A;
    std::smatch B;
    const std::string NameA = fs::path(First.TempName()).filename();
    const std::string NameB = fs::path(Second.TempName()).filename();
    ASSERT_TRUE(std::regex_match(NameA, A, Pattern)) << NameA;
    ASSERT_TRUE(std::regex_match(NameB, B, Pattern)) << NameB;
    EXPECT_NE(A[1], B[1]);
    // The temporary file lies in the target's own folder, which keeps the rename within one file
    // system.
    EXPECT_EQ(First.TempName(), FFolder.Path(NameA));
}

TEST(TemporaryTarget, ReadsBackTheNamesTemporaryNameMakesAndNoOthers)
{
    for (const std::string Target : {"tmp.avi", "/a.b/c-d.1-2", "frame0001.png"})
    {
        const std::string Name = TemporaryName(Target);
        EXPECT_EQ(TemporaryTarget(Name), Target) << Name;
    }
    EXPECT_EQ(TemporaryTarget("tmp.avi.12-3.tmp"), "tmp.avi") << "decimal, as earlier versions";
    EXPECT_EQ(TemporaryTarget("marblecloud.INI.1234567890-0123456789abcdef.tmp"),
              "marblecloud.INI");
    // These are refused: text after .tmp, a non-numeric or empty pid, an 11-digit pid where 10
    // digits were accepted above, 17 hex digits, a third part, capital hex, no target name, no
    // number part, and no .tmp.
    for (const char* Name : {"tmp.avi.12-3.tmp.bak", "tmp.avi.x-1.tmp", "tmp.avi.1-.tmp",
                             "tmp.avi.-1.tmp", "tmp.avi.1-1.tmpx", "tmp.avi.12345678901-1.tmp",
                             "tmp.avi.1-0123456789abcdef0.tmp", "tmp.avi.1-1-1.tmp",
                             "tmp.avi.1-ABC.tmp", "1-1.tmp", "tmp.avi.tmp", "marblecloud.INI.1-1"})
        EXPECT_EQ(TemporaryTarget(Name), std::nullopt) << Name;
}

// OpenOwnFileForReading follows our own link but refuses a folder with EISDIR, a FIFO with EINVAL
// and a link loop with ELOOP, returning -1 each time.
TEST(OpenOwnFileForReading, RefusesWhatIsNotARegularFileOfOurs)
{
    TTempFolder Folder;
    const std::string Name = Folder.Path("file");
    Put(Folder.Path("real"), "text");
    const struct
    {
        const char* What;
        std::function<void()> Make;
        int Error; // 0: opens
    } Cases[] = {
        {"a file of ours", [&] { Put(Name, "text"); }, 0},
        {"a link of ours to it", [&] { fs::create_symlink("real", Name); }, 0},
        {"no file", [] {}, ENOENT},
        {"a folder", [&] { fs::create_directory(Name); }, EISDIR},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Name.c_str(), 0600), 0); }, EINVAL},
        {"a link to itself", [&] { fs::create_symlink("file", Name); }, ELOOP},
        {"a link to a missing file", [&] { fs::create_symlink("missing", Name); }, ENOENT},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        // remove_all, since one case leaves a folder at the name.
        fs::remove_all(Name);
        Case.Make();
        const int Handle = OpenOwnFileForReading(Name);
        if (Case.Error == 0)
        {
            ASSERT_GE(Handle, 0) << std::strerror(errno);
            char Text[8] = {};
            // The eight-byte buffer gets exactly the four bytes of "text", through the link too.
            EXPECT_EQ(::read(Handle, Text, sizeof Text), 4);
            ::close(Handle);
        }
        else
        {
            EXPECT_EQ(Handle, -1);
            EXPECT_EQ(errno, Case.Error);
        }
    }
}
