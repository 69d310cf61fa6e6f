// Recording: Rec/Stop, the frame capture in every paint, and saving the frames as "tmp.avi".

#include "ui/FrmMain.h"

#include "app/Globals.h"
#include "recording/FrameCapture.h"
#include "recording/mk_avi.h"
#include "ui/ErrorHandler.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <new>

namespace
{
const char* const RecordCaptions[2] = {"Record", "Stop"};
constexpr int32_t FramesPerSecond = 18;
/// Memory held back while recording and given up when a frame finds none, so that the stop which
/// follows can still save: the writer needs one frame's pixels, its output buffer and its indexes,
/// at most about 64 bytes a frame. 8 MiB covers recordings of well over 100,000 frames.
constexpr size_t SaveReserveBytes = 8u << 20;
} // namespace

void TFormBalls::SetRecording(bool Value)
{
    if (Value == FRecording)
        return;
    FRecording = Value;
    SpeedButtonRecord->setChecked(Value);
    SpeedButtonRecord->setText(QString::fromUtf8(RecordCaptions[Value]));
    QPalette Palette = SpeedButtonRecord->palette();
    // Red invites to record; while recording, "Stop" is shown in the ordinary text colour.
    Palette.setColor(QPalette::ButtonText,
                     Value ? palette().color(QPalette::WindowText) : QColor(Qt::red));
    SpeedButtonRecord->setPalette(Palette);
    if (!Value)
    {
        FSaveReserve.reset();
        SaveRecording();
    }
    else
    {
        ClearFrames();
        // Without the reserve a shortage of memory may still stop and save; it is merely less sure.
        FSaveReserve.reset(new (std::nothrow) char[SaveReserveBytes]);
    }
}

void TFormBalls::ClearFrames()
{
    if (FFrames)
        FFrames->Clear();
}

void TFormBalls::SaveRecording()
{
    if (!FFrames || FFrames->Count() == 0)
        return;
    WriteAviFile(JoinPath({GetRecordingFolder(), "tmp.avi"}), *FFrames, FramesPerSecond, 1);
    // Only a complete file lets the frames go: after a failed write they stay for another try.
    ClearFrames();
}

void TFormBalls::CaptureFrame()
{
    if (FStoppingForMemory)
        return;
    try
    {
        // The arena image was composed by the paint that runs this capture: always the whole arena.
        FFrames->Add(ReduceFrame(reinterpret_cast<const uint32_t*>(FArenaImage.constBits()),
                                 FArenaImage.width(), FArenaImage.height(),
                                 static_cast<int32_t>(FArenaImage.bytesPerLine() / 4)));
    }
    catch (const std::bad_alloc&)
    {
        // Stop as the user would, outside the paint, and with the reserve given up first: memory
        // is short now and will still be when the frames so far are saved.
        FSaveReserve.reset();
        QTimer::singleShot(0, this, [this] { StopForLackOfMemory(); });
        FStoppingForMemory = true;
    }
}

void TFormBalls::StopForLackOfMemory()
{
    FStoppingForMemory = false;
    if (!FRecording)
        return; // the user stopped first, and that stop has said how it went
    const QString Count = QString::number(FFrames->Count());
    try
    {
        SetRecording(false);
        ReportError(QStringLiteral("Recording stopped: there is not enough memory for more frames. "
                                   "The %1 frames recorded so far were saved.")
                        .arg(Count));
    }
    catch (const std::exception& Error)
    {
        ReportError(QStringLiteral("Recording stopped: there is not enough memory for more frames. "
                                   "The %1 frames recorded so far could not be saved:\n%2\n"
                                   "They are kept; closing the window tries again.")
                        .arg(Count, ErrorText(Error)));
    }
}

bool TFormBalls::SaveBeforeClosing()
{
    if (!FRecording && FFrames->Count() == 0)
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
    return AskDiscardFrames(
        QStringLiteral("The recording could not be saved:\n%1\n\nClose anyway and discard the %2 "
                       "recorded frames?")
            .arg(Failure)
            .arg(FFrames->Count()));
}

bool TFormBalls::DefaultAskDiscardFrames(const QString& Question)
{
    return QMessageBox::question(this, windowTitle(), Question,
                                 QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Discard;
}
