#include "saver/Saver.h"

#include "arena/ArenaImage.h"
#include "globals/Globals.h"
#include "platform/Random.h"
#include "saver/SaverWindow.h"
#include "world/World.h"

#include <QCoreApplication>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace
{
void Report(const std::string& Message)
{
    std::fprintf(stderr, "marblecloud: %s\n", Message.c_str());
    try
    {
        DebugLog(Message);
    }
    catch (const EInOutError&)
    {
        // stderr has it; a log that cannot be written has nothing to add
    }
}

/// Drives the world by its own timer and shows each tick in the saver's window. Only what changed
/// goes to the X server: a full-screen image every tick would cost far more than the animation.
class TSaver
{
public:
    TSaver(TSaverWindow& Window, const TWorldParameters& Parameters)
        : FWindow(Window), FNotifier(Window.Socket(), QSocketNotifier::Read)
    {
        // The box is the window, and a new population is spread over just that.
        const TSize Size{FWindow.Width(), FWindow.Height()};
        FWorld = std::make_unique<TWorld>(TWorldSetup{ClockSeed(), Parameters}, Size, Size);
        FitToWindow();
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(FirstTickInterval);
        QObject::connect(&FTimer, &QTimer::timeout,
                         [this] { EndSaverOnError([this] { Tick(); }); });
        QObject::connect(&FNotifier, &QSocketNotifier::activated,
                         [this] { EndSaverOnError([this] { HandleEvents(); }); });
        FTimer.start();
    }

private:
    /// Nothing may leave a Qt callback; a problem ends the saver.
    template <typename THandler> void EndSaverOnError(THandler&& Handler)
    {
        try
        {
            Handler();
        }
        catch (const std::exception& Error)
        {
            Report(Error.what());
            FTimer.stop();
            QCoreApplication::exit(1);
        }
    }

    void FitToWindow()
    {
        const int32_t Width = FWindow.Width(), Height = FWindow.Height();
        FWorld->SetArenaSize(Width, Height);
        FWorld->SetSpreadSize(Width, Height);
        FImage = QImage(Width, Height, QImage::Format_RGB32);
        if (FImage.isNull())
            throw ESaverError("no memory for an image of " + std::to_string(Width) + " x " +
                              std::to_string(Height));
        ComposeArena(*FWorld, FImage);
        FDrawAll = true;
    }

    void Tick()
    {
        HandleEvents(); // events read along with a reply wake no socket notifier
        if (!FTimer.isActive())
            return; // the window went
        if (FWorld->Tick(FChanged))
        {
            FTimer.setInterval(TickInterval);
            FDrawAll = true;
        }
        ComposeArena(*FWorld, FImage);
        if (FDrawAll)
            Draw(TRect{0, 0, FImage.width(), FImage.height()});
        else
            for (const TRect& Rect : FChanged)
                Draw(Rect);
        FDrawAll = false;
        FWindow.Flush();
    }

    void HandleEvents()
    {
        const TSaverWindow::TEvents Events = FWindow.ReadEvents();
        if (Events.Gone)
        {
            FTimer.stop();
            QCoreApplication::exit(0);
            return;
        }
        if (Events.Resized)
            FitToWindow();
        for (const TRect& Rect : Events.Exposed)
            Draw(Rect);
        FWindow.Flush();
    }

    void Draw(const TRect& Rect)
    {
        // Format_RGB32 rows are whole 32-bit words: no gaps between them.
        FWindow.Draw(reinterpret_cast<const uint32_t*>(FImage.constBits()), FImage.width(),
                     FImage.height(), Rect);
    }

    TSaverWindow& FWindow;
    std::unique_ptr<TWorld> FWorld;
    QImage FImage;
    QTimer FTimer;
    QSocketNotifier FNotifier;
    std::vector<TRect> FChanged;
    bool FDrawAll = true;
};
} // namespace

int ReportSaverProblem(const std::string& Problem)
{
    Report(Problem);
    return 1;
}

int RunSaver(int Argc, char** Argv, uint32_t WindowId)
{
    // Savers stop their modes with SIGTERM. There is nothing to save, so the default action is
    // the promptest end; one set to be ignored by whoever started us must not outlive exec.
    for (int Signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(Signal, SIG_DFL);
    try
    {
        TSaverWindow Window(WindowId);
        const TWorldParameters Parameters = LoadParameters(GetIniFileName());
        QCoreApplication Application(Argc, Argv);
        TSaver Saver(Window, Parameters);
        return QCoreApplication::exec();
    }
    catch (const std::exception& Error)
    {
        Report(Error.what());
        return 1;
    }
}
