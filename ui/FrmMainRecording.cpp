// Recording: Rec/Stop, the frame capture in every paint, the writer that streams the frames into
// "tmp.avi", and the recovery of recordings that an earlier run left unfinished.

#include "ui/FrmMain.h"

#include "globals/Globals.h"
#include "globals/Guarded.h"
#include "recording/FrameCapture.h"
#include "recording/Recovery.h"
#include "ui/ErrorHandler.h"
#include "world/World.h" // FramesPerSecond

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>

namespace
{
const char* const RecordCaptions[2] = {"Record", "Stop"};

std::string RecordingFile()
{
    return JoinPath({GetRecordingFolder(), "tmp.avi"});
}
} // namespace

void TFormBalls::SetRecording(bool Value)
{
    if (Value == FRecording)
        return;
    FRecording = Value;
    ShowRecordingState(Value);
    if (!Value)
    {
        SaveRecording();
        return;
    }
    ClearFrames();
    try
    {
        // Frames flow into a file beside "tmp.avi" from the first one; "tmp.avi" itself is
        // replaced only when the recording stops.
        FRecorder = std::make_unique<TStreamRecorder>(
            RecordingFile(), FrameDescription(FArenaImage.width(), FArenaImage.height()),
            *FrameColorTable(), FramesPerSecond, 1, RecorderOptions);
    }
    catch (...)
    {
        SetRecording(false); // nothing is recorded, and the button says so
        throw;
    }
}

void TFormBalls::ShowRecordingState(bool Value)
{
    SpeedButtonRecord->setChecked(Value);
    SpeedButtonRecord->setText(QString::fromUtf8(RecordCaptions[Value]));
    QPalette Palette = SpeedButtonRecord->palette();
    // Red invites to record; while recording, "Stop" is shown in the ordinary text colour.
    Palette.setColor(QPalette::ButtonText,
                     Value ? palette().color(QPalette::WindowText) : QColor(Qt::red));
    SpeedButtonRecord->setPalette(Palette);
}

int32_t TFormBalls::RecordedFrames() const
{
    return FRecorder ? FRecorder->FrameCount() : 0;
}

void TFormBalls::ClearFrames()
{
    // The recording goes, and its temporary file with it.
    FRecorder.reset();
}

void TFormBalls::SaveRecording()
{
    if (!FRecorder)
        return;
    if (FRecorder->FrameCount() == 0)
    {
        ClearFrames(); // a stop before any paint writes nothing
        return;
    }
    const std::string Cause = FRecorder->StopCause();
    try
    {
        FRecorder->Finish();
        // A file without a frame (the disk was full from the start) would only replace a
        // recording with nothing.
        if (FRecorder->FrameCount() > 0)
            FRecorder->Commit();
    }
    catch (const std::exception&)
    {
        // The recording is over all the same; it stays in its temporary file for another try.
        if (FRecording)
        {
            FRecording = false;
            ShowRecordingState(false);
        }
        if (Cause.empty())
            throw;
        std::throw_with_nested(EAviError("Recording stopped: " + Cause));
    }
    const int32_t Kept = FRecorder->FrameCount();
    const QString Where = QString::fromStdString(FRecorder->FileName());
    ClearFrames();
    if (Cause.empty())
        return;
    const QString Why =
        QStringLiteral("Recording stopped: %1\n").arg(QString::fromStdString(Cause));
    ReportError(Kept == 0 ? Why + QStringLiteral("No frame could be saved.")
                          : Why + QStringLiteral("The %1 frames recorded until then were saved in "
                                                 "%2.")
                                      .arg(Kept)
                                      .arg(Where));
}

void TFormBalls::CaptureFrame()
{
    if (!FRecorder || FStopPending)
        return;
    uint8_t* Frame = FRecorder->NextFrame();
    if (Frame == nullptr)
    {
        // Stop as the user would, outside the paint, so that the stop can show its message.
        FStopPending = true;
        QTimer::singleShot(0, this, [this] { Guarded([this] { StopRecordingEarly(); }); });
        return;
    }
    // The arena image was composed by the paint that runs this capture: always the whole arena.
    ReduceFrameToDib(reinterpret_cast<const uint32_t*>(FArenaImage.constBits()),
                     FArenaImage.width(), FArenaImage.height(),
                     static_cast<int32_t>(FArenaImage.bytesPerLine() / 4), Frame);
    FRecorder->PushFrame();
}

void TFormBalls::StopRecordingEarly()
{
    FStopPending = false;
    if (FRecording) // else the user stopped first, and that stop has said how it went
        SetRecording(false);
}

void TFormBalls::KeepUnsavedRecording()
{
    if (FRecorder && FRecorder->FrameCount() > 0)
        FRecorder->Keep();
    FRecorder.reset();
}

bool TFormBalls::SaveBeforeClosing()
{
    if (!FRecorder)
        return true;
    QString Failure;
    try
    {
        SaveRecording();
        return true;
    }
    catch (const std::exception& Error)
    {
        Failure = ErrorText(Error);
    }
    if (!FTerminating &&
        AskDiscardFrames(QStringLiteral("The recording could not be saved:\n%1\n\nClose anyway and "
                                        "discard the %2 recorded frames?")
                             .arg(Failure)
                             .arg(RecordedFrames())))
    {
        ClearFrames();
        return true;
    }
    // Also when the termination came while the question was open.
    if (FTerminating)
    {
        KeepUnsavedRecording();
        return true;
    }
    return false;
}

bool TFormBalls::DefaultAskDiscardFrames(const QString& Question)
{
    return QMessageBox::question(this, windowTitle(), Question,
                                 QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Discard;
}

void TFormBalls::Terminate()
{
    FTerminating = true;
    EndWithoutAsking(); // what fails from here on is logged, not shown
    // A question or message on screen ends unanswered; the handler that opened it goes on.
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Dialog = qobject_cast<QDialog*>(Window); Dialog && Dialog->isVisible())
            Dialog->reject();
    // So does a menu, whose own event loop would hold the close back.
    for (int Menus = 0; Menus < 16 && QApplication::activePopupWidget(); ++Menus)
        QApplication::activePopupWidget()->close();
    // Closed once those handlers are done; a close that is under way finishes without asking.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            close();
    });
}

/// What the interface thread and the recovery's thread share.
struct TFormBalls::TRecoveryRun
{
    std::atomic<bool> Stop = false;
    std::atomic<uint64_t> Done = 0;
    std::atomic<uint64_t> Total = 0;
};

void TFormBalls::RecoverRecordings()
{
    auto Run = std::make_shared<TRecoveryRun>();
    FRecovery = Run;
    // The progress dialog appears only when the work goes on for more than a moment; it stops
    // the recovery when cancelled (or rejected on a termination signal).
    auto* Progress = new QProgressDialog(
        QStringLiteral("Recovering the recording that was not finished when the program last "
                       "ended…"),
        QStringLiteral("Stop"), 0, 1000, this);
    Progress->setWindowTitle(windowTitle());
    Progress->setMinimumDuration(700);
    Progress->setAutoReset(false);
    Progress->setAutoClose(false);
    connect(Progress, &QProgressDialog::canceled, this, [Run] { Run->Stop = true; });
    auto* Poll = new QTimer(Progress);
    connect(Poll, &QTimer::timeout, Progress, [Run, Progress] {
        const uint64_t Total = Run->Total;
        if (Total > 0)
            Progress->setValue(static_cast<int>(Run->Done * 999 / Total));
    });
    Poll->start(100);
    Progress->setValue(0);

    FRecoveryThread =
        std::thread([this, Run, Progress, Recording = RecordingFile(), Ini = GetIniFileName()] {
            std::vector<TRecovery> Results;
            QString Problem;
            try
            {
                Results =
                    RecoverUnfinishedFiles(Recording, Ini, [&Run](uint64_t Done, uint64_t Total) {
                        Run->Done = Done;
                        Run->Total = Total;
                        return !Run->Stop;
                    });
            }
            catch (const std::exception& Error)
            {
                Problem = ErrorText(Error);
            }
            // Delivered to the interface thread; dropped when the window is gone by then.
            QMetaObject::invokeMethod(
                this,
                [this, Progress, Results = std::move(Results), Problem] {
                    Progress->deleteLater(); // a child of the window, gone with it otherwise
                    if (FRecoveryThread.joinable())
                        FRecoveryThread.join();
                    FRecovery.reset();
                    Guarded([&] { ShowRecoveries(Results, Problem); });
                },
                Qt::QueuedConnection);
        });
}

void TFormBalls::StopRecovery()
{
    if (FRecovery)
        FRecovery->Stop = true;
    if (FRecoveryThread.joinable())
        FRecoveryThread.join();
}

void TFormBalls::ShowRecoveries(const std::vector<TRecovery>& Results, const QString& Problem)
{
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
    if (!Lines.isEmpty())
        ReportNotice(Lines.join(QStringLiteral("\n\n")));
}
