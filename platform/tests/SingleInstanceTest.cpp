/*
 * Tests IsAlreadyRunning, which looks for a lock file named <name>-<effective uid>.lock in each
 * folder of a list and fills a TInstanceLock. It returns true when another copy holds the lock,
 * leaving the given lock not held. It returns false with the lock held when this copy took it, and
 * false without a lock when no folder could hold one. A lock is given up by Close or by the end of
 * its process, and the same object can try again afterwards. Other copies are played by forked
 * children, and anything odd found at a lock name is reported through an optional note callback.
 */
#include "platform/SingleInstance.h"
#include "testing/Process.h"
#include "testing/ReadOnlyFolder.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class SingleInstance : public testing::Test
{
protected:
    std::string LockPath() const
    {
        // The lock name carries the effective uid, so each user gets a lock name of their own.
        return FFolder.Path("Demo-" + std::to_string(::geteuid()) + ".lock");
    }

    // Runs Child in a forked process and returns its exit code.
    template <typename TChild> int RunInChild(TChild&& Child)
    {
        const pid_t Pid = ::fork();
        if (Pid == 0)
            ::_exit(Child());
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        // Gives -1 when the child ended by a signal, as the alarm in a later test makes it do.
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

    TTempFolder FFolder;
};

TEST_F(SingleInstance, OnlyOneHolderAtATime)
{
    TInstanceLock First;
    EXPECT_FALSE(IsAlreadyRunning("Demo", First, {FFolder.Root()}));
    EXPECT_TRUE(First.IsHeld());

    TInstanceLock Second; // its own open of the file, as another copy would have
    // The lock is refused even within one process, since Second opens the file on its own.
    EXPECT_TRUE(IsAlreadyRunning("Demo", Second, {FFolder.Root()}));
    EXPECT_FALSE(Second.IsHeld());
    EXPECT_EQ(RunInChild([&] {
                  TInstanceLock Lock;
                  return IsAlreadyRunning("Demo", Lock, {FFolder.Root()}) ? 0 : 1;
              }),
              0);

    TInstanceLock Other; // another name is another program
    EXPECT_FALSE(IsAlreadyRunning("Other", Other, {FFolder.Root()}));

    First.Close();
    // After Close, the same Second that was refused can try again and take the lock.
    EXPECT_FALSE(IsAlreadyRunning("Demo", Second, {FFolder.Root()}));
    EXPECT_TRUE(Second.IsHeld());
}

TEST_F(SingleInstance, AKilledHolderNeverBlocksTheNextStart)
{
    int Ready[2];
    // The child reports through the pipe whether it took the lock. Closing the write end in the
    // parent makes the read return 0 rather than hang if the child dies before writing.
    ASSERT_EQ(::pipe(Ready), 0);
    const pid_t Holder = ::fork();
    if (Holder == 0)
    {
        TInstanceLock Lock;
        const char Taken = IsAlreadyRunning("Demo", Lock, {FFolder.Root()}) ? 'n' : 'y';
        (void)!::write(Ready[1], &Taken, 1);
        // The holder waits until it is killed, keeping the lock.
        for (;;)
            ::pause();
    }
    ::close(Ready[1]);
    char Taken = 0;
    ASSERT_EQ(::read(Ready[0], &Taken, 1), 1);
    ::close(Ready[0]);
    EXPECT_EQ(Taken, 'y');

    TInstanceLock Lock;
    EXPECT_TRUE(IsAlreadyRunning("Demo", Lock, {FFolder.Root()}));
    ::kill(Holder, SIGKILL);
    ::waitpid(Holder, nullptr, 0);
    // SIGKILL gives the holder no chance to close or remove anything, yet the lock is free: a
    // leftover lock file alone blocks nothing.
    EXPECT_FALSE(IsAlreadyRunning("Demo", Lock, {FFolder.Root()}));
    EXPECT_TRUE(Lock.IsHeld());
}

TEST_F(SingleInstance, ProgramsWeStartDoNotKeepTheLock)
{
    TInstanceLock Lock;
    ASSERT_FALSE(IsAlreadyRunning("Demo", Lock, {FFolder.Root()}));

    // A started program runs, its exec done, with whatever descriptors it was given.
    const TProcess Child(TCommand{.Words = {"sleep", "60"}});

    // The lock is closed while the started program still runs; had that program kept the lock,
    // Next would be refused.
    Lock.Close();
    TInstanceLock Next;
    EXPECT_FALSE(IsAlreadyRunning("Demo", Next, {FFolder.Root()}));
    EXPECT_TRUE(Next.IsHeld());
    // waitpid with WNOHANG returns 0 while the child has not ended.
    EXPECT_EQ(::waitpid(Child.Pid(), nullptr, WNOHANG), 0) << "the started program must still run";
}

TEST_F(SingleInstance, TheLockFileIsPrivateAndNeverALink)
{
    {
        TInstanceLock Lock;
        ASSERT_FALSE(IsAlreadyRunning("Demo", Lock, {FFolder.Root()}));
        struct stat Info;
        ASSERT_EQ(::stat(LockPath().c_str(), &Info), 0);
        // Only the owner may read or write the lock file.
        EXPECT_EQ(Info.st_mode & 07777, 0600u);
    }
    std::filesystem::remove(LockPath());

    const std::string Target = FFolder.Path("target");
    std::ofstream(Target) << "keep";
    std::filesystem::create_symlink(Target, LockPath());
    TInstanceLock Lock;
    EXPECT_FALSE(
        IsAlreadyRunning("Demo", Lock, {FFolder.Root()})); // runs unguarded rather than follow it
    EXPECT_FALSE(Lock.IsHeld());
    // The link's target keeps its four bytes: the lock was not taken through the link.
    EXPECT_EQ(std::filesystem::file_size(Target), 4u);
}

TEST_F(SingleInstance, WhatIsNotAFileOfOursInALockPlaceIsPassedOverWithANote)
{
    // Before, a FIFO named like the lock held every start until someone wrote to it.
    const std::string First = FFolder.Path("first");
    const std::string Second = FFolder.Path("second");
    const std::string Outside = FFolder.Path("outside");
    const std::string Name = "Demo-" + std::to_string(::geteuid()) + ".lock";
    const struct
    {
        const char* What;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*Make)(const std::string& Lock, const std::string& Outside);
        // Cases that chown to another user need root and are skipped otherwise.
        bool NeedsRoot;
    } Cases[] = {
        {"a FIFO",
         [](const std::string& Lock, const std::string&) { ::mkfifo(Lock.c_str(), 0600); }, false},
        {"a symbolic link",
         [](const std::string& Lock, const std::string& Outside) {
             std::filesystem::create_symlink(Outside, Lock);
         },
         false},
        {"a folder",
         [](const std::string& Lock, const std::string&) {
             std::filesystem::create_directory(Lock);
         },
         false},
        {"a hard link to a file elsewhere",
         [](const std::string& Lock, const std::string& Outside) {
             if (::link(Outside.c_str(), Lock.c_str()) != 0)
                 std::abort();
         },
         false},
        {"a file of another user",
         [](const std::string& Lock, const std::string&) {
             std::ofstream(Lock) << "";
             if (::chown(Lock.c_str(), 65534, 65534) != 0)
                 std::abort();
         },
         true},
    };
    for (const auto& Case : Cases)
        for (const bool InFirst : {true, false}) // where the lock would go, or a later place
        {
            SCOPED_TRACE(std::string(Case.What) + (InFirst ? " in the first place" : " later"));
            if (Case.NeedsRoot && ::geteuid() != 0)
                continue;
            for (const std::string& Folder : {First, Second, Outside})
                std::filesystem::remove_all(Folder);
            std::filesystem::create_directory(First);
            std::filesystem::create_directory(Second);
            std::ofstream(Outside) << "keep";
            ::chmod(Outside.c_str(), 0644);
            // The odd entry goes where the lock would be taken, or into the second folder behind a
            // usable first one.
            Case.Make((InFirst ? First : Second) + "/" + Name, Outside);
            // In a child, so that a start that hangs fails the test rather than holding it.
            const int Result = RunInChild([&] {
                ::alarm(30);
                // The alarm turns a hang into death by SIGALRM, which RunInChild reports as -1.
                std::vector<std::string> Notes;
                TInstanceLock Lock;
                if (IsAlreadyRunning("Demo", Lock, {First, Second},
                                     [&](const std::string& Note) { Notes.push_back(Note); }))
                    return 1;
                if (!Lock.IsHeld())
                    return 2;
                // Exactly one note must name the odd path, even when it lies in the second folder
                // after the lock was taken in the first, so every listed folder is looked at.
                if (Notes.size() != 1 ||
                    Notes[0].find((InFirst ? First : Second) + "/" + Name) == std::string::npos)
                    return 3;
                return 0;
            });
            EXPECT_EQ(Result, 0) << "-1: hung or crashed, 1: found running, 2: no lock, 3: no note";
            // Outside still holds its four bytes and mode 0644, so nothing wrote through a link or
            // changed its mode.
            EXPECT_EQ(std::filesystem::file_size(Outside), 4u);
            struct stat Info;
            ASSERT_EQ(::stat(Outside.c_str(), &Info), 0);
            EXPECT_EQ(Info.st_mode & 07777, 0644u) << "the file elsewhere keeps its mode";
        }
}

TEST_F(SingleInstance, WithoutAUsableFolderTheProgramRunsUnguarded)
{
    TInstanceLock Lock;
    // Both folders are missing: there is no lock, and the call still says nothing runs.
    EXPECT_FALSE(IsAlreadyRunning("Demo", Lock, {FFolder.Path("missing"), FFolder.Path("gone")}));
    EXPECT_FALSE(Lock.IsHeld());
}

TEST_F(SingleInstance, AFolderThatCannotHoldTheLockPassesItToTheNext)
{
    const std::string Usable = FFolder.Path("usable");
    const std::string Missing = FFolder.Path("missing");
    const std::string ReadOnly = FFolder.Path("read-only");
    const std::string NotAFolder = FFolder.Path("file");
    for (const std::string& Folder : {Usable, ReadOnly})
        std::filesystem::create_directory(Folder);
    std::ofstream(NotAFolder) << "a file";
    const TReadOnlyFolder Protection(ReadOnly);
    // The test stops, with the reason given, when the folder could not be made read-only.
    ASSERT_TRUE(Protection.IsReadOnly()) << Protection.Problem();

    for (const std::string& Unusable : {Missing, ReadOnly, NotAFolder})
    {
        SCOPED_TRACE(Unusable);
        TInstanceLock First;
        // Whether missing, read-only or a plain file, the first folder is passed over and the lock
        // is taken in Usable.
        EXPECT_FALSE(IsAlreadyRunning("Demo", First, {Unusable, Usable}));
        EXPECT_TRUE(First.IsHeld());
        // Every later copy finds it there, the way it came.
        EXPECT_EQ(RunInChild([&] {
                      TInstanceLock Lock;
                      return IsAlreadyRunning("Demo", Lock, {Unusable, Usable}) ? 0 : 1;
                  }),
                  0);
        EXPECT_TRUE(
            std::filesystem::exists(Usable + "/Demo-" + std::to_string(::geteuid()) + ".lock"));
    }
    // The read-only folder got no lock file, nor anything else.
    EXPECT_TRUE(std::filesystem::is_empty(ReadOnly));
}

TEST_F(SingleInstance, ACopyStartedWhileAFolderWasMissingIsFoundOnceItIsBack)
{
    const std::string Back = FFolder.Path("back");
    const std::string Usable = FFolder.Path("usable");
    std::filesystem::create_directory(Usable);
    TInstanceLock First;
    // Back does not exist yet, so First holds the lock only in Usable.
    ASSERT_FALSE(IsAlreadyRunning("Demo", First, {Back, Usable}));

    std::filesystem::create_directory(Back);
    TInstanceLock Second;
    // Second can take the lock in Back but finds it held in Usable, so it reports a running copy
    // and lets go of Back.
    EXPECT_TRUE(IsAlreadyRunning("Demo", Second, {Back, Usable}));
    EXPECT_FALSE(Second.IsHeld()) << "what it took on the way is given back";
    TInstanceLock Third;
    // Third finds the same, which shows that Second let go of Back.
    EXPECT_TRUE(IsAlreadyRunning("Demo", Third, {Back, Usable}));

    // Once the first copy has ended, the next one takes the lock in the folder that is back.
    First.Close();
    EXPECT_FALSE(IsAlreadyRunning("Demo", Second, {Back, Usable}));
    EXPECT_TRUE(Second.IsHeld());
    // With only Back listed, Third still finds Second: Second took the lock in Back as well as in
    // Usable.
    EXPECT_TRUE(IsAlreadyRunning("Demo", Third, {Back}));
}

TEST(LockFolders, TheRuntimeFolderTheTemporaryFolderAndTmp)
{
    const char* SavedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const char* SavedTemp = std::getenv("TMPDIR");
    // Copied into strings, since setenv may invalidate the pointers that getenv returned.
    const std::string Runtime = SavedRuntime ? SavedRuntime : "", Temp = SavedTemp ? SavedTemp : "";
    using TFolders = std::vector<std::string>;
    // Only absolute paths count, empty or relative ones are dropped, and /tmp is listed once even
    // when a variable names it.
    const struct
    {
        const char* Runtime; // nullptr: unset
        const char* Temp;
        TFolders Expected;
    } Cases[] = {
        {"/run/user/1000", "/var/tmp", {"/run/user/1000", "/var/tmp", "/tmp"}},
        {nullptr, "/var/tmp", {"/var/tmp", "/tmp"}},
        {"", nullptr, {"/tmp"}},
        {"relative/run", "relative/tmp", {"/tmp"}},
        {"/tmp", "/tmp", {"/tmp"}},
    };
    for (const auto& Case : Cases)
    {
        Case.Runtime ? ::setenv("XDG_RUNTIME_DIR", Case.Runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
        Case.Temp ? ::setenv("TMPDIR", Case.Temp, 1) : ::unsetenv("TMPDIR");
        EXPECT_EQ(LockFolders(), Case.Expected);
    }
    // Restores both variables so that later tests see the environment as it was.
    SavedRuntime ? ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    SavedTemp ? ::setenv("TMPDIR", Temp.c_str(), 1) : ::unsetenv("TMPDIR");
}
} // namespace
