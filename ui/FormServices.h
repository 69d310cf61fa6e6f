#pragma once

class QImage;
class QString;
class QWidget;
class TWorld;
struct TWorldSetup;

/// What the window's parts (recording, setups, screens, tools) may ask of the window, and nothing
/// more: they never reach into its components or its state.
class IFormServices
{
public:
    /// The window itself: the parent of a part's dialogs, and their title.
    virtual QWidget* FormWidget() = 0;
    /// The arena's drawing surface. The parts' actions live on it, so its right-click menu and the
    /// shortcut list show them; texts over the arena are drawn on it.
    virtual QWidget* Arena() const = 0;
    virtual const TWorld& World() const = 0;
    /// The arena as last composed by a paint.
    virtual const QImage& ArenaImage() const = 0;

    /// Paused, the timer stands and a recording takes no frames.
    virtual bool Paused() const = 0;
    /// Starts the animation's timer (only while the window is shown) or stops it.
    virtual void SetTicking(bool Value) = 0;
    /// One timer tick, as the timer runs it.
    virtual void TickOnce() = 0;
    /// A passing message in the status line over the arena.
    virtual void ShowStatus(const QString& Text) = 0;

    /// The setup that makes the population on show again.
    virtual TWorldSetup CurrentSetup() const = 0;
    virtual void ApplySetup(const TWorldSetup& Setup) = 0;
    /// True when the file was a setup and is now on show; a file that is none is reported.
    virtual bool OpenSetupFile(const QString& FileName) = 0;

protected:
    ~IFormServices() = default;
};
