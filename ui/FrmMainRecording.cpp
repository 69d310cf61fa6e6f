// Recording: Rec/Stop, the frame capture in every paint, and saving the frames as "tmp.avi".

#include "ui/FrmMain.h"

#include "app/Globals.h"
#include "recording/FrameCapture.h"
#include "recording/mk_avi.h"
#include "ui/ErrorHandler.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace
{
const char* const RecordCaptions[2] = {"Record", "Stop"};
constexpr int32_t FramesPerSecond = 18;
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
        SaveRecording();
    else
        ClearFrames();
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
    WriteAviFile(JoinPath({GetExePath(), "tmp.avi"}), *FFrames, FramesPerSecond, 1);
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
        // Stop as the user would, outside the paint: the frames so far are saved.
        FStoppingForMemory = true;
        QTimer::singleShot(0, this, [this] {
            FStoppingForMemory = false;
            const auto Count = FFrames->Count();
            Guarded([this] { SetRecording(false); });
            ReportError(QStringLiteral("Recording stopped: there is not enough memory for more "
                                       "frames. The %1 frames recorded so far were saved unless "
                                       "another message says otherwise.")
                            .arg(Count));
        });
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
        Failure = QString::fromUtf8(Error.what());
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
