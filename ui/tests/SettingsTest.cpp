/*
 * Checks that the window reads its sliders from the INI file in the test folder when it opens, and
 * writes them back when it closes. SettingsTest writes the bytes held in Settings into that file
 * in BeforeShow, before the window exists, so each derived fixture fills Settings first and then
 * calls the base. The parameterized load cases feed one key line at a time and check the slider
 * position, the derived parameter and the label. The keep case checks that a close edits only the
 * known keys of a hand-written file. The directory and FIFO cases check that a failed write is
 * reported through Errors while the window still closes.
 */
#include "ui/tests/FormFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSlider>

#include <cctype>
#include <ostream>
#include <string>

#include <sys/stat.h>

namespace
{
/// A window started with this settings file beside the executable.
class SettingsTest : public FormTest
{
protected:
    // A null Settings writes nothing, so the plain fixture starts with no file at all. An empty
    // but non-null array would still write an empty file. ASSERT_TRUE in a void function only
    // returns from BeforeShow, and the failure is recorded against the test.
    void BeforeShow() override
    {
        if (!Settings.isNull())
        {
            ASSERT_TRUE(WriteFile(Path("marblecloud.INI"), Settings));
        }
    }

    // Null unless a derived fixture assigns it before calling SettingsTest::BeforeShow.
    QByteArray Settings;
};
} // namespace

TEST_F(SettingsTest, WithoutAFileTheDefaultsStayAndTheFirstCloseWritesThem)
{
    // With no file, 63 is the ball count the window starts with.
    EXPECT_EQ(Form->BallCount(), 63);
    EXPECT_FALSE(QFile::exists(Path("marblecloud.INI"))) << "reading never creates the file";
    Form->close();
    // The first write uses CRLF line endings, one [Settings] section and seven keys in this order,
    // each at its default position.
    EXPECT_EQ(ReadFile(Path("marblecloud.INI")),
              "[Settings]\r\nBallCount=63\r\nSpeedRange=1\r\nSizeRange=8\r\nGravity=0\r\nHeat=0\r\n"
              "Damping=50\r\nGravConst=100\r\n");
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(SettingsTest, EveryCloseWritesTheSlidersAsTheyStand)
{
    // Positions set by the program, not by the user, must still be written at close.
    Form->TrackBarHeat->setValue(250);
    Form->TrackBarBallCount->setValue(1999);
    Form->close();
    const QByteArray Written = ReadFile(Path("marblecloud.INI"));
    EXPECT_TRUE(Written.contains("\r\nHeat=250\r\n"));
    EXPECT_TRUE(Written.contains("\r\nBallCount=1999\r\n"));
}

namespace
{
// One settings line and what it must do. Slider and Label are pointers to members of TFormBalls,
// so one table covers every slider. Value reads the derived parameter back from the form.
struct TLoadCase
{
    const char* Line;
    QSlider* TFormBalls::*Slider;
    int Position;
    double (*Value)(const TFormBalls&);
    double Expected;
    QLabel* TFormBalls::*Label; // null for the speed spread, which has none
    const char* LabelText;
};

// gtest prints a parameter with this function in its failure messages. It shows only the line, not
// the raw bytes of the member pointers.
void PrintTo(const TLoadCase& Case, std::ostream* Out)
{
    *Out << '"' << Case.Line << '"';
}

/// The line as a test's name: letters and digits as they are, a minus sign spelt out.
std::string LineName(const testing::TestParamInfo<TLoadCase>& Info)
{
    // Builds a gtest name, which may hold only letters, digits and underscores. "ballcount = 0"
    // becomes "ballcount___0", "BallCount=-7" becomes "BallCount_Minus7" and "BallCount=" becomes
    // "BallCount_". The thirteen cases give thirteen distinct names.
    std::string Name;
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
    for (const char* C = Info.param.Line; *C != '\0'; ++C)
        if (std::isalnum(static_cast<unsigned char>(*C)))
            Name += *C;
        else if (*C == '-')
            Name += "Minus";
        else
            Name += '_';
    return Name;
}

// Widens the int count to double so that it fits the Value signature shared with the other
// parameters.
double BallCountOf(const TFormBalls& Form)
{
    return Form.BallCount();
}

class SettingsLoadTest : public SettingsTest, public testing::WithParamInterface<TLoadCase>
{
protected:
    void BeforeShow() override
    {
        // A leading comment line comes before the section. The case's line is the only key in it,
        // so every other key keeps its default.
        Settings = QByteArray("; kept\r\n[Settings]\r\n") + GetParam().Line + "\r\n";
        SettingsTest::BeforeShow();
    }
};
} // namespace

TEST_P(SettingsLoadTest, MovesTheSliderWithinItsRangeAndTheParameterFollows)
{
    const TLoadCase& Case = GetParam();
    // Applies the member pointer to the form to reach the slider the case names.
    EXPECT_EQ((Form.get()->*Case.Slider)->value(), Case.Position);
    // The comparison is exact, so Expected must equal the double the form computes, not merely be
    // close to it.
    EXPECT_EQ(Case.Value(*Form), Case.Expected);
    if (Case.Label)
    {
        EXPECT_EQ(Text(Form.get()->*Case.Label), Case.LabelText);
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_P(SettingsLoadTest, FrontEndsWithoutAWindowReadTheSameParameters)
{
    // The window-less loader and the window read the same file and must produce equal parameter
    // sets.
    EXPECT_EQ(LoadParameters(Path("marblecloud.INI").toStdString()), Form->Parameters());
}

// Worked cases: 5000 is clamped to 2000; 0 and -7 go up to 2; "abc" and an empty value keep 63.
// The key matches in any case, with spaces around '='. Gravity 10 gives 0.01 and Heat 5 gives
// 0.05, but Heat 0 gives 0.001. SpeedRange 37 gives 3.7, Damping 1000 gives 1 and GravConst 1
// gives 0.0001. SizeRange 250 is clamped to 100, and its value equals its position.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsLoadTest,
    testing::Values(TLoadCase{"BallCount=5000", &TFormBalls::TrackBarBallCount, 2000, BallCountOf,
                              2000, &TFormBalls::LabelBallCount, "2000"},
                    TLoadCase{"ballcount = 0", &TFormBalls::TrackBarBallCount, 2, BallCountOf, 2,
                              &TFormBalls::LabelBallCount, "2"},
                    TLoadCase{"BallCount=-7", &TFormBalls::TrackBarBallCount, 2, BallCountOf, 2,
                              &TFormBalls::LabelBallCount, "2"},
                    TLoadCase{"BallCount=abc", &TFormBalls::TrackBarBallCount, 63, BallCountOf, 63,
                              &TFormBalls::LabelBallCount, "63"},
                    TLoadCase{"BallCount=", &TFormBalls::TrackBarBallCount, 63, BallCountOf, 63,
                              &TFormBalls::LabelBallCount, "63"},
                    TLoadCase{"Gravity=10", &TFormBalls::TrackBarGravity, 10,
                              [](const TFormBalls& Form) { return Form.Gravity(); }, 0.01,
                              &TFormBalls::LabelGravity, "0.01"},
                    TLoadCase{"Gravity=0", &TFormBalls::TrackBarGravity, 0,
                              [](const TFormBalls& Form) { return Form.Gravity(); }, 0,
                              &TFormBalls::LabelGravity, "0"},
                    TLoadCase{"Heat=5", &TFormBalls::TrackBarHeat, 5,
                              [](const TFormBalls& Form) { return Form.Heat(); }, 0.05,
                              &TFormBalls::LabelHeat, "0.05"},
                    TLoadCase{"Heat=0", &TFormBalls::TrackBarHeat, 0,
                              [](const TFormBalls& Form) { return Form.Heat(); }, 0.001,
                              &TFormBalls::LabelHeat, "0.001"},
                    TLoadCase{"SpeedRange=37", &TFormBalls::TrackBarSpeedRange, 37,
                              [](const TFormBalls& Form) { return Form.SpeedRange(); }, 3.7,
                              nullptr, nullptr},
                    TLoadCase{"Damping=1000", &TFormBalls::TrackBarDamping, 1000,
                              [](const TFormBalls& Form) { return Form.Damping(); }, 1,
                              &TFormBalls::LabelDamping, "1"},
                    TLoadCase{"GravConst=1", &TFormBalls::TrackBarGravConst, 1,
                              [](const TFormBalls& Form) { return Form.GravConst(); }, 0.0001,
                              &TFormBalls::LabelGravityConstant, "0.0001"},
                    TLoadCase{"SizeRange=250", &TFormBalls::TrackBarSizeRange, 100,
                              [](const TFormBalls& Form) { return double(Form.SizeRange()); }, 100,
                              &TFormBalls::LabelSizeVariation, "100"}),
    LineName);

// A hand-written file with LF endings. A [Window] section comes first, then a lowercase [settings]
// with a comment, a spaced key, an unknown Colour key and an unreadable Heat. An [Other] section
// also holds a Heat.
class SettingsKeepTest : public SettingsTest
{
protected:
    void BeforeShow() override
    {
        Settings = "; written by hand\n"
                   "[Window]\n"
                   "Left=10\n"
                   "\n"
                   "[settings]\n"
                   "# ball count below\n"
                   "BallCount = 700\n"
                   "Colour=blue\n"
                   "Heat=x\n"
                   "\n"
                   "[Other]\n"
                   "Heat=7\n";
        SettingsTest::BeforeShow();
    }
};

// The same agreement check as the load cases, on this irregular file.
TEST_F(SettingsKeepTest, FrontEndsWithoutAWindowReadTheSameParameters)
{
    EXPECT_EQ(LoadParameters(Path("marblecloud.INI").toStdString()), Form->Parameters());
}

// With no file, both readers must fall back to the same defaults.
TEST_F(SettingsTest, WithoutAFileFrontEndsWithoutAWindowTakeTheDefaults)
{
    EXPECT_EQ(LoadParameters(Path("marblecloud.INI").toStdString()), Form->Parameters());
}

TEST_F(SettingsKeepTest, ACloseRewritesOnlyTheSevenKeysAndKeepsEveryOtherByte)
{
    // 700 is read through the lowercase section name and the spaces around '='.
    EXPECT_EQ(Form->BallCount(), 700);
    // Heat=x cannot be read, so Heat stays at its default of 0.001. The Heat=7 under [Other] is
    // ignored; taken, it would have given 0.07.
    EXPECT_EQ(Form->Heat(), 0.001);
    // Moves Heat away from the file's line, so that this line must be rewritten.
    Form->TrackBarHeat->setValue(12);
    Form->close();
    // Heat=x is replaced where it stands. The five missing keys are appended after the last line
    // of the section, before its blank line. The LF endings, comments, unknown keys and other
    // sections come through unchanged.
    EXPECT_EQ(ReadFile(Path("marblecloud.INI")).toStdString(),
              "; written by hand\n"
              "[Window]\n"
              "Left=10\n"
              "\n"
              "[settings]\n"
              "# ball count below\n"
              "BallCount = 700\n" // an equal value leaves its line alone

              "Colour=blue\n"
              "Heat=12\n"
              "SpeedRange=1\n"
              "SizeRange=8\n"
              "Gravity=0\n"
              "Damping=50\n"
              "GravConst=100\n"
              "\n"
              "[Other]\n"
              "Heat=7\n");
}

// The window must hide even though the save fails. The error names the path and the system's
// reason on a second line.
TEST_F(SettingsTest, AnUnwritableFileIsReportedAndTheWindowClosesAnyway)
{
    // A folder in the file's place refuses the write, whoever runs the test.
    ASSERT_TRUE(QDir(Folder.path()).mkdir("marblecloud.INI"));
    Form->close();
    EXPECT_FALSE(Form->isVisible());
    const QString File = Path("marblecloud.INI");
    EXPECT_EQ(Errors,
              QStringList({"Unable to write to " + File + "\n" + File + ": Is a directory"}));
}

namespace
{
/// A window started with a FIFO in the settings file's place, which nothing writes to.
class SettingsFifoTest : public SettingsTest
{
protected:
    // The base BeforeShow is not called, so no bytes are written. The FIFO takes the file's place
    // before the window reads it. A read that opened it would wait for a writer that never comes.
    void BeforeShow() override
    {
        // ::mkfifo returns 0 on success; 0600 gives read and write to the owner only.
        ASSERT_EQ(::mkfifo(Path("marblecloud.INI").toLocal8Bit().constData(), 0600), 0);
    }
};
} // namespace

TEST_F(SettingsFifoTest, TheWindowOpensWithTheDefaultsAndTheFifoIsReportedAtClose)
{
    EXPECT_TRUE(Form->isVisible());
    // Nothing was read from the FIFO, so the default of 63 stands.
    EXPECT_EQ(Form->BallCount(), 63);
    Form->close();
    EXPECT_FALSE(Form->isVisible());
    const QString File = Path("marblecloud.INI");
    EXPECT_EQ(Errors,
              QStringList({"Unable to write to " + File + "\n" + File + ": not a regular file"}));
    // The refused write leaves the FIFO in place rather than replacing it with a regular file.
    EXPECT_TRUE(QFileInfo(File).exists() && !QFileInfo(File).isFile()) << "still the FIFO";
}
