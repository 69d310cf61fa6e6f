/*
 * Implements both ends of a per-user Unix stream socket channel. The listener binds a socket in a
 * checked runtime folder, accepts only connections whose peer runs as the same effective user,
 * wraps each one in a non-blocking peer, and at the end removes the socket only if it is still the
 * one it made. The sender connects, checks the listener's user, writes the whole message, shuts
 * its write half and reads a bounded answer before one deadline. Both ends open the folder once
 * through OpenPrivateFolder and reach the socket through a /proc/self/fd path built on that
 * descriptor, because socket calls take only names. A peer's Read is called each time input
 * arrives, until it leaves Reading; Answer then ends the connection.
 */
#include "platform/UserChannel.h"

#include "platform/Quoted.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// An unset or relative XDG_RUNTIME_DIR gives the empty string, which OpenPrivateFolder reports as
// having no runtime folder.
std::string ChannelFolder()
{
    const char* Folder = std::getenv("XDG_RUNTIME_DIR");
    return Folder != nullptr && Folder[0] == '/' ? std::string(Folder) : std::string();
}

namespace
{
// Turns an errno value into its standard text, for example ENOENT into "No such file or
// directory".
std::string SystemMessage(int Error)
{
    return std::generic_category().message(Error);
}

// Adds the effective user id to the name, so Name "demo" for user 1000 gives "demo-1000.socket"
// and different users get different names.
std::string SocketFile(const std::string& Name)
{
    return Name + "-" + std::to_string(::geteuid()) + ".socket";
}

/// Opens Folder, which must be a folder of this user's that no one else may enter: its descriptor,
/// or -1 with Problem saying why not. The name itself may be a link (the user chose it); what
/// counts is the folder it leads to.
int OpenPrivateFolder(const std::string& Folder, std::string& Problem)
{
    // An empty name is what ChannelFolder returns when the variable is missing or not absolute.
    if (Folder.empty())
    {
        Problem = "there is no runtime folder (XDG_RUNTIME_DIR is not set)";
        return -1;
    }
    // O_DIRECTORY makes anything but a folder fail here. The checks below test the opened
    // descriptor, not the name, so swapping the name later has no effect on them.
    const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Handle < 0)
    {
        Problem =
            "the runtime folder " + Quoted(Folder) + " cannot be opened: " + SystemMessage(errno);
        return -1;
    }
    // The folder must be owned by the effective user and have no group or other bits. Mode 0700
    // passes; mode 0750 fails, and the message shows "(mode 0750)".
    struct stat Info;
    if (::fstat(Handle, &Info) != 0)
        Problem = "the runtime folder " + Quoted(Folder) + " cannot be examined";
    else if (Info.st_uid != ::geteuid())
        Problem = "the runtime folder " + Quoted(Folder) + " belongs to another user";
    else if ((Info.st_mode & 077) != 0)
    {
        char Mode[8];
        // %04o of the low twelve mode bits always fits the 8-byte buffer, and the setuid, setgid
        // and sticky bits show as the leading digit.
        std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(Info.st_mode & 07777));
        Problem =
            "the runtime folder " + Quoted(Folder) + " is open to other users (mode " + Mode + ")";
    }
    else
        return Handle;
    ::close(Handle);
    // Each failure after open closes the descriptor before returning -1. Only the success path
    // hands it over, and the caller then owns it.
    return -1;
}

/// The address of File in the folder open as Folder, reached through the descriptor: the socket
/// calls take only names, and a name looked up again could lead elsewhere.
bool AddressIn(int Folder, const std::string& File, sockaddr_un& Address)
{
    // Zeroing first leaves the unused tail of sun_path as NUL bytes.
    std::memset(&Address, 0, sizeof Address);
    Address.sun_family = AF_UNIX;
    // For folder descriptor 5 and "demo-1000.socket", this gives
    // "/proc/self/fd/5/demo-1000.socket", which the kernel resolves through the already-open
    // folder.
    const std::string Path = "/proc/self/fd/" + std::to_string(Folder) + "/" + File;
    // The terminating NUL must fit as well, so a path exactly as long as sun_path is refused.
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    return true;
}

int NewSocket()
{
    // The socket is non-blocking so that connect, accept, send and recv never wait. Close-on-exec
    // keeps it out of programs this process starts.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

/// The user id of the process at the other end of a connected socket; -1 when unknown.
long PeerUser(int Handle)
{
    // SO_PEERCRED reports the credentials of the process at the other end. A result of the wrong
    // size is treated as unknown.
    ucred Credentials;
    socklen_t Size = sizeof Credentials;
    if (::getsockopt(Handle, SOL_SOCKET, SO_PEERCRED, &Credentials, &Size) != 0 ||
        Size != sizeof Credentials)
        return -1;
    return static_cast<long>(Credentials.uid);
}

int ConnectTo(int Handle, const sockaddr_un& Address)
{
    // Retries on EINTR and returns 0 on success, otherwise the errno, such as ENOENT, ECONNREFUSED
    // or EAGAIN, which callers tell apart.
    int Result;
    do
        Result = ::connect(Handle, reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
    while (Result != 0 && errno == EINTR);
    return Result == 0 ? 0 : errno;
}

/// Milliseconds left until Deadline, for poll; 0 once it has passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point Deadline)
{
    // Rounding up means a deadline 0.4 ms away waits 1 ms instead of polling with 0 and spinning.
    // The clamp keeps the count inside int and turns a passed deadline into 0.
    const auto Left =
        std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(Left.count(), 0, 1'000'000));
}

/// Waits for Events on Handle until Deadline: true when they came.
bool WaitFor(int Handle, short Events, std::chrono::steady_clock::time_point Deadline)
{
    // After EINTR the timeout is recomputed from Deadline, so interruptions never stretch the
    // total wait. Any ready event, error conditions included, returns true, and the next send or
    // recv reports the error.
    for (;;)
    {
        pollfd Poll = {Handle, Events, 0};
        const int Result = ::poll(&Poll, 1, MillisecondsLeft(Deadline));
        if (Result > 0)
            return true;
        if (Result == 0 || errno != EINTR)
            return false;
    }
}
} // namespace

TChannelPeer::~TChannelPeer()
{
    // FHandle is -1 once Answer has closed the socket, so the socket is never closed twice.
    if (FHandle >= 0)
        ::close(FHandle);
}

TChannelPeer::TState TChannelPeer::Read()
{
    // Drains everything available until recv would block, the sender ends its half (Complete), or
    // an error occurs (Failed). Once the state is no longer Reading, later calls return it without
    // touching the socket.
    while (FState == TState::Reading)
    {
        char Buffer[16384];
        const ssize_t Got = ::recv(FHandle, Buffer, sizeof Buffer, MSG_DONTWAIT);
        if (Got > 0)
        {
            // The limit counts the whole message. With 60 KiB held, a 16 KiB chunk makes 76 KiB,
            // which exceeds 64 KiB, so the text is dropped and the state becomes TooLong, which
            // ends the loop.
            if (FMessage.size() + static_cast<size_t>(Got) > MaxChannelMessage)
            {
                FMessage.clear();
                FState = TState::TooLong;
            }
            else
                FMessage.append(Buffer, static_cast<size_t>(Got));
        }
        else if (Got == 0)
            FState = TState::Complete;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        else if (errno != EINTR)
            FState = TState::Failed;
    }
    return FState;
}

void TChannelPeer::Answer(std::string_view Text)
{
    if (FHandle < 0)
        return;
    // A 5000-byte text is cut to its first 4096 bytes before anything is sent.
    Text = Text.substr(0, MaxChannelAnswer);
    // Sends until everything is out, the socket would block, or send fails. Only EINTR retries,
    // and whatever did not fit stays unsent.
    while (!Text.empty())
    {
        const ssize_t Sent = ::send(FHandle, Text.data(), Text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (Sent > 0)
            Text.remove_prefix(static_cast<size_t>(Sent));
        else if (Sent < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::shutdown(FHandle, SHUT_RDWR);
    ::close(FHandle);
    // After Answer, Read reports Failed without using the socket, and a second Answer returns at
    // once.
    FHandle = -1;
    FState = TState::Failed;
}

// The steps run in order: open and check the folder, make the socket, Bind, then listen with a
// backlog of 16. Any failure leaves FProblem set, and the block below undoes it.
TChannelListener::TChannelListener(const std::string& Folder, const std::string& Name)
    : FFile(SocketFile(Name)), FPath(Folder + "/" + FFile)
{
    FFolder = OpenPrivateFolder(Folder, FProblem);
    if (FFolder < 0)
        return;
    // listen runs only when Bind succeeded; a failed Bind has already filled FProblem.
    FHandle = NewSocket();
    if (FHandle < 0)
        FProblem = "no socket can be made: " + SystemMessage(errno);
    else if (Bind(FProblem) && ::listen(FHandle, 16) != 0)
        FProblem = "cannot listen at " + Quoted(FPath) + ": " + SystemMessage(errno);
    // Releases everything on failure: the socket, the socket file if Bind got far enough to record
    // its inode, and the folder. IsOpen is then false.
    if (!FProblem.empty())
    {
        if (FHandle >= 0)
            ::close(FHandle);
        FHandle = -1;
        if (FInode != 0)
            ::unlinkat(FFolder, FFile.c_str(), 0);
        ::close(FFolder);
        FFolder = -1;
    }
}

bool TChannelListener::Bind(std::string& Problem)
{
    sockaddr_un Address;
    if (!AddressIn(FFolder, FFile, Address))
    {
        Problem = "the socket's name is too long";
        return false;
    }
    // Binding creates the socket file. The lambda exists so the bind can be tried again after a
    // stale file is removed.
    const auto BindHere = [&] {
        return ::bind(FHandle, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0
                   ? 0
                   : errno;
    };
    int Error = BindHere();
    if (Error == EADDRINUSE)
    {
        // Something stands at the name. Only a socket of ours that no one listens at, left by a
        // copy that ended without removing it, gives way.
        struct stat Info;
        // AT_SYMLINK_NOFOLLOW examines the name itself, so a link standing there is rejected as
        // not a socket.
        if (::fstatat(FFolder, FFile.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            Problem = Quoted(FPath) + " cannot be examined: " + SystemMessage(errno);
            return false;
        }
        if (!S_ISSOCK(Info.st_mode))
        {
            Problem = Quoted(FPath) + " is not a socket; it is left alone";
            return false;
        }
        if (Info.st_uid != ::geteuid())
        {
            Problem = Quoted(FPath) + " belongs to another user; it is left alone";
            return false;
        }
        // A probe connect tells whether a listener is alive. Only ECONNREFUSED means no one
        // listens. Success, or EAGAIN from a full backlog, counts as another copy.
        const int Probe = NewSocket();
        if (Probe < 0)
        {
            Problem = "no socket can be made: " + SystemMessage(errno);
            return false;
        }
        const int Answer = ConnectTo(Probe, Address);
        ::close(Probe);
        if (Answer != ECONNREFUSED)
        {
            Problem = "another copy listens at " + Quoted(FPath);
            return false;
        }
        // ENOENT means the file vanished in the meantime, which still frees the name.
        if (::unlinkat(FFolder, FFile.c_str(), 0) != 0 && errno != ENOENT)
        {
            Problem =
                "the old socket " + Quoted(FPath) + " cannot be removed: " + SystemMessage(errno);
            return false;
        }
        // If another copy bound in the gap, this second try fails again and is reported below.
        Error = BindHere();
    }
    if (Error != 0)
    {
        Problem = "cannot make the socket " + Quoted(FPath) + ": " + SystemMessage(Error);
        return false;
    }
    // Remembered, so that only this socket is ever removed by name.
    struct stat Info;
    // The recorded device and inode let the destructor tell this socket from one that later
    // replaced it at the same name.
    if (::fstatat(FFolder, FFile.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(Info.st_mode))
    {
        Problem = "the socket " + Quoted(FPath) + " vanished";
        return false;
    }
    FDevice = Info.st_dev;
    FInode = Info.st_ino;
    // The folder already keeps others out; the socket does too, should the folder ever open up.
    if (::fchmodat(FFolder, FFile.c_str(), 0600, 0) != 0)
    {
        Problem =
            "the socket " + Quoted(FPath) + " cannot be made private: " + SystemMessage(errno);
        return false;
    }
    return true;
}

// Stops listening first. The name is then removed only if it is still a socket with the recorded
// device and inode, so a socket another copy made there is kept.
TChannelListener::~TChannelListener()
{
    if (FHandle >= 0)
        ::close(FHandle);
    if (FFolder >= 0)
    {
        struct stat Info;
        if (::fstatat(FFolder, FFile.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(Info.st_mode) && Info.st_dev == FDevice && Info.st_ino == FInode)
            ::unlinkat(FFolder, FFile.c_str(), 0);
        ::close(FFolder);
    }
}

// Returns null with Refused empty both when nothing waits (EAGAIN) and on other accept errors.
// Only a refused peer fills Refused.
std::unique_ptr<TChannelPeer> TChannelListener::Accept(std::string& Refused)
{
    Refused.clear();
    if (FHandle < 0)
        return nullptr;
    for (;;)
    {
        // ECONNABORTED means a sender gave up before it was accepted; like EINTR, it moves on to
        // the next one.
        const int Handle = ::accept4(FHandle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Handle < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return nullptr;
        }
        // If the credentials cannot be read, User is -1, the peer is refused, and the message says
        // "unknown".
        const long User = PeerUser(Handle);
        if (User == static_cast<long>(::geteuid()))
            return std::make_unique<TChannelPeer>(Handle);
        ::close(Handle);
        Refused = "a connection of user " +
                  (User < 0 ? std::string("unknown") : std::to_string(User)) + " to " +
                  Quoted(FPath) + " was refused";
        // Returns after one refusal, so the caller hears about each refused sender; senders still
        // waiting come with the next call.
        return nullptr;
    }
}

TChannelAnswer SendOverChannel(const std::string& Folder, const std::string& Name,
                               std::string_view Message, std::chrono::milliseconds Bound)
{
    // One deadline is fixed before any work, so the waits for writing and reading share Bound.
    const auto Deadline = std::chrono::steady_clock::now() + Bound;
    TChannelAnswer Result;
    if (Message.size() > MaxChannelMessage)
    {
        Result.Problem =
            "the message is longer than " + std::to_string(MaxChannelMessage) + " bytes";
        return Result;
    }
    const int FolderHandle = OpenPrivateFolder(Folder, Result.Problem);
    if (FolderHandle < 0)
        return Result;
    // Closes the folder, and the socket once it exists, on every return below.
    struct THandles
    {
        int Folder;
        int Socket = -1;
        ~THandles()
        {
            ::close(Folder);
            if (Socket >= 0)
                ::close(Socket);
        }
    } Handles{FolderHandle};

    const std::string File = SocketFile(Name);
    // Path is already quoted and is used only in messages.
    const std::string Path = Quoted(Folder + "/" + File);
    sockaddr_un Address;
    if (!AddressIn(FolderHandle, File, Address))
    {
        Result.Problem = "the socket's name is too long";
        return Result;
    }
    Handles.Socket = NewSocket();
    if (Handles.Socket < 0)
    {
        Result.Problem = "no socket can be made: " + SystemMessage(errno);
        return Result;
    }
    const int Socket = Handles.Socket;
    const int Error = ConnectTo(Socket, Address);
    // ENOENT means there is no socket file; ECONNREFUSED means a leftover socket with no listener.
    // Both mean no listener.
    if (Error == ENOENT || Error == ECONNREFUSED)
    {
        Result.Problem = "no copy listens at " + Path;
        return Result;
    }
    // For a non-blocking Unix stream connect, EAGAIN means the listener's backlog is full.
    if (Error == EAGAIN)
    {
        Result.Problem = "the copy at " + Path + " takes no more connections";
        return Result;
    }
    if (Error != 0)
    {
        Result.Problem = "cannot connect to " + Path + ": " + SystemMessage(Error);
        return Result;
    }
    // Checked before a byte goes out: the message is for a copy of this user's alone.
    const long User = PeerUser(Socket);
    if (User != static_cast<long>(::geteuid()))
    {
        Result.Problem = "the socket " + Path + " is served by another user (" +
                         (User < 0 ? std::string("unknown") : "user " + std::to_string(User)) + ")";
        return Result;
    }

    // Built once because both the write wait and the read wait can end with it.
    const std::string TooSlow =
        "the copy at " + Path + " did not answer within " + std::to_string(Bound.count()) + " ms";
    // Partial sends advance the view, and a full buffer waits for POLLOUT until the deadline.
    // EINTR retries; anything else, a 0 return included, ends as a hang-up.
    while (!Message.empty())
    {
        const ssize_t Sent =
            ::send(Socket, Message.data(), Message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (Sent > 0)
            Message.remove_prefix(static_cast<size_t>(Sent));
        else if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!WaitFor(Socket, POLLOUT, Deadline))
            {
                Result.Problem = TooSlow;
                return Result;
            }
        }
        else if (!(Sent < 0 && errno == EINTR))
        {
            Result.Problem = "the copy at " + Path + " hung up: " + SystemMessage(errno);
            return Result;
        }
    }
    ::shutdown(Socket, SHUT_WR);

    // With the write half already shut, the listener's Read sees end of input and reports
    // Complete. The answer is then read until the listener closes or the cap is reached.
    std::string Answer;
    for (;;)
    {
        char Buffer[1024];
        const ssize_t Got = ::recv(Socket, Buffer, sizeof Buffer, MSG_DONTWAIT);
        if (Got > 0)
        {
            // With 4000 bytes held and 1024 arriving, 96 bytes are kept and reading stops; the
            // rest is left unread.
            Answer.append(Buffer, static_cast<size_t>(std::min<size_t>(
                                      static_cast<size_t>(Got), MaxChannelAnswer - Answer.size())));
            if (Answer.size() >= MaxChannelAnswer)
                break;
        }
        else if (Got == 0)
            break;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            if (!WaitFor(Socket, POLLIN, Deadline))
            {
                Result.Problem = TooSlow;
                return Result;
            }
        }
        else if (errno != EINTR)
        {
            Result.Problem = "the copy at " + Path + " hung up: " + SystemMessage(errno);
            return Result;
        }
    }
    // A listener that closes without writing counts as a failure, even though the whole message
    // went out.
    if (Answer.empty())
    {
        Result.Problem = "the copy at " + Path + " hung up without an answer";
        return Result;
    }
    Result.Answered = true;
    Result.Text = std::move(Answer);
    return Result;
}
