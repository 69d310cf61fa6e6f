/*
 * Drives the window's tools through real key presses: pause and single step, recording and its
 * frame count, F9 pictures, Ctrl+E video export, the arena's menu and shortcut list, and the
 * status line. ToolsTest sets a fixed seed through an environment variable before the window is
 * built and restores it only after the window is gone. This lets SteppedOnce replay the window's
 * world on copies and predict the next image exactly. Key sends each key to the focused control of
 * an active window, as a user would. Many tests stop Timer1 or call repaint() themselves, so that
 * ticks and paints happen only where the test places them.
 */
#include "arena/PainterCanvas.h"
#include "platform/tests/ReplacementFileHooks.h"
#include "simulation/Paint.h"
#include "testing/AviTestSupport.h"
#include "testing/EnvironmentChange.h"
#include "ui/ArenaActions.h"
#include "ui/FormSetups.h"
#include "ui/FormTools.h"
#include "ui/tests/FormFixture.h"
#include "world/Setup.h"
#include "world/World.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Passed to the window through DebugSeedVariable, so that every run of a test starts from the same
// population.
constexpr uint64_t Seed = 20261215;

/// How many pixels of Area differ between two images.
int64_t Differences(const QImage& A, const QImage& B, const QRect& Area)
{
    // Only the low 24 bits, the RGB part, are compared, so alpha differences do not count. QRect's
    // right() and bottom() are inclusive: QRect(200, 100, 400, 300) covers x 200 to 599 and y 100
    // to 399.
    int64_t Count = 0;
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
        for (int X = Area.left(); X <= Area.right(); ++X)
            Count += (A.pixel(X, Y) & 0xFFFFFF) != (B.pixel(X, Y) & 0xFFFFFF);
    return Count;
}

/// The window with a fixed seed, so that a test can replay its world tick by tick.
class ToolsTest : public FormTest
{
protected:
    void BeforeShow() override
    {
        // A function-local static, so the string and its c_str() stay alive for the whole run,
        // however long TEnvironmentChange keeps the pointer.
        static const std::string Value = std::to_string(Seed);
        FSeed = std::make_unique<TEnvironmentChange>(
            std::initializer_list<std::pair<const char*, const char*>>{
                {DebugSeedVariable, Value.c_str()}});
    }
    // The window is torn down before the variable is restored, so the seed holds for the window's
    // whole life.
    void TearDown() override
    {
        FormTest::TearDown();
        FSeed.reset();
    }

    TFormTools& Tools() const { return *Form->Tools(); }

    /// A key pressed in the window, as the user presses it: to the control with the focus.
    void Key(int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
    {
        // Qt only fires window-context shortcuts in the active window, so the window is activated
        // first. A failed activation returns from Key and fails the test.
        if (QApplication::activeWindow() != Form.get())
        {
            Form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitMilliseconds));
        }
        // With nothing focused, the key goes to the window itself.
        QWidget* Target = Form->focusWidget() ? Form->focusWidget() : Form.get();
        QTest::keyClick(Target, static_cast<Qt::Key>(Key), Modifiers);
    }

    /// Waits until the window has ticked Count times more.
    bool WaitForTicks(uint64_t Count)
    {
        // The target is relative to the current count. qWaitFor keeps processing events, so the
        // timer can tick, and returns false once WaitMilliseconds pass.
        const uint64_t Target = Form->World().TickCount() + Count;
        return QTest::qWaitFor([&] { return Form->World().TickCount() >= Target; },
                               WaitMilliseconds);
    }

    /// The arena as it shows the window's population one step on: a copy of the balls and of the
    /// generator stepped once with the window's parameters, then sorted and painted as a tick and a
    /// paint do.
    QImage SteppedOnce() const
    {
        // Deep copies of the balls and a copy of the generator. The step below draws the same
        // random numbers as the window's next tick without disturbing the window's own world.
        TBallArray Balls;
        for (const auto& Ball : Form->World().Balls())
            Balls.push_back(std::make_unique<TBall>(*Ball));
        TRandom Random = Form->World().Generator();
        const TWorldParameters P = Form->Parameters();
        std::vector<TRect> Changed;
        // Uses the same 640 by 480 arena that the window's image has. Changed is filled but not
        // needed here.
        StepSimulation(Balls, TRect{0, 0, 640, 480}, P.Damping, P.Heat, P.Gravity, P.GravConst,
                       Changed, Random);
        // Sorted by depth, as a tick does, so that nearer balls are painted over farther ones in
        // the same order.
        SortBallsByDepth(Balls, static_cast<int32_t>(Balls.size()));
        QImage Image(640, 480, QImage::Format_RGB32);
        Image.fill(Qt::black);
        QPainter Painter(&Image);
        TPainterCanvas Canvas(Painter, TRect{0, 0, 640, 480});
        PaintBalls(Balls, Canvas);
        return Image;
    }

    std::unique_ptr<TEnvironmentChange> FSeed;
};

TEST_F(ToolsTest, SpacePausesWhateverHasTheFocusAndTheButtonsKeepTheirKeys)
{
    ASSERT_TRUE(WaitForTicks(2));
    // Space normally clicks a focused button and a slider also takes keys. Each focus checks that
    // the pause still wins and that nothing else reacts.
    for (QWidget* Focus :
         {static_cast<QWidget*>(Form->BitBtnExit), static_cast<QWidget*>(Form->BitBtnReset),
          static_cast<QWidget*>(Form->TrackBarHeat)})
    {
        Focus->setFocus();
        ASSERT_TRUE(Focus->hasFocus());
        const int Heat = Form->TrackBarHeat->value();
        Key(Qt::Key_Space);
        EXPECT_TRUE(Tools().Paused()) << Focus->objectName().toStdString();
        EXPECT_FALSE(Form->Timer1->isActive());
        EXPECT_TRUE(Form->isVisible()) << "Space must not press Exit";
        EXPECT_FALSE(Form->ResetPending()) << "Space must not press Reset";
        EXPECT_EQ(Form->TrackBarHeat->value(), Heat);
        EXPECT_FALSE(Tools().StatusText().isEmpty()) << "the status line says it is paused";
        Key(Qt::Key_Space);
        EXPECT_FALSE(Tools().Paused());
        EXPECT_TRUE(Form->Timer1->isActive());
        EXPECT_TRUE(WaitForTicks(1));
    }
    // Pausing first stops the timer, so no tick can consume the pending reset before qWaitFor
    // checks it.
    Key(Qt::Key_Space); // paused, no tick takes the reset away
    QTest::keyClick(Form.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->ResetPending(); }, WaitMilliseconds))
        << "Alt+R still presses Reset";
}

TEST_F(ToolsTest, PeriodAdvancesExactlyOneTickWhilePaused)
{
    ASSERT_TRUE(WaitForTicks(3));
    Key(Qt::Key_Space);
    ASSERT_TRUE(Tools().Paused());
    // Paints the current tick, so that Before is the image of this tick and not of an earlier one.
    Form->PaintBox->repaint();
    const uint64_t Ticks = Form->World().TickCount();
    const QImage Before = Form->ArenaImage();
    const QImage Expected = SteppedOnce();
    // If one step left the image unchanged, the comparison after "." would prove nothing.
    ASSERT_NE(Expected, Before);

    Key(Qt::Key_Period);
    Form->PaintBox->repaint();
    EXPECT_EQ(Form->World().TickCount(), Ticks + 1);
    EXPECT_EQ(Form->ArenaImage(), Expected);
    EXPECT_TRUE(Tools().Paused());
    EXPECT_FALSE(Form->Timer1->isActive());

    // Running, "." adds nothing to the timer's ticks.
    Key(Qt::Key_Space);
    // With the timer stopped, any further tick could only come from ".", which must add none while
    // running.
    Form->Timer1->stop();
    Key(Qt::Key_Period);
    EXPECT_EQ(Form->World().TickCount(), Ticks + 1);
}

TEST_F(ToolsTest, APausedRecordingTakesNoFramesAndTheFiguresNeverReachIt)
{
    const auto Ffmpeg = FindTool("ffmpeg");
    if (!Ffmpeg)
        GTEST_SKIP() << "ffmpeg is not installed";
    // F3 turns the figures on before recording, so that the test can show they never reach the
    // file.
    Key(Qt::Key_F3);
    ASSERT_TRUE(Tools().FiguresShown());
    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->RecordedFrames() >= 3; }, WaitMilliseconds));
    // The tick waiting for its paint is recorded before the pause.
    Form->PaintBox->repaint();
    Key(Qt::Key_Space);
    // The frame count once paused. Nothing after this point may raise it.
    const int32_t Frames = Form->RecordedFrames();
    const QImage Last = Form->ArenaImage();

    // The figures change over the arena twice a second and the window system repaints; a step
    // moves the balls: none of it is recorded.
    const QString Balls = QStringLiteral("%1 balls").arg(Form->World().Balls().size());
    // Paused, the figures report 0.0 frames/s and the ball count, which shows they were refreshed
    // after the pause.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Tools().FiguresText().contains(QStringLiteral("0.0 frames/s")) &&
                   Tools().FiguresText().contains(Balls);
        },
        WaitMilliseconds));
    Form->PaintBox->repaint();
    EXPECT_EQ(Form->RecordedFrames(), Frames);
    const QImage Screen = Form->PaintBox->grab().toImage();
    const QRect Figures(0, 0, 120, 40);
    // On screen the top-left corner holds the figures, so more than 100 pixels there differ from
    // the arena image. The middle of the arena must match it exactly.
    EXPECT_GT(Differences(Screen, Form->ArenaImage(), Figures), 100) << "the figures are shown";
    EXPECT_EQ(Differences(Screen, Form->ArenaImage(), QRect(200, 100, 400, 300)), 0);
    EXPECT_TRUE(Tools().FiguresText().contains(QStringLiteral("force pass")));

    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton); // stop: "tmp.avi"
    ASSERT_FALSE(Form->Recording());
    const std::string Avi = Path("tmp.avi").toStdString();
    // The file holds exactly the frames counted before the pause. Its last frame, after palette
    // mapping, equals the last arena image without the figures.
    EXPECT_EQ(AviFrames(Avi).size(), static_cast<size_t>(Frames));
    EXPECT_TRUE(DecodeFrameRgb(*Ffmpeg, Avi, Frames - 1) == PaletteMappedRgb(Last))
        << "the last frame is the arena without the figures";

    // Resumes and checks that ticking starts again.
    Key(Qt::Key_Space);
    EXPECT_TRUE(WaitForTicks(1));
}

TEST_F(ToolsTest, F9SavesTheArenaAsAPngAndNeverOverwritesAFile)
{
    ASSERT_TRUE(WaitForTicks(3));
    // F3 shows the figures on screen, so the check at the end can tell the saved picture from the
    // screen.
    Key(Qt::Key_F3); // on screen only
    Key(Qt::Key_Space);
    Form->PaintBox->repaint();
    // Whatever the clock says when F9 comes, the name it makes is taken by a link.
    ASSERT_TRUE(WriteFile(Path("victim"), "keep"));
    const QDateTime Now = QDateTime::currentDateTime();
    // Links every name from this second through the next 29 seconds to the target file. Whatever
    // second F9 lands in, the plain name is already taken.
    for (int Second = 0; Second < 30; ++Second)
    {
        const QString Name = QStringLiteral("marblecloud-") +
                             Now.addSecs(Second).toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                             QStringLiteral(".png");
        // On Unix QFile::link makes a symbolic link.
        ASSERT_TRUE(QFile::link(Path("victim"), Path(Name)));
    }

    Key(Qt::Key_F9);
    ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    const QStringList Pictures =
        QDir(Folder.path()).entryList({QStringLiteral("marblecloud-*-2.png")}, QDir::Files);
    ASSERT_EQ(Pictures.size(), 1) << Pictures.join(' ').toStdString();
    const QString Picture = Path(Pictures.front());
    EXPECT_FALSE(QFileInfo(Picture).isSymLink());
    // The target's content is unchanged, so the save did not write through any link.
    EXPECT_EQ(ReadFile(Path("victim")), "keep");
    EXPECT_TRUE(Tools().StatusText().contains(Picture)) << Tools().StatusText().toStdString();

    QImage Saved(Picture, "PNG");
    ASSERT_EQ(Saved.size(), QSize(640, 480));
    // The saved picture is the bare arena, without the figures or the status line the screen
    // shows.
    EXPECT_EQ(Saved.convertToFormat(QImage::Format_RGB32), Form->ArenaImage());
    EXPECT_NE(Form->PaintBox->grab().toImage().convertToFormat(QImage::Format_RGB32),
              Form->ArenaImage())
        << "the screen shows the figures and the status line";

    Key(Qt::Key_F9);
    // 30 links plus two pictures make 32 names matching the pattern; the second F9 overwrote
    // nothing.
    EXPECT_EQ(QDir(Folder.path()).entryList({QStringLiteral("marblecloud-*.png")}).size(), 32)
        << "a second picture gets a name of its own";
}

TEST_F(ToolsTest, F9TakesTheNextNameWhenAnotherUserHoldsTheNamesBefore)
{
    // chown to another user needs root, so other users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of another user takes root";
    constexpr uid_t Stranger = 65534; // nobody
    ASSERT_TRUE(WaitForTicks(1));
    // A shared pictures folder where another user got to this minute's names and their "-2"s
    // first.
    QStringList Theirs;
    const QDateTime Now = QDateTime::currentDateTime();
    // For each of the next 30 seconds, both the plain name and the "-2" name belong to another
    // user, so the first free name ends in "-3".
    for (int Second = 0; Second < 30; ++Second)
        for (const QString& Suffix : {QStringLiteral(".png"), QStringLiteral("-2.png")})
        {
            const QString Name =
                Path(QStringLiteral("marblecloud-") +
                     Now.addSecs(Second).toString(QStringLiteral("yyyyMMdd-HHmmss")) + Suffix);
            ASSERT_TRUE(WriteFile(Name, "theirs"));
            ASSERT_EQ(::chown(QFile::encodeName(Name).constData(), Stranger, Stranger), 0);
            Theirs << Name;
        }

    Key(Qt::Key_F9);
    ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    const QStringList Pictures =
        QDir(Folder.path()).entryList({QStringLiteral("marblecloud-*-3.png")}, QDir::Files);
    ASSERT_EQ(Pictures.size(), 1) << Pictures.join(' ').toStdString();
    EXPECT_TRUE(Tools().StatusText().contains(Path(Pictures.front())))
        << Tools().StatusText().toStdString();
    EXPECT_FALSE(QImage(Path(Pictures.front()), "PNG").isNull());
    // Every file of the other user keeps its content.
    for (const QString& Name : Theirs)
        EXPECT_EQ(ReadFile(Name), "theirs") << Name.toStdString();
}

TEST_F(ToolsTest, F9SaysSoWhenAnotherFileWasSwappedInBeforeTheRename)
{
    ASSERT_TRUE(WaitForTicks(1));
    // Whoever owns the folder puts their own file at the temporary name just before the rename.
    ASSERT_TRUE(WriteFile(Path("planted"), "theirs"));
    // The hook runs right before the save renames its temporary file into place. Moving the
    // planted file onto the temporary name replaces what was written. An ASSERT inside the lambda
    // only returns from the lambda.
    ReplacementFileHooks::BeforeRename = [&] {
        const QStringList Temporary =
            QDir(Folder.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files);
        ASSERT_EQ(Temporary.size(), 1);
        ASSERT_EQ(std::rename(QFile::encodeName(Path("planted")).constData(),
                              QFile::encodeName(Path(Temporary.front())).constData()),
                  0);
    };
    Key(Qt::Key_F9);
    // The hook is cleared at once, so no later save runs it.
    ReplacementFileHooks::BeforeRename = nullptr;
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors.front().contains(QStringLiteral("The picture cannot be saved")))
        << Errors.front().toStdString();
    // The status line must not claim a save that failed.
    EXPECT_FALSE(Tools().StatusText().contains(QStringLiteral("Picture saved")))
        << Tools().StatusText().toStdString();
}

TEST_F(ToolsTest, CtrlEExportsTheLastRecordingAndCancellingLeavesNothing)
{
    const auto Ffprobe = FindTool("ffprobe");
    if (!Ffprobe)
        GTEST_SKIP() << "ffprobe is not installed";
    // With no recording yet, Ctrl+E starts nothing and says why in the status line.
    Key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(Tools().ExportRunning()) << "there is nothing to export yet";
    EXPECT_TRUE(Tools().StatusText().contains(QStringLiteral("no recording")));

    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->RecordedFrames() >= 20; }, WaitMilliseconds));
    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    const std::string Avi = Path("tmp.avi").toStdString();
    // The frame count of the recording as read by ffprobe, compared below with the exported file.
    const std::string Frames = ProbeVideo(*Ffprobe, Avi)["nb_read_frames"];
    ASSERT_GE(std::stoi(Frames), 20);

    QString Target = Path("clip.mkv");
    // Stands in for the file dialog. The suggestion is an .mp4 name, but the answer chooses .mkv,
    // which is also accepted.
    Tools().AskExportFile = [&](const QString& Suggestion) {
        EXPECT_TRUE(Suggestion.endsWith(QStringLiteral(".mp4"))) << Suggestion.toStdString();
        return Target;
    };
    const uint64_t Ticks = Form->World().TickCount();
    Key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(Tools().ExportRunning());
    ASSERT_NE(Tools().ExportProgress(), nullptr);
    EXPECT_TRUE(Tools().ExportProgress()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Tools().ExportRunning(); }, WaitMilliseconds));
    // Ticks went on during the export, so the export did not block the animation.
    EXPECT_GT(Form->World().TickCount(), Ticks) << "the animation goes on";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(ProbeVideo(*Ffprobe, Target.toStdString())["nb_read_frames"], Frames);
    EXPECT_TRUE(Tools().StatusText().contains(Target)) << Tools().StatusText().toStdString();

    // Cancelled as soon as it starts.
    Target = Path("cancelled.mp4");
    Key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_NE(Tools().ExportProgress(), nullptr);
    // The progress dialog's only push button is its cancel button.
    auto* Cancel = Tools().ExportProgress()->findChild<QPushButton*>();
    ASSERT_NE(Cancel, nullptr);
    QTest::mouseClick(Cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Tools().ExportRunning(); }, WaitMilliseconds));
    EXPECT_FALSE(QFileInfo::exists(Target));
    EXPECT_TRUE(Tools().StatusText().contains(QStringLiteral("cancelled")));

    // A name of no video format is refused before anything starts.
    Target = Path("clip.txt");
    Key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(Tools().ExportRunning());
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors.front().contains(QStringLiteral(".mp4"))) << Errors.front().toStdString();
    // Hidden files are listed too, so no leftover temporary file from either export may remain.
    EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("clip.mkv"), QStringLiteral("debug.txt"),
                           QStringLiteral("tmp.avi")}));
}

TEST_F(ToolsTest, CtrlERefusesAFifoInPlaceOfTheRecordingAtOnce)
{
    // Another user's FIFO (or the user's own) at the recording's name must not hold the export.
    const std::string Avi = Path("tmp.avi").toStdString();
    ASSERT_EQ(::mkfifo(Avi.c_str(), 0600), 0) << std::strerror(errno);
    Tools().AskExportFile = [&](const QString&) { return Path("clip.mkv"); };
    Key(Qt::Key_E, Qt::ControlModifier);
    // Records whether the export ended in time, before any cleanup below.
    const bool Ended = QTest::qWaitFor([&] { return !Tools().ExportRunning(); }, WaitMilliseconds);
    if (!Ended)
    {
        // Let a reader stuck in open go, so that the failure is reported rather than the close
        // of the window waiting for ever.
        const int Writer = ::open(Avi.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (Writer >= 0)
            ::close(Writer);
        // Waits again so the export is over before the window closes. The test still fails on
        // Ended below.
        static_cast<void>(
            QTest::qWaitFor([&] { return !Tools().ExportRunning(); }, WaitMilliseconds));
    }
    ASSERT_TRUE(Ended) << "the export waits on the FIFO";
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors.front().contains(QStringLiteral("tmp.avi")) &&
                Errors.front().contains(QStringLiteral("FIFO")))
        << Errors.front().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("clip.mkv")));
}

TEST_F(ToolsTest, ATerminationSignalAbandonsTheExportAndRemovesItsFileAtOnce)
{
    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    // At least 60 frames, so the export runs long enough for the signal to land in the middle of
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->RecordedFrames() >= 60; }, WaitMilliseconds));
    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    const QString Target = Path("clip.webm");
    Tools().AskExportFile = [&](const QString&) { return Target; };
    const auto Temporary = [&] {
        return QDir(Folder.path()).entryList({QStringLiteral("clip.webm.*.tmp")}, QDir::Files);
    };
    Key(Qt::Key_E, Qt::ControlModifier);
    // Waits until the export's temporary file exists, or until the export has already ended, which
    // the next line reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Temporary().isEmpty() || !Tools().ExportRunning(); },
                                WaitMilliseconds));
    ASSERT_TRUE(Tools().ExportRunning()) << "the export ended before the signal came";
    Form->Terminate();
    // At once, before the event loop goes on: the deadline may end the process any moment now.
    EXPECT_EQ(Temporary(), QStringList{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->isVisible(); }, WaitMilliseconds));
    // The temporary file stays gone after the window closes, and no target was made.
    EXPECT_EQ(Temporary(), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(Target));
}

/// The rows of the arena's menu as "group: keys = text", in the menu's order.
QStringList MenuRows(QMenu& Menu)
{
    // Separators carry the group names. Any action before the first separator gets an empty group.
    QStringList Rows;
    QString Group;
    for (const QAction* Action : Menu.actions())
        if (Action->isSeparator())
            Group = Action->text();
        else
            Rows << Group + QStringLiteral(": ") + ArenaActionKeys(Action) + QStringLiteral(" = ") +
                        ArenaActionText(Action);
    return Rows;
}

/// The rows of the shortcut list, in the same form.
QStringList ListRows(const QTreeWidget& Table)
{
    // Top-level items are the group headings; their children hold the keys in column 0 and the
    // text in column 1.
    QStringList Rows;
    for (int Group = 0; Group < Table.topLevelItemCount(); ++Group)
    {
        const QTreeWidgetItem* Heading = Table.topLevelItem(Group);
        for (int Row = 0; Row < Heading->childCount(); ++Row)
            Rows << Heading->text(0) + QStringLiteral(": ") + Heading->child(Row)->text(0) +
                        QStringLiteral(" = ") + Heading->child(Row)->text(1);
    }
    return Rows;
}

TEST_F(ToolsTest, F1AndTheMenuListEveryKeyByGroup)
{
    // An action added by any part of the window appears without more ado.
    auto* Extra = new QAction(QStringLiteral("Do &something"), Form->PaintBox);
    Extra->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y));
    Form->PaintBox->addAction(Extra);

    // The named keys stay the buttons' own: the menu takes none of them.
    Form->Timer1->stop();
    Key(Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(Form->ResetPending()) << "Alt+R presses Reset";

    const std::unique_ptr<QMenu> Menu = Tools().ArenaMenu();
    const QStringList Rows = MenuRows(*Menu);
    // One row per arena action; separators add no rows.
    EXPECT_EQ(Rows.size(), Form->PaintBox->actions().size()) << Rows.join(", ").toStdString();
    EXPECT_EQ(Rows, (QStringList{
                        "Animation: Space = Pause / resume",
                        "Animation: . = Step one tick (while paused)", "Animation: Alt+R = Reset",
                        "Recording: Ctrl+R = Record / stop", "Recording: F9 = Save a picture",
                        "Recording: Ctrl+E = Export the last recording...",
                        "Setups: Ctrl+S = Save setup...", "Setups: Ctrl+O = Open setup...",
                        "Setups: Ctrl+C = Copy share code", "Setups: Ctrl+V = Paste share code",
                        "View: F3 = Live figures", "View: F11 = Full screen",
                        "View: Esc = Leave full screen", "Window: F1 = Keyboard shortcuts",
                        "Window: Alt+X = Exit", "More: Ctrl+Shift+Y = Do something"}));

    // A right click on the arena opens that menu.
    QStringList Shown;
    // The zero timer runs on the next pass of an event loop. If the popup is open then, it records
    // the popup's rows and closes it.
    QTimer::singleShot(0, [&] {
        if (auto* Popup = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        {
            Shown = MenuRows(*Popup);
            Popup->close();
        }
    });
    const QPoint At(320, 240);
    QContextMenuEvent Click(QContextMenuEvent::Mouse, At, Form->PaintBox->mapToGlobal(At));
    QApplication::sendEvent(Form->PaintBox, &Click);
    EXPECT_EQ(Shown, Rows);

    Key(Qt::Key_F1);
    // The shortcut list is found by its object name.
    auto* List = Form->findChild<QDialog*>(QStringLiteral("ShortcutList"));
    ASSERT_NE(List, nullptr);
    EXPECT_TRUE(List->isVisible());
    const auto* Table = List->findChild<QTreeWidget*>();
    ASSERT_NE(Table, nullptr);
    EXPECT_EQ(ListRows(*Table), Rows) << "F1 lists what the menu shows";
}

TEST_F(ToolsTest, TheMenuShowsWhatCanBeDoneNow)
{
    struct TState
    {
        bool StepEnabled, ExportEnabled, PauseChecked, RecordChecked, FiguresChecked;
    };
    // Builds a fresh menu at each call, so the enabled and checked states reflect the moment of
    // the check. Item reports a missing text as a failure.
    const auto Check = [&](const TState& Expected, const char* When) {
        const std::unique_ptr<QMenu> Menu = Tools().ArenaMenu();
        const auto Item = [&](const QString& Text) {
            for (QAction* Action : Menu->actions())
                if (ArenaActionText(Action) == Text)
                    return Action;
            ADD_FAILURE() << Text.toStdString() << " is not in the menu";
            return static_cast<QAction*>(nullptr);
        };
        EXPECT_EQ(Item("Step one tick (while paused)")->isEnabled(), Expected.StepEnabled) << When;
        EXPECT_EQ(Item("Export the last recording...")->isEnabled(), Expected.ExportEnabled)
            << When;
        EXPECT_EQ(Item("Pause / resume")->isChecked(), Expected.PauseChecked) << When;
        EXPECT_EQ(Item("Record / stop")->isChecked(), Expected.RecordChecked) << When;
        EXPECT_EQ(Item("Live figures")->isChecked(), Expected.FiguresChecked) << When;
        EXPECT_TRUE(Item("Full screen")->isCheckable());
        EXPECT_FALSE(Item("Full screen")->isChecked()) << When;
        EXPECT_FALSE(Item("Leave full screen")->isEnabled()) << When;
    };
    // Running with no recording: step and export are greyed, and nothing is checked.
    Check({false, false, false, false, false}, "running, nothing recorded");
    Key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->RecordedFrames() >= 2; }, WaitMilliseconds));
    Check({false, false, false, true, false}, "recording");
    Key(Qt::Key_R, Qt::ControlModifier);
    Key(Qt::Key_Space);
    Key(Qt::Key_F3);
    // Paused after a stopped recording with the figures on: step and export become available.
    Check({true, true, true, false, true}, "paused after a recording, figures shown");

    // Greyed only in the menu: with nothing to export, Ctrl+E still says why.
    ASSERT_TRUE(QFile::remove(Path("tmp.avi")));
    {
        // Checked while a menu built after the removal still exists.
        const std::unique_ptr<QMenu> Menu = Tools().ArenaMenu();
        EXPECT_FALSE(Tools().ActionExport->isEnabled());
    }
    Key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(Tools().StatusText().contains(QStringLiteral("no recording")));
}

TEST_F(ToolsTest, CtrlRRecordsAndStopsAsRecStopDoesWhateverHasTheFocus)
{
    // The slider has the focus, so Ctrl+R must reach the record action past it.
    Form->TrackBarHeat->setFocus();
    Key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(Form->Recording());
    EXPECT_TRUE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->RecordedFrames() >= 3; }, WaitMilliseconds));

    // Stopped before the second Ctrl+R, so the count read next equals the frames in the file.
    Form->Timer1->stop();
    const int32_t Frames = Form->RecordedFrames();
    Key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(Form->Recording());
    EXPECT_FALSE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), QStringLiteral("Record"));
    EXPECT_EQ(AviFrames(Path("tmp.avi").toStdString()).size(), static_cast<size_t>(Frames));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(ToolsTest, TheStatusLineConfirmsWhatTheKeysDid)
{
    Form->Timer1->stop(); // the test paints
    const QString Saved = Path("mine.marble");
    Form->Setups()->AskSaveFile = [&] { return Saved; };
    Form->Setups()->AskOpenFile = [&] { return Saved; };
    // A setup with seed 77 and 100 balls, different from the one on show, so that applying its
    // code can be seen.
    TWorldSetup Other{77, Form->Parameters()};
    Other.Parameters.BallCount = 100;
    const QString OtherCode = QString::fromStdString(ShareCode(Other));
    int32_t Frames = 0;

    const struct
    {
        const char* Name;
        std::function<void()> Act;
        std::function<QString()> Expected;
    } Cases[] = {
        {"Ctrl+S", [&] { Key(Qt::Key_S, Qt::ControlModifier); },
         [&] { return "Setup saved: " + Saved; }},
        {"Ctrl+O", [&] { Key(Qt::Key_O, Qt::ControlModifier); },
         [&] { return "Setup opened: " + Saved; }},
        {"Ctrl+C", [&] { Key(Qt::Key_C, Qt::ControlModifier); },
         [&] { return "Share code copied: " + QApplication::clipboard()->text(); }},
        {"Ctrl+V",
         [&] {
             // The trailing newline must be dropped: the status line shows the code without it.
             QApplication::clipboard()->setText(OtherCode + "\n");
             Key(Qt::Key_V, Qt::ControlModifier);
         },
         [&] { return "Share code applied: " + OtherCode; }},
        {"Stop",
         [&] {
             Key(Qt::Key_R, Qt::ControlModifier);
             // 27 ticks, each painted, give 27 frames. At 18 frames/s that is 1.5 s, so the
             // expected line reads "Recorded 27 frames (1.5 s at 18 frames/s) into" followed by
             // the path of tmp.avi.
             for (int Tick = 0; Tick < 27; ++Tick)
             {
                 Form->Timer1Timer();
                 Form->PaintBox->repaint();
             }
             Frames = Form->RecordedFrames();
             Key(Qt::Key_R, Qt::ControlModifier);
         },
         [&] {
             return QStringLiteral("Recorded %1 frames (%2 s at 18 frames/s) into %3")
                 .arg(Frames)
                 .arg(Frames / 18.0, 0, 'f', 1)
                 .arg(Path("tmp.avi"));
         }},
        {"Ctrl+R at once",
         [&] {
             // No tick or paint comes between the two presses, so no frame is taken.
             Key(Qt::Key_R, Qt::ControlModifier);
             Key(Qt::Key_R, Qt::ControlModifier);
         },
         [&] { return QStringLiteral("Nothing recorded: stopped before the first frame"); }},
    };
    // The cases run in order and depend on one another: Ctrl+O opens the file that Ctrl+S saved.
    for (const auto& Case : Cases)
    {
        // Clears the status first, so stale text from an earlier case cannot match.
        Tools().ShowStatus({});
        Case.Act();
        EXPECT_EQ(Tools().StatusText(), Case.Expected()) << Case.Name;
        EXPECT_TRUE(Errors.isEmpty()) << Case.Name << ": " << Errors.join('\n').toStdString();
    }
    EXPECT_EQ(Frames, 27);
    EXPECT_TRUE(QFile::exists(Saved));
    EXPECT_EQ(Form->CurrentSetup(), Other) << "the pasted code is on show";
}

TEST_F(ToolsTest, MovingASliderOfTheNextPopulationSaysWhenItActs)
{
    const QString Hint = QStringLiteral(": takes effect at the next Reset");
    // These three sliders act only at the next Reset. A Right key on each must say so, prefixed by
    // the slider's name.
    for (const auto& [Slider, Name] :
         {std::pair{Form->TrackBarBallCount, "Ball count"},
          std::pair{Form->TrackBarSpeedRange, "Initial speed variation"},
          std::pair{Form->TrackBarSizeRange, "Size variation"}})
    {
        Tools().ShowStatus({});
        Slider->setFocus();
        Key(Qt::Key_Right);
        EXPECT_EQ(Tools().StatusText(), QString::fromUtf8(Name) + Hint);
    }
    // A slider that acts at once, and a position set by the program, say nothing.
    Tools().ShowStatus({});
    Form->TrackBarGravity->setFocus();
    Key(Qt::Key_Right);
    // A position set by the program, not by a key, must leave the status line empty as well.
    Form->TrackBarBallCount->setValue(Form->TrackBarBallCount->value() + 5);
    EXPECT_EQ(Tools().StatusText(), QString());
}

TEST_F(ToolsTest, ALongPathInTheStatusLineIsCutInTheMiddle)
{
    // Four long folder names make a path far wider than the arena.
    QString Deep = Folder.path();
    for (int Level = 0; Level < 4; ++Level)
        Deep += QStringLiteral("/a-folder-with-a-rather-long-name-%1").arg(Level);
    ASSERT_TRUE(QDir().mkpath(Deep));
    const QString File = Deep + QStringLiteral("/the-party-setup.marble");
    ASSERT_EQ(WriteSetupFile(File.toStdString(), TWorldSetup{5, DefaultParameters()}), "");
    Form->Setups()->AskOpenFile = [&] { return File; };
    Key(Qt::Key_O, Qt::ControlModifier);

    // StatusText keeps the whole path; only the shown text is shortened.
    EXPECT_EQ(Tools().StatusText(), "Setup opened: " + File);
    const QString Shown = Tools().ShownStatus();
    EXPECT_TRUE(Shown.startsWith(QStringLiteral("Setup opened: /"))) << Shown.toStdString();
    EXPECT_TRUE(Shown.endsWith(QStringLiteral("/the-party-setup.marble"))) << Shown.toStdString();
    // The shown text keeps its start and the file name and puts an ellipsis, U+2026, in between,
    // so that it fits within the arena's width.
    EXPECT_TRUE(Shown.contains(QChar(0x2026))) << Shown.toStdString();
    EXPECT_LT(Form->PaintBox->fontMetrics().horizontalAdvance(Shown), Form->PaintBox->width());
}
} // namespace
