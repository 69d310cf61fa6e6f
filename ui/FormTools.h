#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QRect>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QAction;
class QDialog;
class QMenu;
class QPainter;
class QRegion;
class QTimer;
class IFormServices;

/// The window's tools beyond its controls: pause and single step, a picture of the arena, the
/// export of the last recording, live figures and the list of shortcuts. Each is an action of the
/// arena, so its right-click menu and the shortcut list show it. Texts drawn over the arena (the
/// figures, a status line) are painted on screen only, never into the arena's image, so pictures
/// and recordings never hold them.
class TFormTools : public QObject
{
    Q_OBJECT

public:
    explicit TFormTools(IFormServices& Form);
    ~TFormTools() override;

    QAction* ActionPause = nullptr;
    QAction* ActionStep = nullptr;
    QAction* ActionPicture = nullptr;
    QAction* ActionExport = nullptr;
    QAction* ActionFigures = nullptr;
    QAction* ActionShortcuts = nullptr;

    /// Paused, the timer stands, the picture stays and a recording takes no frames.
    bool Paused() const { return FPaused; }
    void SetPaused(bool Value);
    /// One tick while paused; nothing otherwise.
    void Step();

    /// Saves the arena's image as a PNG named with the date and time in the pictures folder, never
    /// over an existing file, and says where in the status line. The file's name.
    std::string SavePicture();

    /// Asks for the export's file name; empty when the user cancels. Replaceable so tests can
    /// answer.
    std::function<QString(const QString& Suggestion)> AskExportFile;
    /// Exports "tmp.avi" into the file AskExportFile names, on a thread of its own, with a
    /// progress dialog that cancels it.
    void ExportRecording();
    bool ExportRunning() const { return FExportThread.joinable(); }
    /// At a termination signal: tells the export to stop and removes its unfinished file at once,
    /// so that nothing of it is left should the program end before the export thread does.
    void AbandonExport();
    QProgressDialog* ExportProgress() const { return FProgress; }

    void SetFiguresShown(bool Value);
    bool FiguresShown() const;
    /// The figures as shown over the arena.
    const QString& FiguresText() const { return FFigures; }
    /// The status line over the arena's bottom edge; empty when none is shown.
    QString StatusText() const;
    /// The status line as drawn: cut in the middle when it is wider than the arena.
    QString ShownStatus() const;
    /// A passing message in the status line.
    void ShowStatus(const QString& Text);

    /// Opens (or brings up) the list of every action of the arena with its keys, by group.
    QDialog* ShowShortcuts();
    /// The arena's right-click menu: every action of the arena by group, its checks and greyed
    /// items as they stand now.
    std::unique_ptr<QMenu> ArenaMenu();

    /// False when a paint of Region need not compose the arena again: it covers only the texts
    /// drawn over it and the world has not changed since the last composition.
    bool NeedsCompose(const QRegion& Region) const;
    /// A composition of the arena took Time.
    void NoteComposed(std::chrono::steady_clock::duration Time);
    /// Draws the figures and the status line over the arena, on screen.
    void PaintOverlays(QPainter& Painter) const;

private:
    QAction* AddAction(const char* Group, const QString& Text, const QKeySequence& Key,
                       const std::function<void()>& Handler);
    /// The arena's actions in the groups of ArenaActionGroups, then those without one.
    std::vector<std::pair<QString, std::vector<QAction*>>> GroupedActions() const;
    void UpdateFigures();
    void PollExport();
    void FinishExport();
    QRect FiguresRect() const;
    QRect StatusRect() const;
    /// Repaints the areas the texts over the arena take.
    void UpdateOverlays();

    IFormServices& FForm;
    bool FPaused = false;
    QString FStatus; // a passing message
    QTimer* FStatusTimer = nullptr;
    QString FFigures;
    QTimer* FFiguresTimer = nullptr;
    QDialog* FShortcuts = nullptr;

    // What the last composition showed, and how long compositions took since the figures last
    // changed.
    uint64_t FComposedTicks = UINT64_MAX;
    bool FComposedResetPending = false;
    int64_t FCompositions = 0;
    std::chrono::steady_clock::duration FComposeTime{};
    std::chrono::steady_clock::time_point FFiguresSince;

    // The export: its thread, and what the thread and the window tell each other. The thread
    // shares only this, so that a close that cannot wait for it may leave it behind.
    struct TExportRun
    {
        std::atomic<int64_t> Done{0};
        std::atomic<int64_t> Total{0};
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Ended{false};
        std::string Target;
        QString Error; // written by the thread before Ended
        bool Cancelled = false;
        std::mutex EndMutex;
        std::condition_variable EndSignal;
    };
    std::thread FExportThread;
    std::shared_ptr<TExportRun> FExport = std::make_shared<TExportRun>();
    QPointer<QProgressDialog> FProgress; // gone when the user closes it
    QTimer* FExportTimer = nullptr;
};
