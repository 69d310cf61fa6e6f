// Setups in the window: a dropped file and a pasted code start their population with the sliders at
// their positions; a bad one is reported and changes nothing.

#include "ui/tests/FormFixture.h"
#include "world/Setup.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>

namespace
{
/// The example of the format's documentation: 700 balls, heat 0.5, seed 424242.
const TWorldSetup Example = *ParseSetupText("marblecloud setup 1\nBallCount=700\nSpeedRange=30\n"
                                            "SizeRange=40\nGravity=3\nHeat=50\nDamping=20\n"
                                            "GravConst=80\nSeed=424242\n")
                                 .Setup;

class Setups : public FormTest
{
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        if (Form)
            Form->Timer1->stop(); // the test ticks
    }

    /// Drops Files (local file names) on the window as a file manager does; true when the window
    /// took the drag.
    bool Drop(const QStringList& Files)
    {
        QMimeData Data;
        QList<QUrl> Urls;
        for (const QString& File : Files)
            Urls << QUrl::fromLocalFile(File);
        Data.setUrls(Urls);
        const QPoint At(320, 240);
        QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &Enter);
        if (!Enter.isAccepted())
            return false;
        QDropEvent Drop(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &Drop);
        QApplication::processEvents(); // the file opens once the drop is over
        return Drop.isAccepted();
    }

    /// Runs the ticks until the population a setup asked for is on show.
    void Tick()
    {
        for (int Tick = 0; Tick < 2; ++Tick)
            Form->Timer1Timer();
    }

    void ExpectShows(const TWorldSetup& Setup)
    {
        EXPECT_EQ(Form->CurrentSetup(), Setup);
        EXPECT_EQ(Form->TrackBarBallCount->value(), 700);
        EXPECT_EQ(Form->TrackBarHeat->value(), 50);
        EXPECT_EQ(Form->Balls().size(), static_cast<size_t>(Setup.Parameters.BallCount));
    }
};
} // namespace

TEST_F(Setups, EveryActionIsOnTheArenaWithItsShortcut)
{
    QStringList Shortcuts;
    for (const QAction* Action : Form->PaintBox->actions())
        if (Action->shortcutContext() == Qt::WindowShortcut)
            Shortcuts << Action->shortcut().toString();
    for (const char* Keys : {"Ctrl+S", "Ctrl+O", "Ctrl+C", "Ctrl+V"})
        EXPECT_TRUE(Shortcuts.contains(QString::fromLatin1(Keys))) << Keys;
}

TEST_F(Setups, ADroppedSetupFileStartsItsPopulationAndOtherFilesAreRefused)
{
    ASSERT_EQ(WriteSetupFile(Path("party.marble").toStdString(), Example), "");
    ASSERT_TRUE(WriteFile(Path("notes.txt"), "hello"));
    EXPECT_FALSE(Drop({Path("notes.txt")}));
    EXPECT_FALSE(Drop({Path("party.marble"), Path("party.marble")})) << "one setup at a time";
    EXPECT_TRUE(Drop({Path("party.marble")}));
    EXPECT_TRUE(Form->ResetPending());
    Tick();
    ExpectShows(Example);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();

    // A file with the extension that is no setup says so and changes nothing.
    ASSERT_TRUE(WriteFile(Path("bad.marble"), "[Settings]\nBallCount=5\n"));
    EXPECT_TRUE(Drop({Path("bad.marble")}));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("is not a marblecloud setup")))
        << Errors[0].toStdString();
    EXPECT_FALSE(Form->ResetPending());
    ExpectShows(Example);
}

TEST_F(Setups, CtrlCCopiesTheCodeAndCtrlVAppliesOneOrSaysWhatIsWrong)
{
    QApplication::clipboard()->setText(QString::fromStdString(ShareCode(Example)));
    QTest::keyClick(Form.get(), Qt::Key_V, Qt::ControlModifier);
    Tick();
    ExpectShows(Example);

    Form->BitBtnReset->click();
    Tick();
    const TWorldSetup AfterReset = Form->CurrentSetup();
    EXPECT_NE(AfterReset.Seed, Example.Seed) << "a reset takes a seed of its own";
    QTest::keyClick(Form.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), ShareCode(AfterReset));

    for (const char* Bad : {"", "hello", "marblecloud2-vAIeACgAAwAyABQAUAAyeQYAAAAAAJyt"})
    {
        Errors.clear();
        QApplication::clipboard()->setText(QString::fromLatin1(Bad));
        QTest::keyClick(Form.get(), Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(Errors.size(), 1) << Bad;
        EXPECT_TRUE(Errors[0].contains(QStringLiteral("share code"))) << Errors[0].toStdString();
        EXPECT_FALSE(Form->ResetPending()) << Bad;
        EXPECT_EQ(Form->CurrentSetup(), AfterReset) << Bad;
    }
}
