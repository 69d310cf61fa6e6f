/*
 * Tests the main window through the FormTest fixture. They cover its layout and slider ranges, the
 * defaults shown at first display, and how sliders, setters, keys and buttons keep parameter,
 * slider and label in step. They also cover the timer's reset-then-tick cycle, painting, Guarded's
 * error reports and the worm's setup. Several tests stop Timer1 and call Timer1Timer by hand, so
 * each tick happens exactly where the test puts it.
 */
#include "ui/FrmMain.h"

#include "platform/Random.h"
#include "simulation/Paint.h"
#include "ui/ErrorHandler.h"
#include "ui/tests/FormFixture.h"
#include "world/World.h"
#include "worms/Worms.h"

#include <QApplication>
#include <QLabel>
#include <QPixmapCache>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST_F(FormTest, LaysOutEveryComponentAsDesigned)
{
    EXPECT_EQ(Form->windowTitle(), "FormBalls");
    EXPECT_EQ(Form->size(), QSize(812, 517));
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize()) << "the window cannot be resized";

    // geometry() is relative to the parent widget, so these are positions inside each widget's
    // parent, not inside the window.
    const struct
    {
        QWidget* Widget;
        QRect Geometry;
    } Layout[] = {
        {Form->PanelBalls, {2, 2, 640, 480}},
        {Form->PaintBox, {0, 0, 640, 480}},
        {Form->BitBtnExit, {8, 488, 121, 25}},
        {Form->BitBtnReset, {136, 488, 121, 25}},
        {Form->SpeedButtonRecord, {264, 488, 121, 25}},
        {Form->PanelMain, {645, 0, 167, 517}},
        {Form->TrackBarBallCount, {8, 32, 150, 45}},
        {Form->TrackBarSpeedRange, {8, 96, 150, 45}},
        {Form->TrackBarSizeRange, {8, 160, 150, 45}},
        {Form->TrackBarGravity, {8, 224, 150, 45}},
        {Form->TrackBarHeat, {8, 288, 150, 45}},
        {Form->TrackBarDamping, {8, 352, 150, 45}},
        {Form->TrackBarGravConst, {8, 416, 150, 45}},
        {Form->LabelBallCount, {88, 16, 64, 13}},
        {Form->LabelGravityConstant, {88, 400, 64, 13}},
    };
    // The object name goes into the failure message, so a mismatch names its widget.
    for (const auto& Item : Layout)
        EXPECT_EQ(Item.Widget->geometry(), Item.Geometry)
            << Item.Widget->objectName().toStdString();
    EXPECT_EQ(Form->LabelFrameCounter->pos(), QPoint(416, 496));
    EXPECT_EQ(Form->Label2->text(), "Initial speed variation");
    EXPECT_EQ(Form->Label7->pos(), QPoint(8, 144));
    // The ampersand marks the accelerator letter, which gives Alt+X and Alt+R; a later test
    // presses both.
    EXPECT_EQ(Form->BitBtnExit->text(), "E&xit");
    EXPECT_EQ(Form->BitBtnReset->text(), "&Reset");

    const struct
    {
        QSlider* Slider;
        int Min, Max, Tick;
    } Sliders[] = {
        {Form->TrackBarBallCount, 2, 2000, 20}, {Form->TrackBarSpeedRange, 0, 100, 10},
        {Form->TrackBarSizeRange, 1, 100, 10},  {Form->TrackBarGravity, 0, 100, 10},
        {Form->TrackBarHeat, 0, 1000, 10},      {Form->TrackBarDamping, 0, 1000, 10},
        {Form->TrackBarGravConst, 0, 100, 10},
    };
    for (const auto& Item : Sliders)
    {
        const std::string Name = Item.Slider->objectName().toStdString();
        EXPECT_EQ(Item.Slider->minimum(), Item.Min) << Name;
        EXPECT_EQ(Item.Slider->maximum(), Item.Max) << Name;
        EXPECT_EQ(Item.Slider->tickInterval(), Item.Tick) << Name;
        EXPECT_EQ(Item.Slider->tickPosition(), QSlider::TicksBelow) << Name;
        EXPECT_EQ(Item.Slider->pageStep(), 10) << Name;
        EXPECT_EQ(Item.Slider->singleStep(), 1) << Name;
    }

    // Tab goes Exit, Reset, then the sliders top to bottom.
    QWidget* const Order[] = {
        Form->BitBtnExit,         Form->BitBtnReset,       Form->TrackBarBallCount,
        Form->TrackBarSpeedRange, Form->TrackBarSizeRange, Form->TrackBarGravity,
        Form->TrackBarHeat,       Form->TrackBarDamping,   Form->TrackBarGravConst};
    // Walks the focus chain past every widget that Tab does not stop at, such as the labels, and
    // returns the next one it stops at.
    const auto NextTabStop = [](QWidget* Widget) {
        do
            Widget = Widget->nextInFocusChain();
        while (!(Widget->focusPolicy() & Qt::TabFocus));
        return Widget;
    };
    // Starts at 1 so that each widget is checked against the one before it; the streamed index
    // names the failing step.
    for (size_t I = 1; I < std::size(Order); ++I)
        EXPECT_EQ(NextTabStop(Order[I - 1]), Order[I]) << I;
}

TEST_F(FormTest, FirstShowAppliesTheDefaultsAndEveryLabelShowsItsValue)
{
    EXPECT_EQ(Form->BallCount(), 63);
    EXPECT_EQ(Form->TrackBarBallCount->value(), 63);
    EXPECT_EQ(Text(Form->LabelBallCount), "63");
    // The speed slider steps by 0.1, so the default 0.1 sits at position 1 (and 37 gives 3.7
    // below).
    EXPECT_EQ(Form->SpeedRange(), 0.1);
    EXPECT_EQ(Form->TrackBarSpeedRange->value(), 1);
    EXPECT_EQ(Form->SizeRange(), 8);
    EXPECT_EQ(Form->TrackBarSizeRange->value(), 8);
    EXPECT_EQ(Text(Form->LabelSizeVariation), "8");
    EXPECT_EQ(Form->Gravity(), 0);
    EXPECT_EQ(Form->TrackBarGravity->value(), 0);
    EXPECT_EQ(Text(Form->LabelGravity), "0") << "not the placeholder caption";
    // Heat steps by 0.01, so the default 0.001 lies below position 1: the slider shows 0, while
    // the parameter and label keep the exact 0.001.
    EXPECT_EQ(Form->Heat(), 0.001);
    EXPECT_EQ(Form->TrackBarHeat->value(), 0);
    EXPECT_EQ(Text(Form->LabelHeat), "0.001");
    // Damping steps by 0.001: position 50 gives 0.05.
    EXPECT_EQ(Form->Damping(), 0.05);
    EXPECT_EQ(Form->TrackBarDamping->value(), 50);
    EXPECT_EQ(Text(Form->LabelDamping), "0.05");
    // The default 0.02 lies beyond the slider: value, slider and label agree on its top, 0.01.
    EXPECT_EQ(Form->GravConst(), 0.01);
    EXPECT_EQ(Form->TrackBarGravConst->value(), 100);
    EXPECT_EQ(Text(Form->LabelGravityConstant), "0.01");
}

TEST_F(FormTest, MovingASliderSetsItsParameterAndLabel)
{
    const struct
    {
        QSlider* Slider;
        int Position;
        // A pointer to a const getter, called through ->* below, so one table can check every
        // parameter.
        double (TFormBalls::*Value)() const;
        double Expected;
        QLabel* Label;
        const char* LabelText;
    } Cases[] = {
        {Form->TrackBarGravity, 5, &TFormBalls::Gravity, 0.005, Form->LabelGravity, "0.005"},
        {Form->TrackBarGravity, 0, &TFormBalls::Gravity, 0, Form->LabelGravity, "0"},
        {Form->TrackBarHeat, 1, &TFormBalls::Heat, 0.01, Form->LabelHeat, "0.01"},
        {Form->TrackBarHeat, 0, &TFormBalls::Heat, 0, Form->LabelHeat, "0"},
        {Form->TrackBarHeat, 250, &TFormBalls::Heat, 2.5, Form->LabelHeat, "2.5"},
        {Form->TrackBarDamping, 1000, &TFormBalls::Damping, 1, Form->LabelDamping, "1"},
        {Form->TrackBarGravConst, 1, &TFormBalls::GravConst, 0.0001, Form->LabelGravityConstant,
         "0.0001"},
        {Form->TrackBarSpeedRange, 37, &TFormBalls::SpeedRange, 3.7, nullptr, nullptr},
    };
    // The rows run in order on one form, so each starts from the previous row's position. Heat
    // back to 0 after 1 must show "0", not the default "0.001". Gravity is 0.001 per step (5 gives
    // 0.005), and the gravity constant is 0.0001 per step.
    for (const auto& Case : Cases)
    {
        Case.Slider->setValue(Case.Position);
        EXPECT_EQ((Form.get()->*Case.Value)(), Case.Expected) << Case.Position;
        // The speed spread has no label, so its row carries none; the check after the clamps makes
        // sure its value shows nowhere.
        if (Case.Label)
        {
            EXPECT_EQ(Text(Case.Label), Case.LabelText);
        }
    }

    // Ball count and size spread map one position to one unit.
    Form->TrackBarBallCount->setValue(1500);
    EXPECT_EQ(Form->BallCount(), 1500);
    EXPECT_EQ(Text(Form->LabelBallCount), "1500");
    Form->TrackBarSizeRange->setValue(100);
    EXPECT_EQ(Form->SizeRange(), 100);
    EXPECT_EQ(Text(Form->LabelSizeVariation), "100");

    // The sliders clamp: ball count stops at 2, size spread at 1.
    Form->TrackBarBallCount->setValue(-10);
    Form->TrackBarSizeRange->setValue(0);
    // setValue clamps to the slider's range (-10 becomes 2, and 0 becomes 1), and the parameter
    // follows the clamped position.
    EXPECT_EQ(Form->BallCount(), 2);
    EXPECT_EQ(Form->SizeRange(), 1);
    // findChildren takes every label in the window, so 3.7 appearing on any of them fails.
    for (QLabel* Label : Form->findChildren<QLabel*>())
        EXPECT_NE(Label->text(), "3.7") << "the speed spread shows no value";
}

namespace
{
/// The pixels of a slider's tick marks drawn in a blue like the focus colour, as a slider painted
/// in a state not painted before shows them.
int FocusColouredTickPixels(QSlider* Slider)
{
    // Emptying the cache leaves every state unpainted, the condition under which the fault in
    // TSliderStyle's description shows, so each call tests it afresh.
    QPixmapCache::clear();
    const QImage Image = Slider->grab().toImage();
    int Count = 0;
    // The tick marks lie in the lowest third, below the groove and the handle.
    for (int Y = Image.height() * 2 / 3; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
        {
            const QColor Colour = Image.pixelColor(X, Y);
            // Counts a pixel when its blue exceeds its red by more than 40. A grey has equal
            // channels, so grey tick marks never count; the bool adds as 0 or 1.
            Count += Colour.blue() > Colour.red() + 40;
        }
    return Count;
}
} // namespace

TEST_F(FormTest, AtStartExitHasTheFocusAndNoSliderLooksFocused)
{
    // Exit comes first in the tab order tested above.
    EXPECT_EQ(QApplication::focusWidget(), Form->BitBtnExit);
    for (QSlider* Slider : Form->findChildren<QSlider*>())
        EXPECT_EQ(FocusColouredTickPixels(Slider), 0) << Slider->objectName().toStdString();

    // The slider the keyboard takes the focus to does show it, and only that one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Two Tabs go from Exit to Reset, then from Reset to the ball count's slider.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Form->TrackBarBallCount);
    EXPECT_GT(FocusColouredTickPixels(Form->TrackBarBallCount), 0);
    // The slider below stays plain, so the focus colour follows the focus, not the order of
    // painting.
    EXPECT_EQ(FocusColouredTickPixels(Form->TrackBarSpeedRange), 0);
}

TEST_F(FormTest, KeysMoveTheFocusedSliderByLineAndPage)
{
    Form->TrackBarDamping->setFocus();
    // Right is one single step, 50 to 51, which gives 0.051. PageUp then adds the page step of 10,
    // giving 61 and 0.061.
    QTest::keyClick(Form->TrackBarDamping, Qt::Key_Right);
    EXPECT_EQ(Form->Damping(), 0.051);
    QTest::keyClick(Form->TrackBarDamping, Qt::Key_PageUp);
    EXPECT_EQ(Form->TrackBarDamping->value(), 61);
    EXPECT_EQ(Form->Damping(), 0.061);
    EXPECT_EQ(Text(Form->LabelDamping), "0.061");
}

TEST_F(FormTest, SettersCalledByCodeKeepFieldSliderAndLabelInStep)
{
    // 0.007 lies between positions: the slider moves to 1, whose value then holds.
    Form->SetHeat(0.007);
    EXPECT_EQ(Form->TrackBarHeat->value(), 1);
    EXPECT_EQ(Text(Form->LabelHeat), "0.01") << "the slider moved and its value is what counts";
    EXPECT_EQ(Form->Heat(), 0.01);

    // 5000 is beyond the maximum, so the slider clamps it to 2000 and the field takes the clamped
    // value.
    Form->SetBallCount(5000);
    EXPECT_EQ(Form->BallCount(), 2000);
    EXPECT_EQ(Form->TrackBarBallCount->value(), 2000);
    EXPECT_EQ(Text(Form->LabelBallCount), "2000");
}

TEST_F(FormTest, FirstTickCreatesThePopulationAfterTenMillisecondsThenTicksEvery55)
{
    EXPECT_TRUE(Form->Timer1->isActive());
    // The first interval is 10 ms; the reset tick switches it to 55, as checked after the wait.
    EXPECT_EQ(Form->Timer1->interval(), 10);
    EXPECT_EQ(Form->Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(Form->ResetPending());
    EXPECT_TRUE(Form->Balls().empty());

    // Waits in real time, and fails if the reset tick has not come within WaitMilliseconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ResetPending(); }, WaitMilliseconds));
    EXPECT_EQ(Form->Balls().size(), 63u);
    EXPECT_EQ(Form->Timer1->interval(), 55);
}

TEST_F(FormTest, ResetTwiceBeforeATickGivesOnePopulation)
{
    Form->Timer1->stop(); // ticks by hand
    Form->Timer1Timer();
    // Kept only as an address to compare with later, never dereferenced after a reset.
    const TBall* First = Form->Balls().front().get();
    QTest::mouseClick(Form->BitBtnReset, Qt::LeftButton);
    QTest::mouseClick(Form->BitBtnReset, Qt::LeftButton);
    // Two clicks before a tick leave one pending reset, not two.
    EXPECT_TRUE(Form->ResetPending());

    Form->SetBallCount(40); // the next population takes the current slider values
    Form->Timer1Timer();
    EXPECT_FALSE(Form->ResetPending());
    ASSERT_EQ(Form->Balls().size(), 40u);
    const TBall* Second = Form->Balls().front().get();
    EXPECT_NE(First, Second);
    Form->Timer1Timer();
    EXPECT_EQ(Form->Balls().front().get(), Second) << "one reset, one population";
}

TEST_F(FormTest, PaintDrawsNothingWhileAResetIsPendingAndBallsOnceRunning)
{
    Form->Timer1->stop();
    // Masks off alpha with 0xFFFFFF, so opaque black counts as black.
    const auto NonBlackPixels = [&] {
        const QImage& Image = Form->ArenaImage();
        int Count = 0;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                Count += (Image.pixel(X, Y) & 0xFFFFFF) != 0;
        return Count;
    };
    // Called directly, then ArenaImage is read without waiting for a paint event.
    Form->PaintBoxPaint();
    EXPECT_EQ(NonBlackPixels(), 0);

    // Taken by the population that the next tick creates.
    Form->TrackBarSizeRange->setValue(60);
    Form->Timer1Timer();
    Form->PaintBoxPaint();
    EXPECT_GT(NonBlackPixels(), 100);

    // The click alone, with no tick after it, is enough to empty the picture.
    QTest::mouseClick(Form->BitBtnReset, Qt::LeftButton);
    Form->PaintBoxPaint();
    EXPECT_EQ(NonBlackPixels(), 0);
}

TEST_F(FormTest, KeysDoNothingOfTheirOwnButAltRAndAltXPressTheButtons)
{
    // One tick by hand clears the pending reset, so any key that started a reset would show in the
    // check below.
    Form->Timer1->stop();
    Form->Timer1Timer();
    ASSERT_FALSE(Form->ResetPending());
    // Space, F1 and the other shortcuts of the arena's actions are the tools' (ToolsTest).
    for (int Key : {Qt::Key_A, Qt::Key_Escape, Qt::Key_R, Qt::Key_X})
        QTest::keyClick(Form->PanelMain, static_cast<Qt::Key>(Key));
    // Plain R and X, without Alt, neither reset nor close.
    EXPECT_FALSE(Form->ResetPending());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->BallCount(), 63);

    // An accelerator presses its button visibly, which clicks a moment later.
    QTest::keyClick(Form.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->ResetPending(); }, WaitMilliseconds));
    QTest::keyClick(Form.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Form->isVisible(); }, WaitMilliseconds));
    // Neither accelerator path raised an error through Guarded.
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(FormTest, ExitClosesTheWindowAndStopsTheTimer)
{
    // Exit stops the timer and also leaves a reset pending.
    QTest::mouseClick(Form->BitBtnExit, Qt::LeftButton);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_TRUE(Form->ResetPending());
}

// A plain test with no window: Guarded and the error reporter alone.
TEST(Guarded, ReportsTheErrorAndSkipsTheRestOfTheHandler)
{
    QStringList Errors;
    SetErrorReporter([&](const QString& Message) { Errors << Message; });
    bool RestRan = false;
    Guarded([&] {
        throw std::runtime_error("Could not add frame");
        RestRan = true;
    });
    // bad_alloc is reported as "Out of memory", not its what() text.
    Guarded([] { throw std::bad_alloc(); });
    // A nested exception is reported outer message first, then the inner one, joined by a newline.
    Guarded([] {
        try
        {
            throw std::runtime_error("Could not write \"tmp.avi\": No space left on device");
        }
        catch (const std::exception&)
        {
            std::throw_with_nested(std::runtime_error("Could not add frame"));
        }
    });
    // Errors is local and the reporter captures it by reference, so the reporter must be cleared
    // before the test returns.
    SetErrorReporter(nullptr);
    EXPECT_FALSE(RestRan);
    EXPECT_EQ(Errors, QStringList({"Could not add frame", "Out of memory",
                                   "Could not add frame\nCould not write \"tmp.avi\": No space "
                                   "left on device"}));
}

TEST_F(FormTest, ShowConfiguresTheWormAndEveryResetDrawsItsGenesAnew)
{
    const TWorm& Worm = Form->Worm();
    EXPECT_EQ(Worm.Width, 640);
    EXPECT_EQ(Worm.Height, 480);
    EXPECT_EQ(Worm.Margin(), 35);
    EXPECT_EQ(Worm.FrameColor(), 0u);
    EXPECT_EQ(Worm.BackColor(), 0u);
    EXPECT_EQ(Worm.LineColor(), 0x808080u);
    EXPECT_TRUE(Worm.ShowLine());
    EXPECT_EQ(Worm.CircleSize(), 25);
    EXPECT_EQ(Worm.LineWidth(), 3);
    EXPECT_EQ(Worm.GeneLength(), 3);

    // The reset tick draws the three genes from the world's generator, right after the balls.
    Form->Timer1->stop();
    // A copy of the world's generator taken before the tick replays its draws: the balls first,
    // then three genes of 256 values each. Equal genes prove that the tick draws in that same
    // order.
    TRandom Replay = Form->World().Generator();
    Form->Timer1Timer();
    TBallArray Expected;
    const TSize Spread = SpreadSizeFor(640, 480);
    CreateBalls(Expected, 63, 0.1, 8, Spread.Width, Spread.Height, Replay);
    const int32_t Genes[3] = {Replay.Random(256), Replay.Random(256), Replay.Random(256)};
    for (int32_t I = 0; I < 3; ++I)
        EXPECT_EQ(Worm.Gene().GetByte(I), Genes[I]) << I;
    // The rest of the tick: its step, then the depth sort that orders the population.
    const TWorldParameters P = Form->Parameters();
    std::vector<TRect> Changed;
    // The replay keeps consuming in the tick's order, the step then the depth sort, so the balls
    // match index by index only if the tick does the same.
    StepSimulation(Expected, TRect{0, 0, 640, 480}, P.Damping, P.Heat, P.Gravity, P.GravConst,
                   Changed, Replay);
    SortBallsByDepth(Expected, static_cast<int32_t>(Expected.size()));
    ASSERT_EQ(Form->Balls().size(), Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I)
    {
        // Compared by kind and radius, which the generator and the depth sort decide.
        EXPECT_EQ(Form->Balls()[I]->Kind, Expected[I]->Kind);
        EXPECT_EQ(Form->Balls()[I]->Radius, Expected[I]->Radius);
    }
}
