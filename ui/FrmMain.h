#pragma once

#include "platform/Rect.h"
#include "recording/StreamRecorder.h"
#include "simulation/Balls.h"
#include "ui/FormServices.h"
#include "world/Parameters.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class TFormRecording;
class TFormRecovery;
class TFormScreens;
class TFormSetups;
class TFormTools;
class TWorld;
class TWorm;
struct TWorldSetup;

/// The one window: the black arena on the left, the seven parameter sliders on the right, and
/// Exit, Reset, Rec/Stop and the frame counter below the arena. The window owns the world (the
/// population and the worm), which is Qt-free, and its parts: the recording, the recovery at
/// start, setups, the full-screen view and the tools. The parts see the window only through
/// IFormServices.
class TFormBalls : public QWidget, private IFormServices
{
    Q_OBJECT

public:
    explicit TFormBalls(QWidget* Parent = nullptr);
    ~TFormBalls() override;

    // Components, named as on the form; the window owns them through Qt's parent tree.
    QTimer* Timer1 = nullptr;
    QFrame* PanelBalls = nullptr;
    QWidget* PaintBox = nullptr; // draws through PaintBoxPaint()
    QPushButton* BitBtnExit = nullptr;
    QPushButton* BitBtnReset = nullptr;
    QLabel* LabelFrameCounter = nullptr;
    QPushButton* SpeedButtonRecord = nullptr;
    QFrame* PanelMain = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QSlider* TrackBarBallCount = nullptr;
    QSlider* TrackBarSpeedRange = nullptr;
    QSlider* TrackBarGravity = nullptr;
    QSlider* TrackBarHeat = nullptr;
    QSlider* TrackBarDamping = nullptr;
    QSlider* TrackBarGravConst = nullptr;
    QSlider* TrackBarSizeRange = nullptr;
    QLabel* LabelBallCount = nullptr;
    QLabel* LabelSizeVariation = nullptr;
    QLabel* LabelGravity = nullptr;
    QLabel* LabelHeat = nullptr;
    QLabel* LabelDamping = nullptr;
    QLabel* LabelGravityConstant = nullptr;

    // The parameters, read by the simulation.
    int32_t BallCount() const { return FBallCount; }
    double SpeedRange() const { return FSpeedRange; }
    int32_t SizeRange() const { return FSizeRange; }
    double Gravity() const { return FGravity; }
    double Heat() const { return FHeat; }
    double Damping() const { return FDamping; }
    double GravConst() const { return FGravConst; }
    bool ResetPending() const;
    /// The seven parameters as the simulation reads them.
    TWorldParameters Parameters() const;
    bool Recording() const;

    void SetBallCount(int32_t Value);
    void SetSpeedRange(double Value);
    void SetSizeRange(int32_t Value);
    void SetGravity(double Value);
    void SetHeat(double Value);
    void SetDamping(double Value);
    void SetGravConst(double Value);

    /// The population, farthest ball first after each tick.
    const TBallArray& Balls() const;
    /// The frames of the recording going on, or of the one kept after its file could not be put
    /// in place; 0 without either.
    int32_t RecordedFrames() const;
    /// That recording, if any.
    const TStreamRecorder* Recorder() const;
    const TWorm& Worm() const;
    const TWorld& World() const override { return *FWorld; }
    /// The arena as last composed by a paint.
    const QImage& ArenaImage() const override { return FArenaImage; }
    /// Rec/Stop's recording (ui/FormRecording.h).
    TFormRecording* RecordingPart() const { return FRecordingPart.get(); }
    /// Saving, opening, copying and pasting setups (ui/FormSetups.h).
    TFormSetups* Setups() const { return FSetups.get(); }
    /// Pause and step, pictures, export, live figures and the shortcut list (ui/FormTools.h).
    TFormTools* Tools() const { return FTools.get(); }

    /// The setup that makes the population on show again: its seed and the sliders' parameters.
    TWorldSetup CurrentSetup() const override;
    /// Starts a fresh population from Setup: the sliders take its positions and the arena shows
    /// from its first tick on what marblecloud-render --setup writes for it.
    void ApplySetup(const TWorldSetup& Setup) override;
    /// Opens the setup file FileName as Ctrl+O does, and says so in the status line; a file that
    /// is no setup is reported and changes nothing. True when opened.
    bool OpenSetupFile(const QString& FileName) override;
    /// Opens a setup that a later start of the program handed over (a setup file's text, read as
    /// any outside text is) as Ctrl+O opens a file, and brings the window to the front. Returns why
    /// the text is no setup, which changes nothing; empty when it was opened.
    std::string OpenHandedSetup(std::string_view Text);

    /// Ends the program on a termination signal: finishes what can be finished without asking
    /// anything (a question on screen goes unanswered) and closes the window. A recording whose
    /// file cannot be put in place stays on disk for the next start to recover.
    void Terminate();

    /// Composes the whole arena into ArenaImage() as a paint does: black, then every ball in depth
    /// order, then the frame capture while recording.
    void PaintBoxPaint();
    /// One timer tick.
    void Timer1Timer();

    /// Composes the arena into Image at Image's own resolution: the window's box enlarged to
    /// Image's height, its circles drawn sharp. For screens whose pixels are finer than the
    /// arena's; ArenaImage() and what is recorded stay the arena's own 640 × 480.
    void PaintArenaAt(QImage& Image);

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // What the parts ask of the window.
    QWidget* FormWidget() override { return this; }
    QWidget* Arena() const override { return PaintBox; }
    bool Paused() const override;
    void SetTicking(bool Value) override;
    void TickOnce() override { Timer1Timer(); }
    void ShowStatus(const QString& Text) override;

    void CreateComponents();
    /// Menu entries for what the buttons do, with their keys.
    void CreateButtonActions();
    void SetIntegerParameter(int32_t& Field, int32_t Value, QSlider* Slider, QLabel* Label);
    /// Stores Value when it differs, moves the slider to it (whose change event may store the
    /// value of the position the slider took) and shows the stored value on the label, if any.
    void SetRealParameter(double& Field, double Value, QSlider* Slider, int32_t Scale,
                          QLabel* Label);
    /// One row of the control panel for Parameter: the name label at Top, the value label beside
    /// it (when ValueLabel is given) and the slider below them, named "TrackBar" and its key.
    QSlider* CreateSliderRow(const TParameterSlider& Parameter, int32_t Top, QLabel*& NameLabel,
                             QLabel** ValueLabel);

    void FormCreate();
    void FormShow();
    void FormHide();
    /// False when the window must stay open.
    bool FormClose();
    void FormDestroy();
    void FormKeyDown(int Key);

    void BitBtnResetClick();
    void BitBtnExitClick();
    void SpeedButtonRecordClick();
    void TrackBarBallCountChange();
    void TrackBarSpeedRangeChange();
    void TrackBarSizeRangeChange();
    void TrackBarGravityChange();
    void TrackBarHeatChange();
    void TrackBarDampingChange();
    void TrackBarGravConstChange();

    void ResetSimulation();
    /// Shows what the last tick changed: the arena area that holds every changed rectangle.
    void InvalidateChanged();

    void LoadSettings();
    void SaveSettings();
    /// A parameter's slider and its setter (an integer parameter's value is truncated).
    struct TParameterControl
    {
        QSlider* Slider;
        std::function<void(double Value)> Set;
    };
    /// The controls of the parameters, in the order of ParameterTable.
    std::array<TParameterControl, ParameterCount> ParameterControls();

    std::unique_ptr<TWorld> FWorld; // the population, the worm and a pending reset
    bool FShownBefore = false;      // the world sets the worm up for the first show
    int32_t FBallCount = 0;
    double FSpeedRange = 0;
    int32_t FSizeRange = 0;
    double FGravity = 0;
    double FHeat = 0;
    double FDamping = 0;
    double FGravConst = 0;

    QImage FArenaImage;
    std::vector<TRect> FChangedRects; // reused every step

    // The parts, which go before the world they show and the components they use.
    std::unique_ptr<TFormSetups> FSetups;
    std::unique_ptr<TFormTools> FTools;
    std::unique_ptr<TFormRecording> FRecordingPart;
    std::unique_ptr<TFormScreens> FScreens;
    std::unique_ptr<TFormRecovery> FRecovery;
};
