// One running copy of the window per user: a later start with a setup hands it over, through the
// user's private channel, and ends.

#include "app/RunningCopy.h"

#include "globals/Guarded.h"
#include "platform/Quoted.h"
#include "platform/UserChannel.h"
#include "ui/ErrorHandler.h"
#include "ui/FrmMain.h"
#include "world/Setup.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace
{
constexpr const char* ChannelName = "Marblecloud";
/// How long a later start waits for the running copy to answer; a start never waits longer.
constexpr std::chrono::milliseconds AnswerBound{2000};
/// How long the window gives a start that connected to finish sending; one that stops halfway
/// (or never sends) is then let go.
constexpr int SendingPatienceMs = 5000;
/// Starts heard at the same time; more are sent away.
constexpr int MaxStartsHeard = 8;
/// The answer for a setup opened; any other answer says why it was not.
constexpr std::string_view Opened = "opened";

/// One later start, heard without waiting: its setup, when it has sent all of it, is opened and
/// answered.
class THandOver : public QObject
{
public:
    THandOver(std::unique_ptr<TChannelPeer> Peer, TFormBalls& Window, QObject* Parent)
        : QObject(Parent), FPeer(std::move(Peer)), FWindow(Window),
          FNotifier(new QSocketNotifier(FPeer->Handle(), QSocketNotifier::Read, this))
    {
        connect(FNotifier, &QSocketNotifier::activated, this, [this] { Hear(); });
        QTimer::singleShot(SendingPatienceMs, this, [this] { End(""); });
    }

private:
    void Hear()
    {
        switch (FPeer->Read())
        {
        case TChannelPeer::TState::Reading:
            return;
        case TChannelPeer::TState::Complete: {
            std::string Why = "the window could not open it";
            Guarded([&] { Why = FWindow.OpenHandedSetup(FPeer->Message()); });
            End(Why.empty() ? Opened : std::string_view(Why));
            return;
        }
        case TChannelPeer::TState::TooLong:
            End("a setup is at most " + std::to_string(MaxChannelMessage) + " bytes");
            return;
        case TChannelPeer::TState::Failed:
            End("");
            return;
        }
    }

    void End(std::string_view Answer)
    {
        // Once: the socket closes with the answer, and the notifier must not watch it then.
        if (FEnded)
            return;
        FEnded = true;
        FNotifier->setEnabled(false);
        FPeer->Answer(Answer);
        deleteLater();
    }

    std::unique_ptr<TChannelPeer> FPeer;
    TFormBalls& FWindow;
    QSocketNotifier* FNotifier;
    bool FEnded = false;
};

/// The window's end of the channel.
class TLaterStarts : public QObject
{
public:
    TLaterStarts(TFormBalls& Window, const std::string& Folder)
        : QObject(&Window), FWindow(Window), FListener(Folder, ChannelName)
    {
        if (!FListener.IsOpen())
        {
            DebugLogQuietly("Later starts cannot reach this copy: " + FListener.Problem());
            return;
        }
        auto* Notifier = new QSocketNotifier(FListener.Handle(), QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, [this] { Accept(); });
    }

private:
    void Accept()
    {
        std::string Refused;
        while (std::unique_ptr<TChannelPeer> Peer = FListener.Accept(Refused))
        {
            if (FHeard >= MaxStartsHeard)
            {
                Peer->Answer("the window is busy with other starts");
                continue;
            }
            ++FHeard;
            auto* HandOver = new THandOver(std::move(Peer), FWindow, this);
            connect(HandOver, &QObject::destroyed, this, [this] { --FHeard; });
        }
        if (!Refused.empty())
            DebugLogQuietly("Later start refused: " + Refused);
    }

    TFormBalls& FWindow;
    TChannelListener FListener;
    int FHeard = 0;
};

} // namespace

int HandToRunningCopy(const std::string& Argument)
{
    if (Argument.empty())
        return EXIT_SUCCESS;
    const TSetupResult Read = ReadSetupArgument(Argument);
    if (!Read.Setup)
    {
        std::fprintf(stderr, "marblecloud: %s\n", Read.Error.c_str());
        return EXIT_FAILURE;
    }
    const std::string What =
        IsShareCode(Argument) ? std::string("the share code") : Quoted(Argument);
    // The setup as the program writes it: the running copy reads it again, as any outside text.
    const TChannelAnswer Answer =
        SendOverChannel(ChannelFolder(), ChannelName, SetupText(*Read.Setup), AnswerBound);
    if (!Answer.Answered)
    {
        std::fprintf(stderr,
                     "marblecloud: the running copy could not be reached (%s); %s was not "
                     "opened.\n",
                     Answer.Problem.c_str(), What.c_str());
        return EXIT_FAILURE;
    }
    if (Answer.Text != Opened)
    {
        std::fprintf(stderr, "marblecloud: the running window did not open %s: %s\n", What.c_str(),
                     Answer.Text.c_str());
        return EXIT_FAILURE;
    }
    std::fprintf(stderr, "marblecloud: %s was handed to the running window.\n", What.c_str());
    return EXIT_SUCCESS;
}

void ListenForLaterStarts(TFormBalls& Window)
{
    new TLaterStarts(Window, ChannelFolder());
}
