#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

/// A private channel between the copies of one program that one user runs: a Unix stream socket
/// called "<Name>-<user id>.socket" in the user's runtime folder, over which a later start hands a
/// short message to the copy that listens and reads its answer. The runtime folder must be a
/// folder of the user's own that no one else may enter (no group or other bits); both ends open
/// it, check what they opened and reach the socket through that descriptor, never by a name looked
/// up again. Each end checks the other's credentials: the listener hears only peers of its own
/// user, a sender talks only to a listener of its own user. Nothing here waits: the listener and
/// its peers never block, and a sender gives up after a bound it is given.
///
/// A message is sent whole, then the sender ends its half of the connection; the listener answers
/// with a short text and closes.

/// The most a message may hold; a longer one is refused unread.
constexpr size_t MaxChannelMessage = 64 * 1024;
/// The most an answer may hold; the rest is not read.
constexpr size_t MaxChannelAnswer = 4096;

/// The folder the channel lives in: $XDG_RUNTIME_DIR when it is an absolute name, else empty.
std::string ChannelFolder();

/// One sender connected to a listener, heard without waiting.
class TChannelPeer
{
public:
    enum class TState
    {
        Reading,  // more may come
        Complete, // the sender has ended its message: Message() holds it
        TooLong,  // more than MaxChannelMessage bytes came
        Failed,   // the connection broke
    };

    /// Takes a connected socket, which must not block.
    explicit TChannelPeer(int Handle) : FHandle(Handle) {}
    ~TChannelPeer();
    TChannelPeer(const TChannelPeer&) = delete;
    TChannelPeer& operator=(const TChannelPeer&) = delete;

    /// The socket, to watch for input.
    int Handle() const { return FHandle; }
    /// Reads whatever has come, without waiting, and tells where the message stands.
    TState Read();
    const std::string& Message() const { return FMessage; }
    /// Sends Text as the answer, without waiting (an answer that does not fit at once is cut
    /// short), and ends the connection.
    void Answer(std::string_view Text);

private:
    int FHandle = -1;
    TState FState = TState::Reading;
    std::string FMessage;
};

/// The listening end of the channel.
class TChannelListener
{
public:
    /// Listens at "<Name>-<user id>.socket" in Folder. A socket left there by a copy that ended
    /// (one of this user's that no one listens at) is replaced; anything else at the name (a
    /// socket someone listens at, another user's, a file, a link) is left alone and there is no
    /// channel. Without a channel, IsOpen() is false and Problem() says why.
    TChannelListener(const std::string& Folder, const std::string& Name);
    /// Stops listening and removes the socket, when the name still holds the one made here.
    ~TChannelListener();
    TChannelListener(const TChannelListener&) = delete;
    TChannelListener& operator=(const TChannelListener&) = delete;

    bool IsOpen() const { return FHandle >= 0; }
    const std::string& Problem() const { return FProblem; }
    /// The listening socket, to watch for senders; -1 without a channel.
    int Handle() const { return FHandle; }

    /// The next sender waiting, or null when none waits. A sender of another user is sent away
    /// unheard: then null too, and Refused names its user id.
    std::unique_ptr<TChannelPeer> Accept(std::string& Refused);

private:
    bool Bind(std::string& Problem);

    int FFolder = -1;
    int FHandle = -1;
    std::string FFile;
    std::string FPath; // for messages only
    std::string FProblem;
    dev_t FDevice = 0;
    ino_t FInode = 0;
};

/// What came back from a sender's try.
struct TChannelAnswer
{
    /// True when the listener took the message and answered.
    bool Answered = false;
    /// The answer, when there was one.
    std::string Text;
    /// Why there is no answer: no channel, another user's listener, no answer in time.
    std::string Problem;
};

/// Sends Message to the copy listening at "<Name>-<user id>.socket" in Folder and reads its answer,
/// spending at most Bound on it all. A message longer than MaxChannelMessage is not sent. A
/// listener of another user gets nothing.
TChannelAnswer SendOverChannel(const std::string& Folder, const std::string& Name,
                               std::string_view Message, std::chrono::milliseconds Bound);
