// The recovery of recordings that an earlier run left unfinished.

#include "ui/FormRecovery.h"

#include "globals/Globals.h"
#include "globals/Guarded.h"
#include "recording/Recovery.h"
#include "ui/ErrorHandler.h"
#include "ui/FormRecording.h"
#include "video/VideoExport.h"

#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <atomic>

TFormRecovery::TFormRecovery(QWidget* Window) : FWindow(Window)
{
    setObjectName(QStringLiteral("FormRecovery"));
}

TFormRecovery::~TFormRecovery()
{
    // The thread's lambda captures this, and destroying a std::thread that is still joinable
    // terminates the program, so the join must come before the members go.
    StopRecovery();
}

/// What the interface thread and the recovery's thread share.
struct TFormRecovery::TRecoveryRun
{
    // Set by the dialog's Stop or by StopRecovery; the progress callback returns its negation,
    // which asks the recovery to end.
    std::atomic<bool> Stop = false;
    // Written by the recovery thread through the progress callback and read by the poll timer on
    // the interface thread.
    std::atomic<uint64_t> Done = 0;
    std::atomic<uint64_t> Total = 0;
};

void TFormRecovery::RecoverRecordings()
{
    // Shared by the thread, the cancel handler and the poll timer, so it outlives the reset of
    // FRecovery.
    auto Run = std::make_shared<TRecoveryRun>();
    FRecovery = Run;
    // The progress dialog appears only when the work goes on for more than a moment; it stops
    // the recovery when cancelled (or rejected on a termination signal).
    auto* Progress = new QProgressDialog(
        QStringLiteral("Recovering the recording that was not finished when the program last "
                       "ended…"),
        QStringLiteral("Stop"), 0, 1000, FWindow);
    Progress->setWindowTitle(FWindow->windowTitle());
    // Qt shows the dialog only once the work is estimated to take longer than 700 ms.
    Progress->setMinimumDuration(700);
    // Reaching the maximum neither resets nor hides the dialog; it goes only when the results
    // arrive and delete it.
    Progress->setAutoReset(false);
    Progress->setAutoClose(false);
    connect(Progress, &QProgressDialog::canceled, this, [Run] { Run->Stop = true; });
    auto* Poll = new QTimer(Progress);
    connect(Poll, &QTimer::timeout, Progress, [Run, Progress] {
        const uint64_t Total = Run->Total;
        // Total 0 means no progress has been reported yet, so the division is skipped. Scaled to
        // at most 999 of 1000, the bar never looks finished before the results come; Done 3 of
        // Total 4 shows 749.
        if (Total > 0)
            Progress->setValue(static_cast<int>(Run->Done * 999 / Total));
    });
    Poll->start(100);
    Progress->setValue(0);

    // The file names are read here on the interface thread and passed by value, so the work uses
    // only its own copies.
    FRecoveryThread = std::thread([this, Run, Progress, Recording = RecordingFile(),
                                   Ini = GetIniFileName(), Exports = GetRecordingFolder()] {
        std::vector<TRecovery> Results;
        QString Problem;
        try
        {
            Results = RecoverUnfinishedFiles(Recording, Ini, [&Run](uint64_t Done, uint64_t Total) {
                Run->Done = Done;
                Run->Total = Total;
                return !Run->Stop;
            });
            // A half-written export is worth nothing; the folder it offers exports into is
            // the one the program knows.
            for (const std::string& Name : RemoveLeftoverExports(Exports))
            {
                TRecovery Removed;
                Removed.Outcome = TRecovery::TOutcome::Removed;
                Removed.TempFile = JoinPath({Exports, Name});
                Results.push_back(std::move(Removed));
            }
        }
        catch (const std::exception& Error)
        {
            // If only the removal of exports throws, the recoveries already in Results are still
            // shown with the problem.
            Problem = ErrorText(Error);
        }
        // Delivered to the interface thread; dropped when the window is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, Progress, Results = std::move(Results), Problem] {
                Progress->deleteLater(); // a child of the window, gone with it otherwise
                // Posting this is the thread's last step, so the join waits only for it to return.
                // Joinable is checked because StopRecovery may have joined it already.
                if (FRecoveryThread.joinable())
                    FRecoveryThread.join();
                // Marks that no recovery runs; the handlers of the dialog still hold the run until
                // the dialog is deleted.
                FRecovery.reset();
                Guarded([&] { ShowRecoveries(Results, Problem); });
            },
            Qt::QueuedConnection);
    });
}

void TFormRecovery::StopRecovery()
{
    // Stop only asks; the recovery sees it at its next progress callback, and the join waits until
    // then.
    if (FRecovery)
        FRecovery->Stop = true;
    if (FRecoveryThread.joinable())
        FRecoveryThread.join();
}

void TFormRecovery::ShowRecoveries(const std::vector<TRecovery>& Results, const QString& Problem)
{
    // The problem is reported before the notice of what was done before it failed.
    if (!Problem.isEmpty())
        ReportError(Problem);
    QStringList Lines;
    for (const TRecovery& Result : Results)
    {
        switch (Result.Outcome)
        {
        case TRecovery::TOutcome::Recovered:
            DebugLogQuietly("Recovered " + Result.TempFile + " into " + Result.RecoveredFile +
                            " (" + std::to_string(Result.Frames) + " frames)");
            Lines << QStringLiteral("The recording that was not finished when the program last "
                                    "ended has been recovered, %1 frames, into:\n%2")
                         .arg(Result.Frames)
                         .arg(QString::fromStdString(Result.RecoveredFile));
            break;
        case TRecovery::TOutcome::Removed:
            DebugLogQuietly("Removed " + Result.TempFile + ", which held nothing to recover");
            break;
        case TRecovery::TOutcome::Failed:
            DebugLogQuietly("Could not recover " + Result.TempFile + ": " + Result.Problem);
            Lines << QStringLiteral("A recording left unfinished in %1 could not be recovered: %2\n"
                                    "It stays where it is for another try at the next start.")
                         .arg(QString::fromStdString(Result.TempFile),
                              QString::fromStdString(Result.Problem));
            break;
        }
    }
    // Removals are only logged, so a run that merely removed leftovers shows no notice.
    if (!Lines.isEmpty())
        ReportNotice(Lines.join(QStringLiteral("\n\n")));
}
