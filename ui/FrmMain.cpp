#include "ui/FrmMain.h"

#include "arena/ArenaImage.h"
#include "globals/ClosingStep.h"
#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/IniFile.h"
#include "platform/Random.h"
#include "ui/ArenaActions.h"
#include "ui/ErrorHandler.h"
#include "ui/FormRecording.h"
#include "ui/FormRecovery.h"
#include "ui/FormScreens.h"
#include "ui/FormSetups.h"
#include "ui/FormTools.h"
#include "ui/SliderStyle.h"
#include "world/Setup.h"
#include "world/World.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTransform>

#include <chrono>

/// The arena's drawing surface. Every paint composes the whole arena off screen, then shows the
/// part that the window system asked for.
class TPaintBox : public QWidget
{
public:
    TPaintBox(TFormBalls* Form, QWidget* Parent) : QWidget(Parent), FForm(Form)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    /// Repaints what shows the arena's area Area, at the screen's device pixels as the paint
    /// draws it.
    void UpdateArena(const QRect& Area)
    {
        const qreal Ratio = devicePixelRatioF();
        if (Ratio == 1)
        {
            update(Area);
            return;
        }
        // A ball is drawn at the device pixels of its scaled rectangle, which the area's own
        // device pixels need not hold: rounding at a fractional scale would leave its old edge.
        const QPoint Offset = mapTo(window(), QPoint(0, 0));
        const QRect Device =
            DevicePixelRect(QTransform::fromScale(Ratio, Ratio), QRectF(QRect(Offset, size())));
        const TScaledPlacement Placement =
            ScaledPlacementFor(TSize{width(), height()}, Device.width(), Device.height());
        const TRect Shown = ScaledRect(
            TRect{Area.left(), Area.top(), Area.right() + 1, Area.bottom() + 1}, Placement);
        const TRect OnWindow{Shown.Left + Device.left(), Shown.Top + Device.top(),
                             Shown.Right + Device.left(), Shown.Bottom + Device.top()};
        update(LogicalRectHolding(OnWindow, Ratio).translated(-Offset) & rect());
    }

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        // Repainting only the texts over the arena neither composes nor records a frame.
        if (FForm->Tools()->NeedsCompose(Event->region()))
            FForm->PaintBoxPaint();
        QPainter Painter(this);
        const QTransform ToDevice = Painter.deviceTransform();
        if (ToDevice.type() <= QTransform::TxTranslate)
        {
            Painter.drawImage(Event->rect(), FForm->ArenaImage(), Event->rect());
            FForm->Tools()->PaintOverlays(Painter);
            return;
        }
        // A screen with finer pixels gets circles drawn at its own pixels, not enlarged ones: the
        // scene composed at the device pixels the arena covers, and shown pixel for pixel.
        const QRect Device = DevicePixelRect(ToDevice, QRectF(rect()));
        if (FScreenImage.size() != Device.size())
            FScreenImage = QImage(Device.size(), QImage::Format_RGB32);
        FForm->PaintArenaAt(FScreenImage);
        DrawAtDevicePixels(Painter, FScreenImage, Device.topLeft());
        FForm->Tools()->PaintOverlays(Painter);
    }

private:
    TFormBalls* FForm;
    QImage FScreenImage; // at the screen's device pixels, when they are finer than the arena's
};

namespace
{
constexpr int32_t ArenaWidth = 640;
constexpr int32_t ArenaHeight = 480;

/// A real parameter as its label shows it: up to 15 significant digits, no trailing zeros, the
/// user's decimal separator.
QString FormatReal(double Value)
{
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return Locale.toString(Value, 'g', 15);
}
} // namespace

TFormBalls::TFormBalls(QWidget* Parent) : QWidget(Parent)
{
    CreateComponents();
    // The parts see the window only as its services; made in the order of the arena's menu.
    IFormServices& Services = *this;
    FSetups = std::make_unique<TFormSetups>(Services);
    FRecordingPart = std::make_unique<TFormRecording>(Services, SpeedButtonRecord);
    FTools = std::make_unique<TFormTools>(Services);
    FormCreate();
    FScreens = std::make_unique<TFormScreens>(Services, *FWorld);
    CreateButtonActions();
    FRecovery = std::make_unique<TFormRecovery>(this);
    // Once the window is up: what an earlier run left unfinished.
    QTimer::singleShot(0, this, [this] { Guarded([this] { FRecovery->RecoverRecordings(); }); });
}

TFormBalls::~TFormBalls()
{
    FRecovery->StopRecovery();
    FormDestroy();
}

void TFormBalls::CreateComponents()
{
    setObjectName(QStringLiteral("FormBalls"));
    setWindowTitle(QStringLiteral("FormBalls"));
    // A tool window's caption: a close button only, and a fixed size. The flags ask for that, but
    // some X11 window managers (openbox) take the minimise button away only from a window of the
    // toolbar type, which Qt gives only to a window that exists.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(812, 517);
    move(93, 186);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
    {
        winId();
        setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
    }
    QFont Font(QStringLiteral("MS Sans Serif"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(11);
    setFont(Font);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(FirstTickInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

    PanelBalls = new QFrame(this);
    PanelBalls->setObjectName(QStringLiteral("PanelBalls"));
    PanelBalls->setGeometry(2, 2, ArenaWidth, ArenaHeight);
    PanelBalls->setFrameShape(QFrame::NoFrame);
    PanelBalls->setAutoFillBackground(true);
    QPalette Black = PanelBalls->palette();
    Black.setColor(QPalette::Window, Qt::black);
    PanelBalls->setPalette(Black);

    auto* Box = new TPaintBox(this, PanelBalls);
    Box->setObjectName(QStringLiteral("PaintBox"));
    Box->setGeometry(0, 0, ArenaWidth, ArenaHeight);
    PaintBox = Box;

    BitBtnExit = new QPushButton(QStringLiteral("E&xit"), this);
    BitBtnExit->setObjectName(QStringLiteral("BitBtnExit"));
    BitBtnExit->setGeometry(8, 488, 121, 25);
    connect(BitBtnExit, &QPushButton::clicked, this,
            [this] { Guarded([this] { BitBtnExitClick(); }); });

    BitBtnReset = new QPushButton(QStringLiteral("&Reset"), this);
    BitBtnReset->setObjectName(QStringLiteral("BitBtnReset"));
    BitBtnReset->setGeometry(136, 488, 121, 25);
    connect(BitBtnReset, &QPushButton::clicked, this,
            [this] { Guarded([this] { BitBtnResetClick(); }); });

    // A toggle that never takes the focus, as a speed button.
    SpeedButtonRecord = new QPushButton(QStringLiteral("Rec/Stop"), this);
    SpeedButtonRecord->setObjectName(QStringLiteral("SpeedButtonRecord"));
    SpeedButtonRecord->setGeometry(264, 488, 121, 25);
    SpeedButtonRecord->setCheckable(true);
    SpeedButtonRecord->setFocusPolicy(Qt::NoFocus);
    connect(SpeedButtonRecord, &QPushButton::clicked, this,
            [this] { Guarded([this] { SpeedButtonRecordClick(); }); });

    LabelFrameCounter = new QLabel(QStringLiteral("0"), this);
    LabelFrameCounter->setObjectName(QStringLiteral("LabelFrameCounter"));
    LabelFrameCounter->move(416, 496);
    LabelFrameCounter->adjustSize();

    PanelMain = new QFrame(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    PanelMain->setGeometry(645, 0, 167, 517);
    PanelMain->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    TrackBarBallCount = CreateSliderRow(BallCountSlider, 16, Label1, &LabelBallCount);
    TrackBarSpeedRange = CreateSliderRow(SpeedRangeSlider, 80, Label2, nullptr);
    TrackBarSizeRange = CreateSliderRow(SizeRangeSlider, 144, Label7, &LabelSizeVariation);
    TrackBarGravity = CreateSliderRow(GravitySlider, 208, Label3, &LabelGravity);
    TrackBarHeat = CreateSliderRow(HeatSlider, 272, Label4, &LabelHeat);
    TrackBarDamping = CreateSliderRow(DampingSlider, 336, Label5, &LabelDamping);
    TrackBarGravConst = CreateSliderRow(GravConstSlider, 400, Label6, &LabelGravityConstant);

    const auto OnChange = [this](QSlider* Slider, void (TFormBalls::*Handler)()) {
        connect(Slider, &QSlider::valueChanged, this,
                [this, Handler] { Guarded([this, Handler] { (this->*Handler)(); }); });
    };
    OnChange(TrackBarBallCount, &TFormBalls::TrackBarBallCountChange);
    OnChange(TrackBarSpeedRange, &TFormBalls::TrackBarSpeedRangeChange);
    OnChange(TrackBarSizeRange, &TFormBalls::TrackBarSizeRangeChange);
    OnChange(TrackBarGravity, &TFormBalls::TrackBarGravityChange);
    OnChange(TrackBarHeat, &TFormBalls::TrackBarHeatChange);
    OnChange(TrackBarDamping, &TFormBalls::TrackBarDampingChange);
    OnChange(TrackBarGravConst, &TFormBalls::TrackBarGravConstChange);

    // These three make the next population: until Reset, moving them changes nothing on show.
    const auto HintAtMove = [this](QSlider* Slider, const QString& Name) {
        connect(Slider, &QSlider::actionTriggered, this, [this, Name] {
            Guarded([&] { ShowStatus(Name + QStringLiteral(": takes effect at the next Reset")); });
        });
    };
    HintAtMove(TrackBarBallCount, QStringLiteral("Ball count"));
    HintAtMove(TrackBarSpeedRange, QStringLiteral("Initial speed variation"));
    HintAtMove(TrackBarSizeRange, QStringLiteral("Size variation"));

    // Tab order: Exit, Reset, then the sliders from top to bottom.
    QWidget* const TabOrder[] = {BitBtnExit,         BitBtnReset,       TrackBarBallCount,
                                 TrackBarSpeedRange, TrackBarSizeRange, TrackBarGravity,
                                 TrackBarHeat,       TrackBarDamping,   TrackBarGravConst};
    for (size_t I = 1; I < std::size(TabOrder); ++I)
        setTabOrder(TabOrder[I - 1], TabOrder[I]);

    // Every key passes the window first, then goes on to the focused control.
    for (QWidget* Child : findChildren<QWidget*>())
        Child->installEventFilter(this);
}

void TFormBalls::CreateButtonActions()
{
    // The buttons keep their Alt keys; the menu and the shortcut list name them too.
    AddArenaAction(
        PaintBox, this, "Animation", QStringLiteral("Reset"), QKeySequence(Qt::ALT | Qt::Key_R),
        [this] { BitBtnReset->click(); }, TArenaKey::Named);
    AddArenaAction(
        PaintBox, this, "Window", QStringLiteral("Exit"), QKeySequence(Qt::ALT | Qt::Key_X),
        [this] { BitBtnExit->click(); }, TArenaKey::Named);
}

QSlider* TFormBalls::CreateSliderRow(const TParameterSlider& Parameter, int32_t Top,
                                     QLabel*& NameLabel, QLabel** ValueLabel)
{
    NameLabel = new QLabel(QString::fromUtf8(Parameter.Caption), PanelMain);
    NameLabel->move(8, Top);
    NameLabel->adjustSize();
    if (ValueLabel)
    {
        // The designed caption is replaced by the parameter's value when the window is created.
        *ValueLabel = new QLabel(QStringLiteral("1000"), PanelMain);
        (*ValueLabel)->setGeometry(88, Top, 64, 13);
        (*ValueLabel)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    auto* Slider = new QSlider(Qt::Horizontal, PanelMain);
    Slider->setObjectName(QStringLiteral("TrackBar") + QString::fromUtf8(Parameter.Key));
    Slider->setStyle(new TSliderStyle(Slider));
    Slider->setGeometry(8, Top + 16, 150, 45);
    Slider->setRange(Parameter.Min, Parameter.Max);
    Slider->setValue(Parameter.Min);
    Slider->setTickPosition(QSlider::TicksBelow);
    Slider->setTickInterval(Parameter.TickInterval);
    Slider->setPageStep(10);
    Slider->setSingleStep(1);
    return Slider;
}

// ---- Parameters ----------------------------------------------------------------------------

void TFormBalls::SetIntegerParameter(int32_t& Field, int32_t Value, QSlider* Slider, QLabel* Label)
{
    if (Value == Field)
        return;
    Field = Value;
    Slider->setValue(Value);
    Label->setText(QString::number(Field)); // the stored value: the slider may have clamped it
}

void TFormBalls::SetBallCount(int32_t Value)
{
    SetIntegerParameter(FBallCount, Value, TrackBarBallCount, LabelBallCount);
}

void TFormBalls::SetSizeRange(int32_t Value)
{
    SetIntegerParameter(FSizeRange, Value, TrackBarSizeRange, LabelSizeVariation);
}

void TFormBalls::SetRealParameter(double& Field, double Value, QSlider* Slider, int32_t Scale,
                                  QLabel* Label)
{
    if (Value == Field)
        return;
    Field = Value;
    Slider->setValue(SliderPosition(Value, Scale));
    // The label shows the stored value, not the argument: when the slider cannot hold the argument,
    // its change event has just stored the value of the position it took instead.
    if (Label)
        Label->setText(FormatReal(Field));
}

void TFormBalls::SetSpeedRange(double Value)
{
    SetRealParameter(FSpeedRange, Value, TrackBarSpeedRange, SpeedRangeSlider.Scale, nullptr);
}

void TFormBalls::SetGravity(double Value)
{
    SetRealParameter(FGravity, Value, TrackBarGravity, GravitySlider.Scale, LabelGravity);
}

void TFormBalls::SetHeat(double Value)
{
    SetRealParameter(FHeat, Value, TrackBarHeat, HeatSlider.Scale, LabelHeat);
}

void TFormBalls::SetDamping(double Value)
{
    SetRealParameter(FDamping, Value, TrackBarDamping, DampingSlider.Scale, LabelDamping);
}

void TFormBalls::SetGravConst(double Value)
{
    SetRealParameter(FGravConst, Value, TrackBarGravConst, GravConstSlider.Scale,
                     LabelGravityConstant);
}

void TFormBalls::TrackBarBallCountChange()
{
    SetBallCount(TrackBarBallCount->value());
}

void TFormBalls::TrackBarSpeedRangeChange()
{
    SetSpeedRange(SliderValue(TrackBarSpeedRange->value(), SpeedRangeSlider.Scale));
}

void TFormBalls::TrackBarSizeRangeChange()
{
    SetSizeRange(TrackBarSizeRange->value());
}

void TFormBalls::TrackBarGravityChange()
{
    SetGravity(SliderValue(TrackBarGravity->value(), GravitySlider.Scale));
}

void TFormBalls::TrackBarHeatChange()
{
    SetHeat(SliderValue(TrackBarHeat->value(), HeatSlider.Scale));
}

void TFormBalls::TrackBarDampingChange()
{
    SetDamping(SliderValue(TrackBarDamping->value(), DampingSlider.Scale));
}

void TFormBalls::TrackBarGravConstChange()
{
    SetGravConst(SliderValue(TrackBarGravConst->value(), GravConstSlider.Scale));
}

// ---- Life cycle ----------------------------------------------------------------------------

void TFormBalls::FormCreate()
{
    FArenaImage = QImage(ArenaWidth, ArenaHeight, QImage::Format_RGB32);
    FArenaImage.fill(Qt::black);
    // A new world asks for its first population, which the first tick after the show makes.
    FWorld = std::make_unique<TWorld>(TWorldSetup{SeedUnlessDebugSeed(), Parameters()},
                                      TSize{ArenaWidth, ArenaHeight});

    // Value labels show their parameter from the start, not a placeholder.
    for (QLabel* Label : {LabelBallCount, LabelSizeVariation})
        Label->setText(QStringLiteral("0"));
    for (QLabel* Label : {LabelGravity, LabelHeat, LabelDamping, LabelGravityConstant})
        Label->setText(FormatReal(0));
}

void TFormBalls::FormShow()
{
    // The world set its worm up for the arena as it was made; every later show does it again.
    if (FShownBefore)
        FWorld->ConfigureWorm(PaintBox->width(), PaintBox->height());
    FShownBefore = true;

    const TWorldParameters Defaults = DefaultParameters();
    SetBallCount(Defaults.BallCount);
    SetSpeedRange(Defaults.SpeedRange);
    SetSizeRange(Defaults.SizeRange);
    SetGravity(Defaults.Gravity);
    SetHeat(Defaults.Heat);
    SetDamping(Defaults.Damping);
    SetGravConst(Defaults.GravConst);

    LoadSettings();
    if (!FTools->Paused())
        Timer1->start();
}

void TFormBalls::FormHide()
{
    Timer1->stop();
    FWorld->RequestReset();
}

bool TFormBalls::FormClose()
{
    if (FRecordingPart->Terminating())
    {
        // The deadline may cut this close: the settings, written in a moment, go before the
        // recording, which a slow disk can hold for seconds and which the next start recovers.
        {
            const TClosingStep Step(Recorder() ? "settings not written, recording left for recovery"
                                               : "settings not written");
            Guarded([this] { SaveSettings(); });
        }
        const TClosingStep Step("recording left for recovery");
        return FRecordingPart->SaveBeforeClosing();
    }
    if (!FRecordingPart->SaveBeforeClosing())
        return false;
    // A settings file that cannot be written is reported, but never keeps the window open.
    Guarded([this] { SaveSettings(); });
    return true;
}

void TFormBalls::FormDestroy()
{
    FWorld->Clear();
    FRecordingPart->KeepUnsavedRecording();
}

void TFormBalls::FormKeyDown(int /*Key*/)
{
    // Keys have no effect of the program's own; the controls handle them as usual.
}

void TFormBalls::showEvent(QShowEvent* Event)
{
    // A window restored by the window system is not shown anew.
    if (!Event->spontaneous())
        Guarded([this] { FormShow(); });
    QWidget::showEvent(Event);
}

void TFormBalls::hideEvent(QHideEvent* Event)
{
    if (!Event->spontaneous())
    {
        FScreens->CloseFullScreen(); // the arena goes with the window
        Guarded([this] { FormHide(); });
    }
    QWidget::hideEvent(Event);
}

void TFormBalls::closeEvent(QCloseEvent* Event)
{
    bool Close = true;
    Guarded([&] { Close = FormClose(); });
    if (Close)
        Event->accept();
    else
        Event->ignore();
}

bool TFormBalls::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::KeyPress)
        Guarded([&] { FormKeyDown(static_cast<QKeyEvent*>(Event)->key()); });
    return QWidget::eventFilter(Watched, Event);
}

// ---- Simulation ----------------------------------------------------------------------------

bool TFormBalls::ResetPending() const
{
    return FWorld->ResetPending();
}

TWorldParameters TFormBalls::Parameters() const
{
    return TWorldParameters{FBallCount, FSpeedRange, FSizeRange, FGravity,
                            FHeat,      FDamping,    FGravConst};
}

const TBallArray& TFormBalls::Balls() const
{
    return FWorld->Balls();
}

const TWorm& TFormBalls::Worm() const
{
    return FWorld->Worm();
}

void TFormBalls::Timer1Timer()
{
    FWorld->SetParameters(Parameters());
    if (FWorld->Tick(FChangedRects))
        Timer1->setInterval(TickInterval);
    InvalidateChanged();
    FScreens->ShowChangedFullScreen();
    LabelFrameCounter->setText(QString::number(RecordedFrames()));
    LabelFrameCounter->adjustSize();
}

void TFormBalls::InvalidateChanged()
{
    const TRect Arena{0, 0, PaintBox->width(), PaintBox->height()};

    // Every paint composes the whole arena, so repainting the area that holds all changed
    // rectangles shows the same pixels as repainting each. Handing Qt 4,000 rectangles one by one
    // costs about 75 ms of region merging here (longer than a tick); their bounding area, 0.03 ms.
    // Rectangles are clipped to the arena first: a far-away ball must not widen the area.
    QRect Dirty;
    for (const TRect& Rect : FChangedRects)
        if (RectsIntersect(Rect, Arena))
            Dirty |= QRect(QPoint(std::max(Rect.Left, Arena.Left), std::max(Rect.Top, Arena.Top)),
                           QPoint(std::min(Rect.Right, Arena.Right) - 1,
                                  std::min(Rect.Bottom, Arena.Bottom) - 1));
    if (!Dirty.isEmpty())
        static_cast<TPaintBox*>(PaintBox)->UpdateArena(Dirty);
}

void TFormBalls::PaintBoxPaint()
{
    Guarded([this] {
        const auto Start = std::chrono::steady_clock::now();
        ComposeArena(*FWorld, FArenaImage);
        // A paused animation records nothing, even when the window system asks for a paint.
        if (FRecordingPart->Recording() && !FTools->Paused())
            FRecordingPart->CaptureFrame();
        FTools->NoteComposed(std::chrono::steady_clock::now() - Start);
    });
}

void TFormBalls::ResetSimulation()
{
    FWorld->RequestReset();
    PaintBox->update();
}

void TFormBalls::BitBtnResetClick()
{
    ResetSimulation();
}

void TFormBalls::BitBtnExitClick()
{
    if (FRecordingPart->Recording())
        FRecordingPart->SaveRecording();
    close();
}

void TFormBalls::SpeedButtonRecordClick()
{
    FRecordingPart->ButtonClicked();
}

bool TFormBalls::Recording() const
{
    return FRecordingPart->Recording();
}

int32_t TFormBalls::RecordedFrames() const
{
    return FRecordingPart->RecordedFrames();
}

const TStreamRecorder* TFormBalls::Recorder() const
{
    return FRecordingPart->Recorder();
}

void TFormBalls::Terminate()
{
    FRecordingPart->SetTerminating();
    FTools->AbandonExport();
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

// ---- What the parts ask of the window --------------------------------------------------------

bool TFormBalls::Paused() const
{
    return FTools->Paused();
}

void TFormBalls::SetTicking(bool Value)
{
    if (!Value)
        Timer1->stop();
    else if (isVisible())
        Timer1->start();
}

void TFormBalls::ShowStatus(const QString& Text)
{
    FTools->ShowStatus(Text);
}

void TFormBalls::PaintArenaAt(QImage& Image)
{
    ComposeScaledArena(*FWorld, Image);
}

// ---- Setups ----------------------------------------------------------------------------------

TWorldSetup TFormBalls::CurrentSetup() const
{
    // The sliders as they stand now, which the next tick will use.
    return TWorldSetup{FWorld->CurrentSetup().Seed, Parameters()};
}

void TFormBalls::ApplySetup(const TWorldSetup& Setup)
{
    // Each slider first (its change event stores its position's value), then the exact value,
    // which the slider may not show: the default heat lies below its first step.
    const auto Controls = ParameterControls();
    for (size_t I = 0; I < ParameterCount; ++I)
    {
        const double Value = ParameterTable[I].Value(Setup.Parameters);
        Controls[I].Slider->setValue(ClampedPosition(Value, ParameterTable[I]));
        Controls[I].Set(Value);
    }
    FWorld->Restart(TWorldSetup{Setup.Seed, Parameters()});
    PaintBox->update();
}

bool TFormBalls::OpenSetupFile(const QString& FileName)
{
    const TSetupResult Read = ReadSetupFile(QFile::encodeName(FileName).toStdString());
    if (!Read.Setup)
    {
        ReportError(QString::fromStdString(Read.Error));
        return false;
    }
    ApplySetup(*Read.Setup);
    ShowStatus(QStringLiteral("Setup opened: ") + FileName);
    return true;
}

std::string TFormBalls::OpenHandedSetup(std::string_view Text)
{
    const TSetupResult Read = ParseSetupText(Text);
    if (!Read.Setup)
        return Read.Error;
    ApplySetup(*Read.Setup);
    ShowStatus(QStringLiteral("Setup opened from another start"));
    if (isMinimized())
        showNormal();
    // The full-screen view, while shown, stays in front: it shows the new setup already.
    if (!FScreens->FullScreenShown())
    {
        raise();
        // Under a window manager, Qt asks it to activate the window (_NET_ACTIVE_WINDOW).
        activateWindow();
    }
    return {};
}

// ---- Settings: the slider positions kept from one run to the next ---------------------------

std::array<TFormBalls::TParameterControl, ParameterCount> TFormBalls::ParameterControls()
{
    const auto Integer = [this](void (TFormBalls::*Setter)(int32_t)) {
        return [this, Setter](double Value) { (this->*Setter)(static_cast<int32_t>(Value)); };
    };
    const auto Real = [this](void (TFormBalls::*Setter)(double)) {
        return [this, Setter](double Value) { (this->*Setter)(Value); };
    };
    return {{{TrackBarBallCount, Integer(&TFormBalls::SetBallCount)},
             {TrackBarSpeedRange, Real(&TFormBalls::SetSpeedRange)},
             {TrackBarSizeRange, Integer(&TFormBalls::SetSizeRange)},
             {TrackBarGravity, Real(&TFormBalls::SetGravity)},
             {TrackBarHeat, Real(&TFormBalls::SetHeat)},
             {TrackBarDamping, Real(&TFormBalls::SetDamping)},
             {TrackBarGravConst, Real(&TFormBalls::SetGravConst)}}};
}

void TFormBalls::LoadSettings()
{
    const TIniFile Ini(GetIniFileName());
    // A slider that moves runs its change event at once, before the next key is read.
    const auto Controls = ParameterControls();
    for (size_t I = 0; I < ParameterCount; ++I)
        Controls[I].Slider->setValue(
            Ini.ReadInteger(SettingsSection, ParameterTable[I].Key, Controls[I].Slider->value()));
}

void TFormBalls::SaveSettings()
{
    CreateSettingsFolder(); // an installed program's first save makes it
    TIniFile Ini(GetIniFileName());
    const auto Controls = ParameterControls();
    for (size_t I = 0; I < ParameterCount; ++I)
        Ini.WriteInteger(SettingsSection, ParameterTable[I].Key, Controls[I].Slider->value());
    Ini.UpdateFile();
}
