// The channel between copies of one user, with real sockets in real folders; the cases with
// another user run a forked half as the unprivileged user scripts/setup.sh makes (marbletest),
// which takes root.

#include "platform/UserChannel.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* OtherUser = "marbletest";

/// A socket connected to the socket file Path, or -1.
int ConnectRaw(const std::string& Path)
{
    const int Handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    Path.copy(Address.sun_path, sizeof Address.sun_path - 1);
    if (::connect(Handle, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    {
        ::close(Handle);
        return -1;
    }
    return Handle;
}

/// Sends Text on a raw connection, ends the message and reads the answer until the other end
/// closes: what a sender that skips the checks of SendOverChannel sees.
std::string SendRaw(const std::string& Path, const std::string& Text)
{
    const int Handle = ConnectRaw(Path);
    if (Handle < 0)
        return "no connection: " + std::to_string(errno);
    std::string_view Left = Text;
    while (!Left.empty())
    {
        const ssize_t Sent = ::send(Handle, Left.data(), Left.size(), MSG_NOSIGNAL);
        if (Sent <= 0)
            break;
        Left.remove_prefix(static_cast<size_t>(Sent));
    }
    ::shutdown(Handle, SHUT_WR);
    std::string Answer;
    char Buffer[256];
    for (ssize_t Got; (Got = ::recv(Handle, Buffer, sizeof Buffer, 0)) > 0;)
        Answer.append(Buffer, static_cast<size_t>(Got));
    ::close(Handle);
    return Answer;
}

/// What a listener heard while it was served.
struct THeard
{
    std::vector<std::string> Messages;
    std::vector<TChannelPeer::TState> Ends; // how each peer ended, in order
    std::vector<std::string> Refused;
};

/// Serves Listener as the window's event loop does, without ever waiting on one peer, until Done
/// holds (or the time is up): each complete message is answered "got <its size>".
THeard Serve(TChannelListener& Listener, const std::function<bool()>& Done)
{
    THeard Heard;
    std::vector<std::unique_ptr<TChannelPeer>> Peers;
    const auto Deadline = std::chrono::steady_clock::now() + EventTimeout;
    while (!Done() && std::chrono::steady_clock::now() < Deadline)
    {
        std::vector<pollfd> Polls = {{Listener.Handle(), POLLIN, 0}};
        for (const auto& Peer : Peers)
            Polls.push_back({Peer->Handle(), POLLIN, 0});
        ::poll(Polls.data(), Polls.size(), 10);
        std::string Refused;
        while (auto Peer = Listener.Accept(Refused))
            Peers.push_back(std::move(Peer));
        if (!Refused.empty())
            Heard.Refused.push_back(Refused);
        for (auto Peer = Peers.begin(); Peer != Peers.end();)
        {
            const TChannelPeer::TState State = (*Peer)->Read();
            if (State == TChannelPeer::TState::Reading)
            {
                ++Peer;
                continue;
            }
            Heard.Ends.push_back(State);
            if (State == TChannelPeer::TState::Complete)
            {
                Heard.Messages.push_back((*Peer)->Message());
                (*Peer)->Answer("got " + std::to_string((*Peer)->Message().size()));
            }
            else
                (*Peer)->Answer("refused");
            Peer = Peers.erase(Peer);
        }
    }
    return Heard;
}

/// A forked process as another user, whose result (a line of text) comes back through a pipe.
class TOtherUser
{
public:
    TOtherUser(uid_t User, gid_t Group, const std::function<std::string(int Report)>& Work)
    {
        int Pipe[2];
        if (::pipe2(Pipe, O_CLOEXEC) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0)
        {
            ::close(Pipe[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(Group, Group, Group) != 0 ||
                ::setresuid(User, User, User) != 0)
                ::_exit(2);
            const std::string Result = Work(Pipe[1]);
            [[maybe_unused]] const ssize_t Written = ::write(Pipe[1], Result.data(), Result.size());
            ::_exit(0);
        }
        ::close(Pipe[1]);
        FReport = Pipe[0];
    }
    ~TOtherUser()
    {
        if (FPid > 0)
        {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FReport >= 0)
            ::close(FReport);
    }

    /// Reads what the process reports, up to Size bytes or its end.
    std::string Read(size_t Size = 65536)
    {
        std::string Text;
        char Buffer[256];
        while (Text.size() < Size)
        {
            const ssize_t Got =
                ::read(FReport, Buffer, std::min(sizeof Buffer, Size - Text.size()));
            if (Got <= 0)
                break;
            Text.append(Buffer, static_cast<size_t>(Got));
        }
        return Text;
    }
    /// Whether the process has ended (and is reaped).
    bool Ended()
    {
        if (FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == FPid)
            FPid = -1;
        return FPid <= 0;
    }

private:
    pid_t FPid = -1;
    int FReport = -1;
};

class UserChannel : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0); // whatever the umask
    }

    std::string Folder() const { return FRoot.Path("run"); }
    std::string SocketPath(uid_t User = ::geteuid()) const
    {
        return Folder() + "/Demo-" + std::to_string(User) + ".socket";
    }

    /// The other user's ids; skips the test where there is none to be.
    bool OtherUserIds(uid_t& User, gid_t& Group)
    {
        if (::geteuid() != 0)
            return false;
        const passwd* Entry = ::getpwnam(OtherUser);
        if (Entry == nullptr)
            return false;
        User = Entry->pw_uid;
        Group = Entry->pw_gid;
        // Lets the other user pass through to the folders made for them here.
        ::chmod(FRoot.Root().c_str(), 0711);
        return true;
    }

    TTempFolder FRoot;
};
} // namespace

TEST_F(UserChannel, CarriesAMessageToTheListenerAndItsAnswerBack)
{
    TChannelListener Listener(Folder(), "Demo");
    ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    struct stat Info;
    ASSERT_EQ(::lstat(SocketPath().c_str(), &Info), 0);
    EXPECT_TRUE(S_ISSOCK(Info.st_mode));
    EXPECT_EQ(Info.st_mode & 0777, 0600u);

    // Empty, short, and as long as a message may be, which takes many reads.
    for (const std::string& Message : {std::string(), std::string("marblecloud setup 1\nSeed=1\n"),
                                       std::string(MaxChannelMessage, 'x')})
    {
        std::atomic<bool> Sent = false;
        TChannelAnswer Answer;
        std::thread Sender([&] {
            Answer = SendOverChannel(Folder(), "Demo", Message, EventTimeout);
            Sent = true;
        });
        const THeard Heard = Serve(Listener, [&] { return Sent.load(); });
        Sender.join();
        ASSERT_EQ(Heard.Messages.size(), 1u);
        EXPECT_EQ(Heard.Messages.front(), Message);
        EXPECT_TRUE(Answer.Answered) << Answer.Problem;
        EXPECT_EQ(Answer.Text, "got " + std::to_string(Message.size()));
    }
}

TEST_F(UserChannel, TheSocketGoesWithTheListenerAndNoOneListensAfter)
{
    {
        TChannelListener Listener(Folder(), "Demo");
        ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath())));
    const TChannelAnswer Answer = SendOverChannel(Folder(), "Demo", "hello", EventTimeout);
    EXPECT_FALSE(Answer.Answered);
    EXPECT_NE(Answer.Problem.find("no copy listens at \"" + SocketPath() + "\""), std::string::npos)
        << Answer.Problem;
}

TEST_F(UserChannel, ASocketLeftByACopyThatEndedIsReplaced)
{
    // A copy killed while it listened leaves its socket behind.
    const pid_t Copy = ::fork();
    if (Copy == 0)
    {
        const TChannelListener Listener(Folder(), "Demo");
        ::_exit(Listener.IsOpen() ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Copy, &Status, 0), Copy);
    ASSERT_EQ(Status, 0);
    ASSERT_TRUE(fs::is_socket(SocketPath())) << "the copy that ended left its socket";
    EXPECT_FALSE(SendOverChannel(Folder(), "Demo", "hello", EventTimeout).Answered);

    TChannelListener Listener(Folder(), "Demo");
    ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    std::atomic<bool> Sent = false;
    TChannelAnswer Answer;
    std::thread Sender([&] {
        Answer = SendOverChannel(Folder(), "Demo", "hello", EventTimeout);
        Sent = true;
    });
    Serve(Listener, [&] { return Sent.load(); });
    Sender.join();
    EXPECT_EQ(Answer.Text, "got 5") << Answer.Problem;
}

TEST_F(UserChannel, WhatStandsAtTheNameAndIsNoLeftSocketOfOursIsLeftAlone)
{
    const std::string Outside = FRoot.Path("outside");
    std::ofstream(Outside) << "keep";
    const struct
    {
        const char* What;
        std::function<void(const std::string& Name)> Make;
        const char* Problem;
    } Cases[] = {
        {"a file", [](const std::string& Name) { std::ofstream(Name) << "keep"; },
         "is not a socket"},
        {"a link", [&](const std::string& Name) { fs::create_symlink(Outside, Name); },
         "is not a socket"},
        {"a folder", [](const std::string& Name) { fs::create_directory(Name); },
         "is not a socket"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        Case.Make(SocketPath());
        const auto Before = fs::symlink_status(SocketPath()).type();
        {
            const TChannelListener Listener(Folder(), "Demo");
            EXPECT_FALSE(Listener.IsOpen());
            EXPECT_NE(Listener.Problem().find(Case.Problem), std::string::npos)
                << Listener.Problem();
        }
        EXPECT_EQ(fs::symlink_status(SocketPath()).type(), Before);
        fs::remove(SocketPath());
    }
    EXPECT_EQ(ReadWholeFile(Outside), "keep");
}

TEST_F(UserChannel, ASecondListenerLeavesTheFirstAlone)
{
    TChannelListener First(Folder(), "Demo");
    ASSERT_TRUE(First.IsOpen()) << First.Problem();
    {
        const TChannelListener Second(Folder(), "Demo");
        EXPECT_FALSE(Second.IsOpen());
        EXPECT_NE(Second.Problem().find("another copy listens at"), std::string::npos)
            << Second.Problem();
    }
    // Its look at the name was a connection without a message, which the first copy heard end.
    std::atomic<bool> Sent = false;
    TChannelAnswer Answer;
    std::thread Sender([&] {
        Answer = SendOverChannel(Folder(), "Demo", "hello", EventTimeout);
        Sent = true;
    });
    Serve(First, [&] { return Sent.load(); });
    Sender.join();
    EXPECT_EQ(Answer.Text, "got 5") << Answer.Problem;
}

TEST_F(UserChannel, OnlyAPrivateRuntimeFolderOfTheUsersOwnHoldsTheChannel)
{
    {
        SCOPED_TRACE("no runtime folder");
        const char* Old = std::getenv("XDG_RUNTIME_DIR");
        const std::string Kept = Old ? Old : "";
        ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(ChannelFolder(), "");
        ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
        EXPECT_EQ(ChannelFolder(), "");
        ::setenv("XDG_RUNTIME_DIR", Folder().c_str(), 1);
        EXPECT_EQ(ChannelFolder(), Folder());
        if (Old)
            ::setenv("XDG_RUNTIME_DIR", Kept.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        const TChannelListener Listener("", "Demo");
        EXPECT_FALSE(Listener.IsOpen());
        EXPECT_NE(Listener.Problem().find("no runtime folder"), std::string::npos);
        EXPECT_NE(SendOverChannel("", "Demo", "x", EventTimeout).Problem.find("no runtime folder"),
                  std::string::npos);
    }
    const auto ExpectRefused = [&](const std::string& Place, const std::string& Why) {
        const TChannelListener Listener(Place, "Demo");
        EXPECT_FALSE(Listener.IsOpen());
        EXPECT_NE(Listener.Problem().find(Why), std::string::npos) << Listener.Problem();
        const TChannelAnswer Answer = SendOverChannel(Place, "Demo", "x", EventTimeout);
        EXPECT_FALSE(Answer.Answered);
        EXPECT_NE(Answer.Problem.find(Why), std::string::npos) << Answer.Problem;
        EXPECT_TRUE(fs::is_empty(Place)) << "nothing is made in a folder refused";
    };
    for (const fs::perms Mode :
         {fs::perms(0755), fs::perms(0770), fs::perms(0701), fs::perms(01777)})
    {
        SCOPED_TRACE(static_cast<int>(Mode));
        fs::permissions(Folder(), Mode, fs::perm_options::replace);
        ExpectRefused(Folder(), "is open to other users");
    }
    fs::permissions(Folder(), fs::perms(0700), fs::perm_options::replace);
    {
        SCOPED_TRACE("missing");
        EXPECT_FALSE(TChannelListener(FRoot.Path("missing"), "Demo").IsOpen());
        EXPECT_NE(SendOverChannel(FRoot.Path("missing"), "Demo", "x", EventTimeout)
                      .Problem.find("cannot be opened"),
                  std::string::npos);
    }
    uid_t User;
    gid_t Group;
    if (!OtherUserIds(User, Group))
        GTEST_SKIP() << "a folder of another user takes root and the user " << OtherUser;
    SCOPED_TRACE("another user's");
    ASSERT_EQ(::chown(Folder().c_str(), User, Group), 0);
    ExpectRefused(Folder(), "belongs to another user");
    // Reached through a link of the user's own choosing: what counts is where it leads.
    const std::string Link = FRoot.Path("link");
    fs::create_symlink(Folder(), Link);
    ExpectRefused(Link, "belongs to another user");
}

TEST_F(UserChannel, AMessageTooLongIsRefused)
{
    TChannelListener Listener(Folder(), "Demo");
    ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    const std::string Long(MaxChannelMessage + 1, 'x');
    // Not even sent: the listener hears no one.
    const TChannelAnswer Answer = SendOverChannel(Folder(), "Demo", Long, EventTimeout);
    EXPECT_FALSE(Answer.Answered);
    EXPECT_NE(Answer.Problem.find("longer than"), std::string::npos) << Answer.Problem;
    std::string Refused;
    EXPECT_EQ(Listener.Accept(Refused), nullptr);

    // A sender that sends it anyway is cut off at the limit.
    std::atomic<bool> Sent = false;
    std::string RawAnswer;
    std::thread Sender([&] {
        RawAnswer = SendRaw(SocketPath(), Long);
        Sent = true;
    });
    const THeard Heard = Serve(Listener, [&] { return Sent.load(); });
    Sender.join();
    EXPECT_TRUE(Heard.Messages.empty());
    EXPECT_EQ(Heard.Ends, std::vector<TChannelPeer::TState>{TChannelPeer::TState::TooLong});
}

TEST_F(UserChannel, APeerThatNeverSendsHoldsUpNeitherTheListenerNorOtherSenders)
{
    TChannelListener Listener(Folder(), "Demo");
    ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    const int Idle = ConnectRaw(SocketPath());
    ASSERT_GE(Idle, 0);
    std::string Refused;
    std::unique_ptr<TChannelPeer> Peer;
    ASSERT_TRUE(WaitUntil([&] { return (Peer = Listener.Accept(Refused)) != nullptr; }));
    EXPECT_EQ(Peer->Read(), TChannelPeer::TState::Reading) << "returns at once, with nothing";

    std::atomic<bool> Sent = false;
    TChannelAnswer Answer;
    std::thread Sender([&] {
        Answer = SendOverChannel(Folder(), "Demo", "hello", EventTimeout);
        Sent = true;
    });
    const THeard Heard = Serve(Listener, [&] { return Sent.load(); });
    Sender.join();
    EXPECT_EQ(Answer.Text, "got 5") << Answer.Problem;
    EXPECT_EQ(Peer->Read(), TChannelPeer::TState::Reading);
    ::close(Idle);
    EXPECT_TRUE(WaitUntil([&] { return Peer->Read() == TChannelPeer::TState::Complete; }));
}

TEST_F(UserChannel, ASenderGivesUpAtItsBoundWhenTheListenerDoesNotAnswer)
{
    // A copy that listens but is stuck: no one serves the socket.
    TChannelListener Listener(Folder(), "Demo");
    ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    const TChannelAnswer Answer = SendOverChannel(Folder(), "Demo", "hello", 200ms);
    EXPECT_FALSE(Answer.Answered);
    EXPECT_NE(Answer.Problem.find("did not answer within 200 ms"), std::string::npos)
        << Answer.Problem;
}

TEST_F(UserChannel, ASenderOfAnotherUserIsNotHeard)
{
    uid_t User;
    gid_t Group;
    if (!OtherUserIds(User, Group))
        GTEST_SKIP() << "another user takes root and the user " << OtherUser;
    TChannelListener Listener(Folder(), "Demo");
    ASSERT_TRUE(Listener.IsOpen()) << Listener.Problem();
    // The listener's socket under a second name, in a private folder of the other user, where
    // that user's own copy would look: as if the first folder had been opened up to them.
    const std::string TheirFolder = FRoot.Path("theirs");
    ASSERT_EQ(::mkdir(TheirFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(TheirFolder.c_str(), User, Group), 0);
    const std::string TheirName = TheirFolder + "/Demo-" + std::to_string(User) + ".socket";
    ASSERT_EQ(::link(SocketPath().c_str(), TheirName.c_str()), 0);
    ASSERT_EQ(::chmod(TheirName.c_str(), 0666), 0);

    TOtherUser Sender(User, Group, [&](int) {
        // The channel's own sender sees whose listener it is and sends nothing.
        const TChannelAnswer Answer = SendOverChannel(TheirFolder, "Demo", "hello", EventTimeout);
        // One that skips the check is sent away unheard.
        return (Answer.Answered ? "answered: " + Answer.Text : Answer.Problem) + "\n" +
               SendRaw(TheirName, "hello");
    });
    const THeard Heard = Serve(Listener, [&] { return Sender.Ended(); });
    const std::string Report = Sender.Read();
    EXPECT_EQ(Report, "the socket \"" + TheirName + "\" is served by another user (user 0)\n");
    EXPECT_TRUE(Heard.Messages.empty());
    // The first connection, of the channel's sender, and the raw one.
    EXPECT_EQ(Heard.Refused.size(), 2u);
    for (const std::string& Refused : Heard.Refused)
        EXPECT_NE(Refused.find("user " + std::to_string(User)), std::string::npos) << Refused;
}

TEST_F(UserChannel, NothingGoesToAListenerOfAnotherUser)
{
    uid_t User;
    gid_t Group;
    if (!OtherUserIds(User, Group))
        GTEST_SKIP() << "another user takes root and the user " << OtherUser;
    const std::string TheirFolder = FRoot.Path("theirs");
    ASSERT_EQ(::mkdir(TheirFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(TheirFolder.c_str(), User, Group), 0);
    int Stop[2];
    ASSERT_EQ(::pipe(Stop), 0);
    // The other user listens and reports, once told to stop, how many bytes reached it.
    TOtherUser Listener(User, Group, [&](int Report) {
        ::close(Stop[1]);
        TChannelListener Theirs(TheirFolder, "Demo");
        [[maybe_unused]] const ssize_t Ready =
            ::write(Report, Theirs.IsOpen() ? "ready\n" : "failed\n", Theirs.IsOpen() ? 6 : 7);
        size_t Bytes = 0;
        const THeard Heard = Serve(Theirs, [&] {
            pollfd Poll = {Stop[0], POLLIN, 0};
            return ::poll(&Poll, 1, 0) > 0;
        });
        for (const std::string& Message : Heard.Messages)
            Bytes += Message.size();
        return std::to_string(Bytes) + " bytes";
    });
    ::close(Stop[0]);
    ASSERT_EQ(Listener.Read(6), "ready\n");
    // Their socket, under the name of ours, in our folder.
    const std::string TheirSocket = TheirFolder + "/Demo-" + std::to_string(User) + ".socket";
    ASSERT_EQ(::link(TheirSocket.c_str(), SocketPath().c_str()), 0);
    ASSERT_EQ(::chmod(SocketPath().c_str(), 0600), 0);
    ASSERT_EQ(::chown(SocketPath().c_str(), 0, 0), 0); // even when the file looks like ours

    const TChannelAnswer Answer = SendOverChannel(Folder(), "Demo", "secret", EventTimeout);
    EXPECT_FALSE(Answer.Answered);
    EXPECT_EQ(Answer.Problem, "the socket \"" + SocketPath() +
                                  "\" is served by another user (user " + std::to_string(User) +
                                  ")");
    ::close(Stop[1]);
    EXPECT_EQ(Listener.Read(), "0 bytes");
}

TEST_F(UserChannel, ASocketOfAnotherUserAtTheNameIsLeftAlone)
{
    uid_t User;
    gid_t Group;
    if (!OtherUserIds(User, Group))
        GTEST_SKIP() << "another user takes root and the user " << OtherUser;
    {
        TChannelListener Left(Folder(), "Demo");
        ASSERT_TRUE(Left.IsOpen());
        ASSERT_EQ(::link(SocketPath().c_str(), FRoot.Path("kept").c_str()), 0);
    }
    // A socket no one listens at, as a copy that ended leaves one, but another user's.
    ASSERT_EQ(::link(FRoot.Path("kept").c_str(), SocketPath().c_str()), 0);
    ASSERT_EQ(::lchown(SocketPath().c_str(), User, Group), 0);
    const TChannelListener Listener(Folder(), "Demo");
    EXPECT_FALSE(Listener.IsOpen());
    EXPECT_NE(Listener.Problem().find("belongs to another user; it is left alone"),
              std::string::npos)
        << Listener.Problem();
    struct stat Info;
    ASSERT_EQ(::lstat(SocketPath().c_str(), &Info), 0);
    EXPECT_EQ(Info.st_uid, User);
}
