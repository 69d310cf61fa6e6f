#include "ui/FormRecording.h"
#include "ui/FrmMain.h"

#include "recording/FrameCapture.h"
#include "recording/mk_avi.h"
#include "testing/AviTestSupport.h"
#include "testing/Sanitizer.h"
#include "ui/tests/FormFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
/// How many pixels of two rgb24 images of Width columns differ, and where the first one is.
testing::AssertionResult SameRgb(const std::vector<uint8_t>& Actual,
                                 const std::vector<uint8_t>& Expected, int Width)
{
    if (Actual.size() != Expected.size())
        return testing::AssertionFailure()
               << Actual.size() << " bytes instead of " << Expected.size();
    size_t Differing = 0;
    size_t First = 0;
    for (size_t Pixel = 0; Pixel < Actual.size() / 3; ++Pixel)
        if (!std::equal(&Actual[Pixel * 3], &Actual[Pixel * 3] + 3, &Expected[Pixel * 3]) &&
            Differing++ == 0)
            First = Pixel;
    if (Differing == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << Differing << " pixels differ, the first at ("
                                       << First % Width << ", " << First / Width << ")";
}
} // namespace

/// A shown window whose timer is stopped and whose population exists, so that a test decides
/// every tick and every paint itself and knows how many frames a recording holds.
class RecordingTest : public FormTest
{
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        if (HasFatalFailure())
            return;
        Form->Timer1->stop();
        Form->Timer1Timer();
        // Paints already asked for run now, while nothing is recorded.
        QCoreApplication::processEvents();
        AviFile = Path("tmp.avi").toStdString();
    }

    void ClickRecord() { QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton); }

    /// Ticks Count times, each tick answered by its paint event as in the running window. The
    /// paint runs at once, so no area is left waiting for a paint: a paint event can run within
    /// any synchronous repaint, such as a button's when pressed, and would capture a frame then.
    void TickAndPaint(int Count)
    {
        for (int Tick = 0; Tick < Count; ++Tick)
        {
            Form->Timer1Timer();
            Form->PaintBox->repaint();
        }
    }

    /// What ffprobe reads from "tmp.avi".
    std::map<std::string, std::string> Probe() const
    {
        const auto Ffprobe = FindTool("ffprobe");
        return Ffprobe ? ProbeVideo(*Ffprobe, AviFile) : std::map<std::string, std::string>{};
    }

    static bool HaveFfmpeg() { return FindTool("ffprobe") && FindTool("ffmpeg"); }

    /// The temporary files in the folder: a recording under way or kept, or one left behind.
    QStringList TempFiles() const
    {
        return QDir(Folder.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files);
    }

    /// The frames of "tmp.avi" as our own reader finds them, palette indexes bottom row first.
    std::vector<std::vector<uint8_t>> FileFrames(const std::string& File) const
    {
        return AviFrames(File);
    }

    /// For a save that must work: the window has no reason to ask about discarding frames.
    void ExpectNoDiscardQuestion()
    {
        Form->RecordingPart()->AskDiscardFrames = [](const QString&) {
            ADD_FAILURE() << "asked although the save worked";
            return false;
        };
    }

    std::string AviFile;
};

TEST_F(RecordingTest, RecordButtonShowsTheStateInCaptionColourAndCheck)
{
    QPushButton* Button = Form->SpeedButtonRecord;
    const QColor WindowText = Form->palette().color(QPalette::WindowText);
    ASSERT_NE(WindowText, QColor(Qt::red)) << "the two looks must be told apart";

    for (int Round = 0; Round < 2; ++Round)
    {
        EXPECT_FALSE(Form->Recording());
        EXPECT_FALSE(Button->isChecked());
        EXPECT_EQ(Button->text(), "Record");
        EXPECT_EQ(Button->palette().color(QPalette::ButtonText), QColor(Qt::red));

        ClickRecord();
        EXPECT_TRUE(Form->Recording());
        EXPECT_TRUE(Button->isChecked());
        EXPECT_EQ(Button->text(), "Stop");
        EXPECT_EQ(Button->palette().color(QPalette::ButtonText), WindowText);

        ClickRecord();
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(RecordingTest, StopWritesEveryCapturedFrameAndEachStopReplacesTheFile)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";

    ClickRecord();
    TickAndPaint(5);
    ASSERT_EQ(Form->RecordedFrames(), 5) << "one frame per paint";
    // The counter follows the timer, not the paints: the last paint is not counted yet.
    EXPECT_EQ(Text(Form->LabelFrameCounter), "4");
    // The frames are on their way into a file beside "tmp.avi", which appears only at the stop.
    EXPECT_EQ(TempFiles().size(), 1);
    EXPECT_FALSE(QFile::exists(Path("tmp.avi")));

    ClickRecord();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(Form->RecordedFrames(), 0);
    EXPECT_TRUE(TempFiles().isEmpty());
    // The stream's colour table is the frame palette.
    TAviLayout Layout;
    ASSERT_NO_FATAL_FAILURE(CheckAviFile(AviFile, Layout));
    ASSERT_EQ(Layout.Format.size(), 40u + 4 * 256);
    for (size_t Index = 0; Index < 256; ++Index)
    {
        const TRgbQuad& Color = (*FrameColorTable())[Index];
        EXPECT_EQ(
            std::vector<uint8_t>(&Layout.Format[40 + 4 * Index], &Layout.Format[43 + 4 * Index]),
            (std::vector<uint8_t>{Color.Blue, Color.Green, Color.Red}))
            << "entry " << Index;
    }
    auto Fields = Probe();
    EXPECT_EQ(Fields["nb_read_frames"], "5");
    EXPECT_EQ(Fields["r_frame_rate"], "18/1");
    EXPECT_EQ(Fields["pix_fmt"], "pal8");
    EXPECT_EQ(Fields["width"], "640");
    EXPECT_EQ(Fields["height"], "480");
    EXPECT_EQ(Text(Form->LabelFrameCounter), "4") << "until the next tick";
    Form->Timer1Timer();
    EXPECT_EQ(Text(Form->LabelFrameCounter), "0");

    ClickRecord();
    TickAndPaint(2);
    ClickRecord();
    Fields = Probe();
    EXPECT_EQ(Fields["nb_read_frames"], "2") << "the second recording replaced the first";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(RecordingTest, RunningWindowCapturesEveryPaint)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";

    ClickRecord();
    Form->Timer1->start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->RecordedFrames() >= 4; }, WaitMilliseconds))
        << "no paint event captured a frame";
    // The click runs at once, with no paint in between: the file holds exactly these frames.
    const int32_t Captured = Form->RecordedFrames();
    ClickRecord();
    EXPECT_EQ(Probe()["nb_read_frames"], std::to_string(Captured));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(RecordingTest, DecodedFrameIsThePaletteMappingOfThePaintedArena)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";

    ClickRecord();
    std::vector<QImage> Painted;
    for (int Tick = 0; Tick < 3; ++Tick)
    {
        TickAndPaint(1);
        Painted.push_back(Form->ArenaImage().copy());
    }
    ASSERT_EQ(Painted[2].size(), QSize(640, 480));
    int Lit = 0;
    for (int Y = 0; Y < Painted[2].height(); ++Y)
        for (int X = 0; X < Painted[2].width(); ++X)
            Lit += qRgb(0, 0, 0) != Painted[2].pixel(X, Y);
    ASSERT_GT(Lit, 100) << "an arena with balls on it, not a black one";
    ClickRecord();
    ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();

    const std::string Ffmpeg = *FindTool("ffmpeg");
    for (int Index : {0, 2})
        EXPECT_TRUE(SameRgb(DecodeFrameRgb(Ffmpeg, AviFile, Index),
                            PaletteMappedRgb(Painted[static_cast<size_t>(Index)]), 640))
            << "frame " << Index;
}

TEST_F(RecordingTest, StopBeforeAnyPaintLeavesAnEarlierFileUntouched)
{
    ASSERT_TRUE(WriteFile(Path("tmp.avi"), "an earlier recording"));
    ClickRecord();
    ClickRecord();
    EXPECT_EQ(ReadFile(Path("tmp.avi")), "an earlier recording");
    EXPECT_TRUE(TempFiles().isEmpty());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(RecordingTest, FrameCapturedWhileAResetIsPendingIsBlack)
{
    ClickRecord();
    TickAndPaint(1);
    QTest::mouseClick(Form->BitBtnReset, Qt::LeftButton);
    Form->PaintBoxPaint();
    ASSERT_EQ(Form->RecordedFrames(), 2);
    ClickRecord();

    // The click on Stop may deliver the repaint that the reset asked for: one more black frame.
    const auto Frames = FileFrames(AviFile);
    ASSERT_GE(Frames.size(), 2u);
    const auto CountBlack = [](const std::vector<uint8_t>& Frame) {
        size_t Black = 0;
        for (const uint8_t Index : Frame)
            Black += (*FrameColorTable())[Index] == TRgbQuad{0, 0, 0, 0};
        return Black;
    };
    EXPECT_LT(CountBlack(Frames[0]), 640u * 480u) << "balls before the reset";
    for (size_t Index = 1; Index < Frames.size(); ++Index)
        EXPECT_EQ(CountBlack(Frames[Index]), 640u * 480u) << "frame " << Index;
}

namespace
{
/// A way for the user to close the window.
struct TClosingWay
{
    const char* Name;
    void (*Close)(TFormBalls& Form);
};

const TClosingWay ClosingWays[] = {
    {"Exit", [](TFormBalls& Form) { QTest::mouseClick(Form.BitBtnExit, Qt::LeftButton); }},
    {"CloseButton", [](TFormBalls& Form) { Form.close(); }},
};

// Test names show the case by its name, not its bytes.
void PrintTo(const TClosingWay& Way, std::ostream* Out)
{
    *Out << Way.Name;
}
} // namespace

class ClosingTest : public RecordingTest, public testing::WithParamInterface<TClosingWay>
{
};

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, testing::ValuesIn(ClosingWays),
                         [](const testing::TestParamInfo<TClosingWay>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_P(ClosingTest, WhileRecordingSaves)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    ExpectNoDiscardQuestion();

    ClickRecord();
    TickAndPaint(3);
    GetParam().Close(*Form);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Probe()["nb_read_frames"], "3");
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_P(ClosingTest, WithoutARecordingWritesNothing)
{
    ClickRecord();
    ClickRecord();
    TickAndPaint(2);
    GetParam().Close(*Form);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(QFile::exists(Path("tmp.avi")));
}

namespace
{
/// A "tmp.avi" that cannot be written, even by root; Undo makes it writable again.
struct TSaveFault
{
    const char* Name;
    bool (*Make)(const QString& Folder);
    bool (*Undo)(const QString& Folder);
};

const TSaveFault SaveFaults[] = {
    {"TmpAviIsAFolder", [](const QString& Folder) { return QDir(Folder).mkdir("tmp.avi"); },
     [](const QString& Folder) { return QDir(Folder).rmdir("tmp.avi"); }},
    {"TmpAviIsReadOnly",
     [](const QString& Folder) {
         return WriteFile(Folder + "/tmp.avi", "an earlier recording") &&
                QFile::setPermissions(Folder + "/tmp.avi",
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
     },
     [](const QString& Folder) {
         return QFile::setPermissions(Folder + "/tmp.avi", QFile::ReadOwner | QFile::WriteOwner);
     }},
    // The recording's temporary file goes with the folder; only the open file holds it then.
    {"FolderIsGone", [](const QString& Folder) { return QDir(Folder).removeRecursively(); },
     [](const QString& Folder) { return QDir().mkpath(Folder); }},
};

void PrintTo(const TSaveFault& Fault, std::ostream* Out)
{
    *Out << Fault.Name;
}
} // namespace

/// A fault that comes while recording: the file cannot be put in place at the stop.
class FailedSaveTest : public RecordingTest, public testing::WithParamInterface<TSaveFault>
{
protected:
    void MakeFault() { ASSERT_TRUE(GetParam().Make(Folder.path())); }
    void UndoFault() { ASSERT_TRUE(GetParam().Undo(Folder.path())); }

    /// Records Count frames, then the fault comes.
    void RecordThenFault(int Count)
    {
        ClickRecord();
        TickAndPaint(Count);
        ASSERT_TRUE(Form->Recording());
        MakeFault();
    }
};

INSTANTIATE_TEST_SUITE_P(Faults, FailedSaveTest, testing::ValuesIn(SaveFaults),
                         [](const testing::TestParamInfo<TSaveFault>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_P(FailedSaveTest, RecStartsNothingWhereNoFileCanBeMade)
{
    ASSERT_NO_FATAL_FAILURE(MakeFault());
    const QByteArray Earlier = ReadFile(Path("tmp.avi"));
    ClickRecord();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains("tmp.avi")) << Errors[0].toStdString();
    EXPECT_FALSE(Form->Recording());
    EXPECT_FALSE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    TickAndPaint(2);
    EXPECT_EQ(Form->RecordedFrames(), 0);
    EXPECT_EQ(ReadFile(Path("tmp.avi")), Earlier);
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_P(FailedSaveTest, StopShowsTheErrorAndKeepsTheRecordingForClosingToSave)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    ExpectNoDiscardQuestion();

    ASSERT_NO_FATAL_FAILURE(RecordThenFault(3));
    const QByteArray Earlier = ReadFile(Path("tmp.avi"));
    ClickRecord();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains("tmp.avi")) << Errors[0].toStdString();
    EXPECT_FALSE(Form->Recording());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    EXPECT_EQ(Form->RecordedFrames(), 3);
    EXPECT_EQ(ReadFile(Path("tmp.avi")), Earlier) << "the earlier file is left as it was";
    Form->Timer1Timer();
    EXPECT_EQ(Text(Form->LabelFrameCounter), "3");

    // Once the file can be written, closing saves the recording that was kept.
    ASSERT_NO_FATAL_FAILURE(UndoFault());
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(Probe()["nb_read_frames"], "3");
    EXPECT_TRUE(TempFiles().isEmpty());
    EXPECT_EQ(Errors.size(), 1);
}

TEST_P(FailedSaveTest, ExitEndsTheRecordingAndKeepsTheWindowOpenForAnotherTry)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    int Asked = 0;
    Form->RecordingPart()->AskDiscardFrames = [&](const QString&) {
        ++Asked;
        return false;
    };

    ASSERT_NO_FATAL_FAILURE(RecordThenFault(2));
    QTest::mouseClick(Form->BitBtnExit, Qt::LeftButton);
    EXPECT_EQ(Errors.size(), 1);
    EXPECT_EQ(Asked, 0) << "the error is shown once, as for any failed save";
    EXPECT_TRUE(Form->isVisible());
    // The recording's file is complete: it is over, kept for the next try.
    EXPECT_FALSE(Form->Recording());
    EXPECT_FALSE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    TickAndPaint(1);
    EXPECT_EQ(Form->RecordedFrames(), 2);

    ASSERT_NO_FATAL_FAILURE(UndoFault());
    QTest::mouseClick(Form->BitBtnExit, Qt::LeftButton);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Probe()["nb_read_frames"], "2");
    EXPECT_EQ(Errors.size(), 1);
}

TEST_P(FailedSaveTest, CloseButtonAsksWhetherToDiscardTheRecording)
{
    QStringList Questions;
    bool Discard = false;
    Form->RecordingPart()->AskDiscardFrames = [&](const QString& Question) {
        Questions << Question;
        return Discard;
    };

    ASSERT_NO_FATAL_FAILURE(RecordThenFault(2));
    EXPECT_FALSE(Form->close());
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Questions[0].contains("tmp.avi")) << "says why: " << Questions[0].toStdString();
    EXPECT_TRUE(Questions[0].contains("2 recorded frames")) << Questions[0].toStdString();
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->RecordedFrames(), 2);

    Discard = true;
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(Questions.size(), 2);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(TempFiles().isEmpty()) << "discarded with its file";
}

TEST_P(FailedSaveTest, RecordAgainDiscardsTheKeptRecordingOnlyWhenTheUserAgrees)
{
    QStringList Questions;
    bool Discard = false;
    Form->RecordingPart()->AskDiscardFrames = [&](const QString& Question) {
        Questions << Question;
        return Discard;
    };
    ASSERT_NO_FATAL_FAILURE(RecordThenFault(2));
    ClickRecord(); // the save fails; the recording stays
    ASSERT_EQ(Form->RecordedFrames(), 2);
    ASSERT_NO_FATAL_FAILURE(UndoFault());
    const QStringList Kept = TempFiles();

    ClickRecord();
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Questions[0].contains("2 frames")) << Questions[0].toStdString();
    EXPECT_FALSE(Form->Recording());
    EXPECT_FALSE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    EXPECT_EQ(Form->RecordedFrames(), 2);
    EXPECT_EQ(TempFiles(), Kept);

    Discard = true;
    ClickRecord();
    EXPECT_TRUE(Form->Recording());
    EXPECT_EQ(Form->RecordedFrames(), 0);
    EXPECT_EQ(Questions.size(), 2);
    EXPECT_EQ(TempFiles().size(), 1) << "only the new recording's file";
    EXPECT_FALSE(Kept.contains(TempFiles().value(0)));
}

TEST_F(RecordingTest, AFullDiskStopsTheRecordingAndSavesTheFramesThatFit)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    // Room for the headers and three and a half frames.
    Form->RecordingPart()->RecorderOptions.Limits.MaxFileSize = 6000 + 7 * 307208 / 2;
    ClickRecord();
    for (int Tick = 0; Tick < 20 && Form->Recording(); ++Tick)
    {
        TickAndPaint(1);
        Form->Recorder()->WaitForBacklog(0);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(Form->Recording()) << "the recording went on with the disk full";
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    ASSERT_EQ(Errors.size(), 1) << Errors.join('\n').toStdString();
    EXPECT_TRUE(Errors[0].contains("No space left on device")) << Errors[0].toStdString();
    EXPECT_TRUE(
        Errors[0].contains("The 3 frames recorded until then were saved in " + Path("tmp.avi")))
        << Errors[0].toStdString();
    EXPECT_EQ(Probe()["nb_read_frames"], "3");
    EXPECT_EQ(FileFrames(AviFile).size(), 3u);
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(RecordingTest, AWriterThatCannotKeepUpStopsTheRecordingWithEveryFrameCaptured)
{
    std::promise<void> Release;
    const std::shared_future<void> Released = Release.get_future().share();
    Form->RecordingPart()->RecorderOptions.QueueDepth = 2;
    Form->RecordingPart()->RecorderOptions.BeforeWrite = [Released] { Released.wait(); };
    ClickRecord();
    TickAndPaint(3); // the writer holds the first frame; the third finds no buffer
    EXPECT_EQ(Form->RecordedFrames(), 2);
    EXPECT_TRUE(Form->Recording()) << "stops outside the paint";
    Release.set_value();
    QCoreApplication::processEvents();

    EXPECT_FALSE(Form->Recording());
    ASSERT_EQ(Errors.size(), 1) << Errors.join('\n').toStdString();
    EXPECT_TRUE(Errors[0].contains("could not keep up")) << Errors[0].toStdString();
    EXPECT_TRUE(Errors[0].contains("The 2 frames")) << Errors[0].toStdString();
    EXPECT_EQ(FileFrames(AviFile).size(), 2u);
}

TEST_F(RecordingTest, TerminateAnswersNoQuestionAndKeepsWhatCouldNotBeSaved)
{
    ClickRecord();
    TickAndPaint(2);
    ASSERT_TRUE(QDir(Folder.path()).mkdir("tmp.avi"));
    // The window's own question opens; the termination comes while it waits for an answer.
    QTimer Asking;
    QObject::connect(&Asking, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == nullptr)
            return;
        Asking.stop();
        Form->Terminate();
    });
    Asking.start(10);
    EXPECT_TRUE(Form->close());
    Asking.stop();
    EXPECT_FALSE(Form->isVisible());
    QCoreApplication::processEvents();
    for (QWidget* Window : QApplication::topLevelWidgets())
        EXPECT_FALSE(Window->isVisible()) << Window->metaObject()->className();

    // The recording waits for the next start in its temporary file, complete.
    const QStringList Kept = TempFiles();
    ASSERT_EQ(Kept.size(), 1);
    EXPECT_EQ(FileFrames(Path(Kept[0]).toStdString()).size(), 2u);
}

namespace
{
/// Caps the address space of the whole process a little above what it uses now, so that any
/// allocation that grows with the recording fails; the old cap comes back when this goes.
class TAddressSpaceCap
{
public:
    explicit TAddressSpaceCap(size_t Headroom)
    {
        getrlimit(RLIMIT_AS, &FOld);
        long Pages = 0;
        if (FILE* Statm = fopen("/proc/self/statm", "r"))
        {
            if (fscanf(Statm, "%ld", &Pages) != 1)
                Pages = 0;
            fclose(Statm);
        }
        FActive = Pages > 0;
        if (!FActive)
            return;
        rlimit Cap = FOld;
        Cap.rlim_cur =
            static_cast<rlim_t>(Pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + Headroom;
        FActive = setrlimit(RLIMIT_AS, &Cap) == 0;
    }
    ~TAddressSpaceCap()
    {
        if (FActive)
            setrlimit(RLIMIT_AS, &FOld);
    }
    TAddressSpaceCap(const TAddressSpaceCap&) = delete;
    TAddressSpaceCap& operator=(const TAddressSpaceCap&) = delete;

    bool Active() const { return FActive; }

private:
    rlimit FOld{};
    bool FActive = false;
};
} // namespace

TEST_F(RecordingTest, ARecordingNeedsNoMemoryForItsFrames)
{
    // A sanitizer's shadow memory takes terabytes of address space at start: no cap a little above
    // what the process uses can hold.
    if (const char* Sanitizer = RunningSanitizer())
        GTEST_SKIP() << "an address-space cap cannot work under " << Sanitizer;
    ClickRecord();
    TickAndPaint(1);
    {
        // 200 frames are 61 MB: far more than the cap allows, were they kept in memory.
        const TAddressSpaceCap Cap(16 << 20);
        ASSERT_TRUE(Cap.Active());
        for (int Frame = 0; Frame < 200 && Form->Recording(); ++Frame)
        {
            TickAndPaint(1);
            Form->Recorder()->WaitForBacklog(4);
        }
        EXPECT_TRUE(Form->Recording());
        ClickRecord();
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(FileFrames(AviFile).size(), 201u);
}

/// A window that starts where a killed run left a recording and a settings file unfinished.
class RecoveryAtStartTest : public RecordingTest
{
protected:
    void BeforeShow() override
    {
        // What a run killed while recording leaves: frames, and neither index nor headers.
        TAviFile File(Path("tmp.avi").toStdString());
        File.CreateStream(VideoStreamInfo(640, 480, 640 * 480, 18, 1));
        File.SetFormat(DibInfoBlock(FrameDescription(640, 480), *FrameColorTable()));
        for (int Frame = 0; Frame < 3; ++Frame)
        {
            LeftFrames.emplace_back(640 * 480, static_cast<uint8_t>(Frame + 1));
            File.Write(LeftFrames.back(), AviIfKeyFrame);
        }
        File.Flush();
        File.Keep();
        ASSERT_TRUE(WriteFile(Path("marblecloud.INI.4321-1.tmp"), "[Settings]\r\nBall"));
        // An export killed half-way, and another program's file beside it.
        ASSERT_TRUE(WriteFile(Path("clip.webm.4321-0123456789abcdef.tmp"), "half a clip"));
        ASSERT_TRUE(WriteFile(Path("letter.odt.tmp"), "a letter"));
    }

    std::vector<std::vector<uint8_t>> LeftFrames;
};

TEST_F(RecoveryAtStartTest, RecoversTheRecordingAndSaysOnceWhereItIs)
{
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Notices.isEmpty(); }, WaitMilliseconds));
    ASSERT_EQ(Notices.size(), 1);
    const QStringList Recovered =
        QDir(Folder.path()).entryList({QStringLiteral("tmp-recovered-*.avi")}, QDir::Files);
    ASSERT_EQ(Recovered.size(), 1);
    EXPECT_TRUE(Notices[0].contains(Path(Recovered[0]))) << Notices[0].toStdString();
    EXPECT_TRUE(Notices[0].contains("3 frames")) << Notices[0].toStdString();
    EXPECT_EQ(FileFrames(Path(Recovered[0]).toStdString()), LeftFrames);
    EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("letter.odt.tmp")})
        << "the settings file's and the export's leftovers went too, not another program's file";
    EXPECT_TRUE(ReadFile(Path("debug.txt")).contains("Recovered "))
        << ReadFile(Path("debug.txt")).toStdString();
    EXPECT_TRUE(ReadFile(Path("debug.txt")).contains("clip.webm.4321-0123456789abcdef.tmp"))
        << "the debug log notes it";
    EXPECT_EQ(ReadFile(Path("letter.odt.tmp")), QStringLiteral("a letter"));

    QTest::qWait(50);
    EXPECT_EQ(Notices.size(), 1) << "said once";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}
