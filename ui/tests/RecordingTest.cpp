#include "ui/FrmMain.h"

#include "platform/Sanitizer.h"
#include "recording/FrameCapture.h"
#include "recording/Palette.h"
#include "recording/mk_avi.h"
#include "recording/tests/AviTestSupport.h"
#include "ui/tests/FormFixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
/// The arena as a recording should show it: every pixel through the frame palette, as rgb24 rows.
std::vector<uint8_t> PaletteMappedRgb(const QImage& Arena)
{
    const TFramePalette& Palette = TFramePalette::Instance();
    std::vector<uint8_t> Rgb;
    Rgb.reserve(static_cast<size_t>(Arena.width() * Arena.height() * 3));
    for (int Y = 0; Y < Arena.height(); ++Y)
        for (int X = 0; X < Arena.width(); ++X)
        {
            const QRgb Pixel = Arena.pixel(X, Y);
            const TPaletteEntry& Entry = Palette.Entries()[Palette.Nearest(
                static_cast<uint8_t>(qRed(Pixel)), static_cast<uint8_t>(qGreen(Pixel)),
                static_cast<uint8_t>(qBlue(Pixel)))];
            Rgb.insert(Rgb.end(), {Entry.Red, Entry.Green, Entry.Blue});
        }
    return Rgb;
}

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

    /// For a save that must work: the window has no reason to ask about discarding frames.
    void ExpectNoDiscardQuestion()
    {
        Form->AskDiscardFrames = [](const QString&) {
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
    ASSERT_EQ(Form->Frames().Count(), 5) << "one frame per paint";
    // Frames share the one palette and hold only their pixels.
    for (int32_t Index = 0; Index < Form->Frames().Count(); ++Index)
    {
        const TBitmap& Frame = Form->Frames().Items(Index);
        EXPECT_EQ(Frame.GetBitsPerPixel(), 8);
        EXPECT_EQ(Frame.GetPixels().size(), 640u * 480u);
        EXPECT_EQ(Frame.GetColors(), FrameColorTable()) << Index;
    }
    // The counter follows the timer, not the paints: the last paint is not counted yet.
    EXPECT_EQ(Text(Form->LabelFrameCounter), "4");

    ClickRecord();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(Form->Frames().Count(), 0);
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
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->Frames().Count() >= 4; }, 10000))
        << "no paint event captured a frame";
    // The click runs at once, with no paint in between: the file holds exactly these frames.
    const int32_t Captured = Form->Frames().Count();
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
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(RecordingTest, FrameCapturedWhileAResetIsPendingIsBlack)
{
    ClickRecord();
    TickAndPaint(1);
    QTest::mouseClick(Form->BitBtnReset, Qt::LeftButton);
    Form->PaintBoxPaint();
    ASSERT_EQ(Form->Frames().Count(), 2);

    const auto CountBlack = [](const TBitmap& Frame) {
        size_t Black = 0;
        for (const uint8_t Index : Frame.GetPixels())
            Black += (*Frame.GetColors())[Index] == TRgbQuad{0, 0, 0, 0};
        return Black;
    };
    EXPECT_LT(CountBlack(Form->Frames().Items(0)), 640u * 480u) << "balls before the reset";
    EXPECT_EQ(CountBlack(Form->Frames().Items(1)), 640u * 480u);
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
    {"FolderIsGone", [](const QString& Folder) { return QDir(Folder).removeRecursively(); },
     [](const QString& Folder) { return QDir().mkpath(Folder); }},
};

void PrintTo(const TSaveFault& Fault, std::ostream* Out)
{
    *Out << Fault.Name;
}
} // namespace

class FailedSaveTest : public RecordingTest, public testing::WithParamInterface<TSaveFault>
{
protected:
    void MakeFault() { ASSERT_TRUE(GetParam().Make(Folder.path())); }
    void UndoFault() { ASSERT_TRUE(GetParam().Undo(Folder.path())); }
};

INSTANTIATE_TEST_SUITE_P(Faults, FailedSaveTest, testing::ValuesIn(SaveFaults),
                         [](const testing::TestParamInfo<TSaveFault>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_P(FailedSaveTest, StopShowsTheErrorAndKeepsTheFramesForClosingToSave)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    ExpectNoDiscardQuestion();

    ASSERT_NO_FATAL_FAILURE(MakeFault());
    const QByteArray Earlier = ReadFile(Path("tmp.avi"));
    ClickRecord();
    TickAndPaint(3);
    ClickRecord();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains("tmp.avi")) << Errors[0].toStdString();
    EXPECT_FALSE(Form->Recording());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    EXPECT_EQ(Form->Frames().Count(), 3);
    EXPECT_EQ(ReadFile(Path("tmp.avi")), Earlier) << "the earlier file is left as it was";
    Form->Timer1Timer();
    EXPECT_EQ(Text(Form->LabelFrameCounter), "3");

    // Once the file can be written, closing saves the frames that were kept.
    ASSERT_NO_FATAL_FAILURE(UndoFault());
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(Probe()["nb_read_frames"], "3");
    EXPECT_EQ(Errors.size(), 1);
}

TEST_P(FailedSaveTest, ExitKeepsTheWindowOpenAndRecording)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    int Asked = 0;
    Form->AskDiscardFrames = [&](const QString&) {
        ++Asked;
        return false;
    };

    ASSERT_NO_FATAL_FAILURE(MakeFault());
    ClickRecord();
    TickAndPaint(2);
    QTest::mouseClick(Form->BitBtnExit, Qt::LeftButton);
    EXPECT_EQ(Errors.size(), 1);
    EXPECT_EQ(Asked, 0) << "the error is shown once, as for any failed save";
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Form->Recording());
    EXPECT_TRUE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Stop");
    EXPECT_EQ(Form->Frames().Count(), 2);

    // Capturing goes on, and the next Exit writes every frame, the earlier ones included.
    TickAndPaint(1);
    ASSERT_NO_FATAL_FAILURE(UndoFault());
    QTest::mouseClick(Form->BitBtnExit, Qt::LeftButton);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Probe()["nb_read_frames"], "3");
    EXPECT_EQ(Errors.size(), 1);
}

TEST_P(FailedSaveTest, CloseButtonAsksWhetherToDiscardTheFrames)
{
    QStringList Questions;
    bool Discard = false;
    Form->AskDiscardFrames = [&](const QString& Question) {
        Questions << Question;
        return Discard;
    };

    ASSERT_NO_FATAL_FAILURE(MakeFault());
    ClickRecord();
    TickAndPaint(2);
    EXPECT_FALSE(Form->close());
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Questions[0].contains("tmp.avi")) << "says why: " << Questions[0].toStdString();
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Form->Recording());
    EXPECT_EQ(Form->Frames().Count(), 2);

    Discard = true;
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(Questions.size(), 2);
    EXPECT_FALSE(Form->isVisible());
}

TEST_P(FailedSaveTest, RecordAgainDiscardsTheKeptFramesOnlyWhenTheUserAgrees)
{
    QStringList Questions;
    bool Discard = false;
    Form->AskDiscardFrames = [&](const QString& Question) {
        Questions << Question;
        return Discard;
    };
    ASSERT_NO_FATAL_FAILURE(MakeFault());
    ClickRecord();
    TickAndPaint(2);
    ClickRecord(); // the save fails; the frames stay
    ASSERT_EQ(Form->Frames().Count(), 2);

    ClickRecord();
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Questions[0].contains("2 frames")) << Questions[0].toStdString();
    EXPECT_FALSE(Form->Recording());
    EXPECT_FALSE(Form->SpeedButtonRecord->isChecked());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    EXPECT_EQ(Form->Frames().Count(), 2);

    Discard = true;
    ClickRecord();
    EXPECT_TRUE(Form->Recording());
    EXPECT_EQ(Form->Frames().Count(), 0);
    EXPECT_EQ(Questions.size(), 2);
}

namespace
{
/// Caps the address space of the whole process a little above what it uses now, so that the
/// next large allocations fail as they would on a machine out of memory; the old cap comes back
/// when this goes.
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

class OutOfMemoryTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        // A sanitizer's shadow memory takes terabytes of address space at start: no cap a little
        // above what the process uses can hold, and its allocator ends the process rather than
        // fail an allocation.
        if (const char* Sanitizer = RunningSanitizer())
            GTEST_SKIP() << "an address-space cap cannot work under " << Sanitizer;
        RecordingTest::SetUp();
    }

    /// Records until a frame finds no memory, with the address space capped a little above what
    /// the process uses now, and lets the stop that follows run while memory is still short, as it
    /// would in a real shortage. Captured is the number of frames recorded.
    void RecordUntilMemoryRunsOut(int32_t& Captured)
    {
        ClickRecord();
        TickAndPaint(1);
        Captured = 0;
        const TAddressSpaceCap Cap(32 << 20);
        ASSERT_TRUE(Cap.Active());
        // Paints go on until a frame finds no memory; the paints after that capture nothing.
        for (int Paint = 0; Paint < 1000 && Form->Frames().Count() > Captured; ++Paint)
        {
            Captured = Form->Frames().Count();
            Form->PaintBoxPaint();
        }
        ASSERT_LT(Captured, 1000) << "memory never ran out";
        EXPECT_TRUE(Form->Recording()) << "stops outside the paint";
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
        QCoreApplication::processEvents();
    }
};

TEST_F(OutOfMemoryTest, StopsAndSavesTheFramesSoFar)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed";

    int32_t Captured = 0;
    ASSERT_NO_FATAL_FAILURE(RecordUntilMemoryRunsOut(Captured));
    EXPECT_FALSE(Form->Recording());
    EXPECT_EQ(Form->SpeedButtonRecord->text(), "Record");
    EXPECT_EQ(Form->Frames().Count(), 0);
    EXPECT_EQ(Probe()["nb_read_frames"], std::to_string(Captured));
    ASSERT_EQ(Errors.size(), 1) << Errors.join('\n').toStdString();
    EXPECT_TRUE(Errors[0].contains("not enough memory")) << Errors[0].toStdString();
    EXPECT_TRUE(
        Errors[0].contains(QString::number(Captured) + " frames recorded so far were saved"))
        << Errors[0].toStdString();
}

TEST_F(OutOfMemoryTest, KeepsTheFramesWhenTheyCannotBeSaved)
{
    ASSERT_TRUE(QDir(Folder.path()).mkdir("tmp.avi"));
    int32_t Captured = 0;
    ASSERT_NO_FATAL_FAILURE(RecordUntilMemoryRunsOut(Captured));
    EXPECT_FALSE(Form->Recording());
    EXPECT_EQ(Form->Frames().Count(), Captured);
    ASSERT_EQ(Errors.size(), 1) << Errors.join('\n').toStdString();
    EXPECT_TRUE(Errors[0].contains("not enough memory")) << Errors[0].toStdString();
    EXPECT_TRUE(Errors[0].contains("could not be saved")) << Errors[0].toStdString();
    EXPECT_TRUE(Errors[0].contains("tmp.avi")) << "says why: " << Errors[0].toStdString();
}
