// Recording: Rec/Stop, the frame capture in every paint and the writer that streams the frames into
// "tmp.avi".

#include "ui/FormRecording.h"

#include "globals/Globals.h"
#include "recording/FrameCapture.h"
#include "ui/ArenaActions.h"
#include "ui/ErrorHandler.h"
#include "ui/FormServices.h"
#include "world/World.h" // FramesPerSecond

#include <QAction>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace
{
const char* const RecordCaptions[2] = {"Record", "Stop"};
} // namespace

std::string RecordingFile()
{
    return JoinPath({GetRecordingFolder(), "tmp.avi"});
}

TFormRecording::TFormRecording(IFormServices& Form, QPushButton* Button)
    : FForm(Form), FButton(Button)
{
    setObjectName(QStringLiteral("FormRecording"));
    AskDiscardFrames = [this](const QString& Question) {
        return DefaultAskDiscardFrames(Question);
    };
    ActionRecord = AddArenaAction(Form.Arena(), this, "Recording", QStringLiteral("Record / stop"),
                                  QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
                                      // As a click does: the button turns, then says what it did.
                                      FButton->click();
                                      ActionRecord->setChecked(FRecording);
                                  });
    ActionRecord->setObjectName(QStringLiteral("ActionRecord"));
    ActionRecord->setCheckable(true);
    ShowRecordingState(false);
}

TFormRecording::~TFormRecording() = default;

void TFormRecording::ButtonClicked()
{
    const bool Down = FButton->isChecked();
    // A new recording starts empty: frames kept after a failed save go only when the user agrees.
    if (Down && !FRecording && RecordedFrames() > 0 &&
        !AskDiscardFrames(QStringLiteral("The %1 frames of the last recording could not be saved. "
                                         "Start a new recording and discard them?")
                              .arg(RecordedFrames())))
    {
        FButton->setChecked(false);
        return;
    }
    SetRecording(Down);
}

void TFormRecording::SetRecording(bool Value)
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
        // A folder others may write in or lead to is no place for the user's recording.
        CreateRecordingFolder();
        // Frames flow into a file beside "tmp.avi" from the first one; "tmp.avi" itself is
        // replaced only when the recording stops.
        FRecorder = std::make_unique<TStreamRecorder>(
            RecordingFile(),
            FrameDescription(FForm.ArenaImage().width(), FForm.ArenaImage().height()),
            *FrameColorTable(), FramesPerSecond, 1, RecorderOptions);
    }
    catch (...)
    {
        SetRecording(false); // nothing is recorded, and the button says so
        throw;
    }
}

void TFormRecording::ShowRecordingState(bool Value)
{
    FButton->setChecked(Value);
    ActionRecord->setChecked(Value);
    FButton->setText(QString::fromUtf8(RecordCaptions[Value]));
    QPalette Palette = FButton->palette();
    // Red invites to record; while recording, "Stop" is shown in the ordinary text colour.
    Palette.setColor(QPalette::ButtonText,
                     Value ? FForm.FormWidget()->palette().color(QPalette::WindowText)
                           : QColor(Qt::red));
    FButton->setPalette(Palette);
}

int32_t TFormRecording::RecordedFrames() const
{
    return FRecorder ? FRecorder->FrameCount() : 0;
}

void TFormRecording::ClearFrames()
{
    // The recording goes, and its temporary file with it.
    FRecorder.reset();
}

void TFormRecording::SaveRecording()
{
    if (!FRecorder)
        return;
    if (FRecorder->FrameCount() == 0)
    {
        ClearFrames(); // a stop before any paint writes nothing
        FForm.ShowStatus(QStringLiteral("Nothing recorded: stopped before the first frame"));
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
    {
        FForm.ShowStatus(QStringLiteral("Recorded %1 frames (%2 s at %3 frames/s) into %4")
                             .arg(Kept)
                             .arg(static_cast<double>(Kept) / FramesPerSecond, 0, 'f', 1)
                             .arg(FramesPerSecond)
                             .arg(Where));
        return;
    }
    const QString Why =
        QStringLiteral("Recording stopped: %1\n").arg(QString::fromStdString(Cause));
    ReportError(Kept == 0 ? Why + QStringLiteral("No frame could be saved.")
                          : Why + QStringLiteral("The %1 frames recorded until then were saved in "
                                                 "%2.")
                                      .arg(Kept)
                                      .arg(Where));
}

void TFormRecording::CaptureFrame()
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
    const QImage& Arena = FForm.ArenaImage();
    ReduceFrameToDib(reinterpret_cast<const uint32_t*>(Arena.constBits()), Arena.width(),
                     Arena.height(), static_cast<int32_t>(Arena.bytesPerLine() / 4), Frame);
    FRecorder->PushFrame();
}

void TFormRecording::StopRecordingEarly()
{
    FStopPending = false;
    if (FRecording) // else the user stopped first, and that stop has said how it went
        SetRecording(false);
}

void TFormRecording::KeepUnsavedRecording()
{
    if (FRecorder && FRecorder->FrameCount() > 0)
        FRecorder->Keep();
    FRecorder.reset();
}

bool TFormRecording::SaveBeforeClosing()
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
        const int32_t Frames = RecordedFrames();
        const QString Kept = QString::fromStdString(FRecorder->TempName());
        KeepUnsavedRecording();
        ReportError(QStringLiteral("The recording could not be saved:\n%1\nIts %2 frames are kept "
                                   "in %3 for the next start to recover.")
                        .arg(Failure)
                        .arg(Frames)
                        .arg(Kept));
        return true;
    }
    return false;
}

bool TFormRecording::DefaultAskDiscardFrames(const QString& Question)
{
    QWidget* Window = FForm.FormWidget();
    return QMessageBox::question(Window, Window->windowTitle(), Question,
                                 QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Discard;
}
