#pragma once

#include "recording/StreamRecorder.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QPushButton;
class IFormServices;

/// Where a recording goes once stopped: "tmp.avi" in the recording folder.
std::string RecordingFile();

/// Rec/Stop: the recording's state, the writer that streams the frames into "tmp.avi", the frame
/// capture in every paint, the stop when the recording takes no more frames, and a recording that
/// could not be saved, kept until the user discards it or the next start recovers it.
class TFormRecording : public QObject
{
    Q_OBJECT

public:
    /// Shows its state on Button, the window's Rec/Stop.
    TFormRecording(IFormServices& Form, QPushButton* Button);
    ~TFormRecording() override;

    /// Ctrl+R: what Rec/Stop does, checked while recording.
    QAction* ActionRecord = nullptr;

    bool Recording() const { return FRecording; }
    /// The frames of the recording going on, or of the one kept after its file could not be put
    /// in place; 0 without either.
    int32_t RecordedFrames() const;
    /// That recording, if any.
    const TStreamRecorder* Recorder() const { return FRecorder.get(); }

    /// Asks whether to close and discard the frames after a failed save; true closes. Replaceable
    /// so tests can answer.
    std::function<bool(const QString& Question)> AskDiscardFrames;
    /// How recordings are written; tests lower the limits to fill the disk early.
    TRecorderOptions RecorderOptions;

    /// Rec/Stop was clicked: the button's new state starts or stops the recording.
    void ButtonClicked();
    void SetRecording(bool Value);
    void SaveRecording();
    /// Takes the arena that a paint has just composed as the next frame.
    void CaptureFrame();
    /// Leaves a recording that was never saved on disk, for the next start to recover.
    void KeepUnsavedRecording();
    /// Saves what closing would otherwise lose: a running recording, or one kept after a failed
    /// save. False when the save failed and the user keeps the window open.
    bool SaveBeforeClosing();
    /// A termination signal came: nothing more is asked.
    void SetTerminating() { FTerminating = true; }
    bool Terminating() const { return FTerminating; }

private:
    void ShowRecordingState(bool Value);
    void ClearFrames();
    /// Stops a recording that takes no more frames (the disk is full or cannot keep up), saving
    /// what it holds, and tells the user why.
    void StopRecordingEarly();
    bool DefaultAskDiscardFrames(const QString& Question);

    IFormServices& FForm;
    QPushButton* FButton;
    std::unique_ptr<TStreamRecorder> FRecorder; // recording, or kept after a failed save
    bool FRecording = false;
    bool FStopPending = false; // a recording that takes no more frames is being stopped
    bool FTerminating = false;
};
