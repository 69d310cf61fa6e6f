#include "saver/Saver.h"

#include "arena/ArenaImage.h"
#include "arena/FullScreenView.h"
#include "globals/Globals.h"
#include "globals/Guarded.h"
#include "platform/Random.h"
#include "saver/Display.h"
#include "saver/SaverOptions.h"
#include "saver/SaverWindow.h"
#include "world/World.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace
{
/// Drives a world in the scaled view by its own timer: the box is ScaledBoxHeight high and of the
/// output's aspect, and the output shows it enlarged. What an output does with each tick is its
/// own: Show gets the output areas that changed, or none for all of it.
class TSaverDriver
{
public:
    using TShow = std::function<void(const std::vector<TRect>* Changed)>;

    TSaverDriver(TSize Output, const TWorldSetup& Setup, TShow Show,
                 std::function<void()> BeforeTick = {})
        : FOutput(Output), FShow(std::move(Show)), FBeforeTick(std::move(BeforeTick))
    {
        // Spread as the renderer's scaled view spreads, so a setup shows its frames here too.
        const TSize Box = ScaledBoxFor(Output.Width, Output.Height);
        FWorld = std::make_unique<TWorld>(Setup, Box);
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(FirstTickInterval);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { StopOnError([this] { Tick(); }); });
        FTimer.start();
    }

    TWorld& World() { return *FWorld; }
    TSize Output() const { return FOutput; }

    /// The output has a new size: the box takes its aspect.
    void Resize(TSize Output)
    {
        if (Output.Width <= 0 || Output.Height <= 0)
            return;
        FOutput = Output;
        const TSize Box = ScaledBoxFor(Output.Width, Output.Height);
        FWorld->SetArenaSize(Box.Width, Box.Height);
        FShow(nullptr);
    }

    /// Ends the animation and the event loop with ExitCode.
    void Stop(int ExitCode)
    {
        FTimer.stop();
        QCoreApplication::exit(ExitCode);
    }

    /// Runs a Qt callback, which nothing may leave: a problem ends the saver.
    template <typename THandler> void StopOnError(THandler&& Handler)
    {
        Guarded(std::forward<THandler>(Handler), [this](const std::string& Text) {
            ReportToConsole(Text);
            Stop(1);
        });
    }

private:
    void Tick()
    {
        if (FBeforeTick)
            FBeforeTick();
        if (!FTimer.isActive())
            return; // the output went
        if (FWorld->Tick(FChanged))
        {
            FTimer.setInterval(TickInterval);
            FShow(nullptr);
            return;
        }
        FShow(&FChanged);
    }

    TSize FOutput;
    TShow FShow;
    std::function<void()> FBeforeTick;
    std::unique_ptr<TWorld> FWorld;
    QTimer FTimer;
    std::vector<TRect> FChanged;
};

/// The saver in an X window another client gave: each tick composes the whole output and sends
/// only what changed to the X server; a full-screen image every tick would cost far more than the
/// animation.
class TXSaver
{
public:
    TXSaver(TSaverWindow& Window, const TWorldSetup& Setup)
        : FWindow(Window), FNotifier(Window.Socket(), QSocketNotifier::Read),
          FDriver(
              TSize{Window.Width(), Window.Height()}, Setup,
              [this](const std::vector<TRect>* Changed) { Show(Changed); },
              // Events read along with a reply wake no socket notifier.
              [this] { HandleEvents(); })
    {
        QObject::connect(&FNotifier, &QSocketNotifier::activated,
                         [this] { FDriver.StopOnError([this] { HandleEvents(); }); });
        Show(nullptr);
    }

private:
    void Show(const std::vector<TRect>* Changed)
    {
        const TSize Output = FDriver.Output();
        if (FImage.width() != Output.Width || FImage.height() != Output.Height)
        {
            FImage = QImage(Output.Width, Output.Height, QImage::Format_RGB32);
            if (FImage.isNull())
                throw ESaverError("no memory for an image of " + std::to_string(Output.Width) +
                                  " x " + std::to_string(Output.Height));
        }
        ComposeScaledArena(FDriver.World(), FImage);
        if (Changed == nullptr)
        {
            Draw(TRect{0, 0, FImage.width(), FImage.height()});
        }
        else
        {
            const TScaledPlacement Placement =
                ScaledPlacementFor(FDriver.World().ArenaSize(), Output.Width, Output.Height);
            for (const TRect& Rect : *Changed)
                Draw(ScaledRect(Rect, Placement));
        }
        FWindow.Flush();
    }

    void HandleEvents()
    {
        const TSaverWindow::TEvents Events = FWindow.ReadEvents();
        if (Events.Gone)
        {
            FDriver.Stop(0);
            return;
        }
        if (Events.Resized)
            FDriver.Resize(TSize{FWindow.Width(), FWindow.Height()});
        if (FImage.isNull())
            return;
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
    QSocketNotifier FNotifier;
    QImage FImage;
    TSaverDriver FDriver;
};

/// The world of a saver start: a setup the command line names, or the settings file's parameters
/// and a seed from the clock; the command line's parameters over either.
TWorldSetup SaverStart(const std::vector<std::string>& Options)
{
    return SaverSetup([] { return LoadParameters(GetIniFileName()); }, ClockSeed(), Options);
}

int ReportUsage(const ESaverUsageError& Error)
{
    std::fprintf(stderr, "marblecloud: %s\n%s", Error.what(), SaverUsage().c_str());
    return 2;
}

void EndOnTerminationSignals()
{
    // Savers stop their modes with SIGTERM. There is nothing to save, so the default action is
    // the promptest end; one set to be ignored by whoever started us must not outlive exec.
    for (int Signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(Signal, SIG_DFL);
}

std::string Variable(const char* Name)
{
    const char* Text = std::getenv(Name);
    return Text ? Text : "";
}

bool OnWaylandWithoutX()
{
    return Variable("DISPLAY").empty() && (!Variable("WAYLAND_DISPLAY").empty() ||
                                           Variable("QT_QPA_PLATFORM").starts_with("wayland"));
}
} // namespace

int ReportSaverProblem(const std::string& Problem)
{
    ReportToConsole(Problem);
    return 1;
}

int RunSaver(int Argc, char** Argv, uint32_t WindowId, const std::vector<std::string>& Options)
{
    EndOnTerminationSignals();
    try
    {
        const TWorldSetup Setup = SaverStart(Options);
        if (OnWaylandWithoutX())
            return ReportSaverProblem("the screen-saver mode needs an X11 display; on Wayland, "
                                      "run \"marblecloud --fullscreen\" instead");
        TSaverWindow Window(WindowId);
        QCoreApplication Application(Argc, Argv);
        TXSaver Saver(Window, Setup);
        return QCoreApplication::exec();
    }
    catch (const ESaverUsageError& Error)
    {
        return ReportUsage(Error);
    }
    catch (const std::exception& Error)
    {
        ReportToConsole(Error.what());
        return 1;
    }
}

int RunFullScreen(int Argc, char** Argv, const std::vector<std::string>& Options)
{
    EndOnTerminationSignals();
    try
    {
        const TWorldSetup Setup = SaverStart(Options);
        if (const std::string Problem = DisplayProblem(Argc, Argv); !Problem.empty())
            return ReportSaverProblem(Problem);
        QGuiApplication Application(Argc, Argv);
        const QScreen* Screen = QGuiApplication::primaryScreen();
        if (Screen == nullptr)
            throw ESaverError("there is no screen to fill");
        const qreal Ratio = Screen->devicePixelRatio();
        const TSize Output{static_cast<int32_t>(std::lround(Screen->size().width() * Ratio)),
                           static_cast<int32_t>(std::lround(Screen->size().height() * Ratio))};
        std::unique_ptr<TFullScreenView> View;
        TSaverDriver Driver(Output, Setup, [&View](const std::vector<TRect>* Changed) {
            if (!View)
                return;
            if (Changed)
                View->ShowChanged(*Changed);
            else
                View->update();
        });
        View =
            std::make_unique<TFullScreenView>(Driver.World(), TFullScreenView::TEnding::AnyInput);
        View->OnResized = [&Driver](TSize Size) { Driver.Resize(Size); };
        View->OnEnd = [&Driver] { Driver.Stop(0); };
        View->ShowFullScreen(QGuiApplication::primaryScreen());
        return QGuiApplication::exec();
    }
    catch (const ESaverUsageError& Error)
    {
        return ReportUsage(Error);
    }
    catch (const std::exception& Error)
    {
        ReportToConsole(Error.what());
        return 1;
    }
}
