/*
 * Checks the setup file and the share code. It shows the documented example written and read byte
 * for byte and sample setups coming back unchanged through text, code and file. It also covers the
 * reading rules a setup shares with the settings file, the exact error each bad file or code
 * gives, the size, FIFO and link handling of file reads, and how an argument is taken as a code or
 * a path.
 */
#include "world/Setup.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/// Parameters that sliders at these positions hold.
TWorldParameters AtPositions(int32_t BallCount, int32_t SpeedRange, int32_t SizeRange,
                             int32_t Gravity, int32_t Heat, int32_t Damping, int32_t GravConst)
{
    // BallCount and SizeRange are integer sliders whose position is the value itself. The other
    // five go through SliderValue with their slider's scale.
    return TWorldParameters{BallCount,
                            SliderValue(SpeedRange, SpeedRangeSlider.Scale),
                            SizeRange,
                            SliderValue(Gravity, GravitySlider.Scale),
                            SliderValue(Heat, HeatSlider.Scale),
                            SliderValue(Damping, DampingSlider.Scale),
                            SliderValue(GravConst, GravConstSlider.Scale)};
}

/// The setup the format's documentation shows.
const TWorldSetup Example{424242, AtPositions(700, 30, 40, 3, 50, 20, 80)};
// The header line comes first, then the seven keys in table order, with Seed last and each line
// ended by LF alone.
const std::string ExampleText = "marblecloud setup 1\nBallCount=700\nSpeedRange=30\nSizeRange=40\n"
                                "Gravity=3\nHeat=50\nDamping=20\nGravConst=80\nSeed=424242\n";

void PutFile(const std::string& Path, const std::string& Text)
{
    // Binary mode writes the text unchanged, so the CR LF and NUL cases reach the reader as given.
    std::ofstream(Path, std::ios::binary) << Text;
}
} // namespace

TEST(Setup, TheDocumentedExampleIsWhatIsWrittenAndRead)
{
    EXPECT_EQ(SetupText(Example), ExampleText);
    const TSetupResult Read = ParseSetupText(ExampleText);
    ASSERT_TRUE(Read.Setup) << Read.Error;
    EXPECT_EQ(*Read.Setup, Example);
    // The code's bytes, worked out apart from the program: positions, seed and check,
    // little-endian.
    EXPECT_EQ(ShareCode(Example), "marblecloud1-vAIeACgAAwAyABQAUAAyeQYAAAAAAJyt");
}

TEST(Setup, EverySetupOnSliderPositionsComesBackFromItsFileAndItsCode)
{
    // Seeds 0 and UINT64_MAX are set against low and high slider positions, so the whole seed
    // range and the far positions are covered.
    const TWorldSetup Setups[] = {
        Example,
        {0, AtPositions(2, 0, 1, 0, 1, 0, 0)},
        {UINT64_MAX, AtPositions(2000, 100, 100, 100, 1000, 1000, 100)},
        {1, AtPositions(63, 1, 8, 0, 7, 50, 100)},
    };
    TTempFolder Folder;
    for (const TWorldSetup& Setup : Setups)
    {
        SCOPED_TRACE(SetupText(Setup));
        const TSetupResult FromText = ParseSetupText(SetupText(Setup));
        ASSERT_TRUE(FromText.Setup) << FromText.Error;
        EXPECT_EQ(*FromText.Setup, Setup);

        const std::string Code = ShareCode(Setup);
        EXPECT_TRUE(Code.starts_with(ShareCodePrefix));
        // Beyond the prefix's dash, a code uses only letters, digits, '-' and '_'.
        EXPECT_EQ(Code.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_"),
                  std::string::npos)
            << Code;
        // The surrounding space and newline show that ReadSetupArgument trims blanks before it
        // takes the argument as a code.
        const TSetupResult FromCode = ReadSetupArgument(" " + Code + "\n");
        ASSERT_TRUE(FromCode.Setup) << FromCode.Error;
        EXPECT_EQ(*FromCode.Setup, Setup);

        const std::string File = Folder.Path("saved.marble");
        // WriteSetupFile returns an empty string on success and the error text otherwise. Each
        // pass writes over the same path.
        ASSERT_EQ(WriteSetupFile(File, Setup), "");
        const TSetupResult FromFile = ReadSetupArgument(File);
        ASSERT_TRUE(FromFile.Setup) << FromFile.Error;
        EXPECT_EQ(*FromFile.Setup, Setup);
    }
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"saved.marble"}) << "no temporary left";
}

// A setup reads as the settings file does, so the window's defaults travel too: the default heat
// (0.001) lies below the heat slider's first step and is what position 0 stands for.
TEST(Setup, TheWindowsDefaultsTravelAsTheSettingsFileKeepsThem)
{
    TWorldParameters Window = DefaultParameters();
    // The default 0.02 would not survive a slider position, so the window's value is the clamped
    // 0.01.
    Window.GravConst = 0.01; // the most its slider holds
    const TWorldSetup Setup{99, Window};
    // The default heat (0.001) is written as position 0, and reading position 0 restores 0.001
    // instead of SliderValue(0).
    EXPECT_NE(SetupText(Setup).find("\nHeat=0\n"), std::string::npos);
    EXPECT_EQ(ParseSetupText(SetupText(Setup)).Setup, Setup);
    EXPECT_EQ(ParseShareCode(ShareCode(Setup)).Setup, Setup);
}

TEST(Setup, LinesAreReadAsTheSettingsFileReadsThem)
{
    // Position 0 of the heat slider leaves the default heat, which that slider cannot show.
    const auto DefaultHeat = [](TWorldParameters Parameters) {
        // Position 0 of the heat slider reads as the default heat, so expected values built from
        // positions need this substitution.
        Parameters.Heat = DefaultParameters().Heat;
        return Parameters;
    };
    // A setup that names only its seed gets these parameters.
    const TWorldParameters Defaults = DefaultHeat(AtPositions(63, 1, 8, 0, 0, 50, 100));
    struct TCase
    {
        const char* Name;
        std::string Text;
        TWorldParameters Expected;
    } Cases[] = {
        {"CR LF, blanks, blank lines, comments and unknown keys",
         "\r\n  marblecloud setup 1 \r\n# mine\r\nColour=red\r\n ballcount = 700\r\n\r\n"
         "SPEEDRANGE=30\r\nSizeRange=40\r\nGravity=3\r\nHeat=50\r\nDamping=20\r\nGravConst=80\r\n"
         "Seed=424242\r\n",
         Example.Parameters},
        {"only a seed: the defaults", "marblecloud setup 1\nSeed=1", Defaults},
        {"the first of two lines of a key counts",
         "marblecloud setup 1\nBallCount=700\nBallCount=5\nSeed=1\n",
         DefaultHeat(AtPositions(700, 1, 8, 0, 0, 50, 100))},
        {"out of range: clamped to the slider",
         "marblecloud setup 1\nBallCount=99999\nSpeedRange=-5\nSizeRange=0\nGravity=101\n"
         "Heat=-2147483648\nDamping=2147483647\nGravConst=1000\nSeed=1\n",
         DefaultHeat(AtPositions(2000, 0, 1, 100, 0, 1000, 100))},
        {"not a number: where the default put the slider",
         "marblecloud setup 1\nBallCount=lots\nSpeedRange=\nSizeRange=1.5\nGravity=99999999999\n"
         "Seed=1\n",
         Defaults},
    };
    // The first case shows that a leading blank line, a header padded with blanks, keys in any
    // case, blanks around '=', '#' comments and unknown keys are all accepted. The other cases
    // show that a repeated key keeps its first value, Heat at the lowest int32 clamps to position
    // 0, and text that is not a whole number within int32 (Gravity=99999999999 included) gives the
    // default position instead of a clamp.
    for (const TCase& Case : Cases)
    {
        const TSetupResult Read = ParseSetupText(Case.Text);
        ASSERT_TRUE(Read.Setup) << Case.Name << ": " << Read.Error;
        EXPECT_EQ(Read.Setup->Parameters, Case.Expected) << Case.Name;
    }
    // Seeds span the whole unsigned 64-bit range, unlike positions, which are int32.
    EXPECT_EQ(ParseSetupText("marblecloud setup 1\nSeed=18446744073709551615\n").Setup->Seed,
              UINT64_MAX);
}

TEST(Setup, ABadFileSaysWhatIsWrong)
{
    const struct
    {
        const char* Name;
        std::string Text;
        const char* Message;
    } Cases[] = {
        {"empty", "", "is empty"},
        {"blank", " \n\r\n\t\n", "is empty"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "is not a marblecloud setup"},
        {"a settings file", "[Settings]\nBallCount=5\n", "is not a marblecloud setup"},
        {"no version", "marblecloud setup\nSeed=1\n", "is not a marblecloud setup"},
        {"joined version", "marblecloud setup1\nSeed=1\n", "is not a marblecloud setup"},
        {"a newer format", "marblecloud setup 2\nSeed=1\n",
         "is a setup of format 2, which this marblecloud cannot read (it reads format 1)"},
        {"cut short", ExampleText.substr(0, ExampleText.find("Seed")), "is cut short"},
        {"cut within the seed's name", ExampleText.substr(0, ExampleText.find("Seed") + 2),
         "is cut short"},
        {"a negative seed", "marblecloud setup 1\nSeed=-1\n",
         "has a seed that is not a whole number from 0 to 18446744073709551615: \"-1\""},
        {"a seed beyond 64 bits", "marblecloud setup 1\nSeed=18446744073709551616\n",
         "has a seed that is not a whole number"},
    };
    // Each Message only has to appear within the error text, so the tail of the text may vary.
    for (const auto& Case : Cases)
    {
        const TSetupResult Read = ParseSetupText(Case.Text);
        EXPECT_FALSE(Read.Setup) << Case.Name;
        EXPECT_NE(Read.Error.find(Case.Message), std::string::npos)
            << Case.Name << ": " << Read.Error;
    }
}

TEST(Setup, ABadCodeSaysWhatIsWrong)
{
    // A code is the 13-character prefix "marblecloud1-" and 32 payload characters, 45 in all.
    // Good.substr(13) is the payload alone.
    const std::string Good = ShareCode(Example);
    std::string Damaged = Good;
    // Index 20 lies inside the payload, and swapping 'A' and 'B' keeps the code within its
    // alphabet, so only the check can catch the change.
    Damaged[20] = Damaged[20] == 'A' ? 'B' : 'A';
    const struct
    {
        const char* Name;
        std::string Code;
        const char* Message;
    } Cases[] = {
        {"nothing", "",
         "This is not a marblecloud share code: a code begins with \"marblecloud1-\""},
        {"some other text", "hello world", "This is not a marblecloud share code"},
        {"another program's", "otherprogram1-" + Good.substr(13), "This is not a marblecloud"},
        {"no version", "marblecloud-" + Good.substr(13), "This is not a marblecloud share code"},
        {"a newer version", "marblecloud2-" + Good.substr(13),
         "This share code is of version 2, which this marblecloud cannot read"},
        {"cut short", Good.substr(0, Good.size() - 5),
         "This share code is cut short: it has 27 of its 32 characters"},
        {"the prefix alone", ShareCodePrefix, "cut short: it has 0 of its 32"},
        {"too long", Good + "AAAA", "This share code is too long: it has 36 characters"},
        {"a character no code has", Good.substr(0, 20) + "+" + Good.substr(21),
         "holds a character no code has: \"+\""},
        {"two codes on a line", Good + " " + Good, "holds a character no code has: \" \""},
        {"one character changed", Damaged, "This share code is damaged"},
    };
    // Cutting 5 characters leaves 27 of 32, and adding 4 gives 36. A space between two codes is
    // reported as a foreign character.
    for (const auto& Case : Cases)
    {
        const TSetupResult Read = ParseShareCode(Case.Code);
        EXPECT_FALSE(Read.Setup) << Case.Name;
        EXPECT_NE(Read.Error.find(Case.Message), std::string::npos)
            << Case.Name << ": " << Read.Error;
    }

    // Positions beyond their sliders (made by hand: the program never writes them) are clamped,
    // as in a file.
    const TSetupResult Clamped = ParseShareCode("marblecloud1-_____wAA__________8FAAAAAAAAAKYY");
    ASSERT_TRUE(Clamped.Setup) << Clamped.Error;
    EXPECT_EQ(*Clamped.Setup, (TWorldSetup{5, AtPositions(2000, 100, 1, 100, 1000, 1000, 100)}));
}

TEST(Setup, FilesAreReadWithinBoundsAndNeverFromAFifo)
{
    TTempFolder Folder;
    // At the limit: read, however much of it is comment.
    std::string Padded = ExampleText;
    // Inserting "# ", n x's and "\n" adds n + 3 bytes, so with n = MaxSetupFileSize -
    // ExampleText.size() - 3 the file is exactly at the limit.
    Padded.insert(Padded.find('\n') + 1,
                  "# " + std::string(MaxSetupFileSize - ExampleText.size() - 3, 'x') + "\n");
    ASSERT_EQ(Padded.size(), MaxSetupFileSize);
    PutFile(Folder.Path("limit.marble"), Padded);
    EXPECT_EQ(ReadSetupFile(Folder.Path("limit.marble")).Setup, Example);
    // A link the user chose (a setup kept in a folder of dotfiles) reads as the file.
    ASSERT_EQ(::symlink(Folder.Path("limit.marble").c_str(), Folder.Path("link.marble").c_str()),
              0);
    EXPECT_EQ(ReadSetupFile(Folder.Path("link.marble")).Setup, Example);

    // One byte past the limit, 65537 bytes, which is refused for its size.
    PutFile(Folder.Path("huge.marble"), Padded + "\n");
    // A FIFO is refused as not a regular file instead of being read.
    ASSERT_EQ(::mkfifo(Folder.Path("fifo.marble").c_str(), 0600), 0);
    const struct
    {
        std::string Name;
        std::string Message;
    } Cases[] = {
        {"huge.marble", "is too large to be a setup (a setup is at most 65536 bytes)."},
        {"fifo.marble", "is not a regular file."},
        {"missing.marble", "cannot be read: No such file or directory."},
        {"", "cannot be read: No such file or directory."},
    };
    for (const auto& Case : Cases)
    {
        // An empty path is passed as it is and gets the same "No such file" error, with empty
        // quotes.
        const std::string Path = Case.Name.empty() ? "" : Folder.Path(Case.Name);
        const TSetupResult Read = ReadSetupArgument(Path);
        EXPECT_FALSE(Read.Setup) << Case.Name;
        // The whole message is compared, so the path in quotes and the closing full stop are part
        // of what is checked.
        EXPECT_EQ(Read.Error, "The setup file \"" + Path + "\" " + Case.Message);
    }
    PutFile(Folder.Path("bad.marble"), "hello\n");
    // A file that opens but fails to parse gets the parser's reason after the same quoted-path
    // prefix.
    EXPECT_EQ(ReadSetupFile(Folder.Path("bad.marble")).Error,
              "The setup file \"" + Folder.Path("bad.marble") +
                  "\" is not a marblecloud setup: its first line should be \"marblecloud setup\" "
                  "and a version, such as \"marblecloud setup 1\".");
}

TEST(Setup, AnArgumentIsACodeOnlyWhenItLooksLikeOne)
{
    const std::string Code = ShareCode(Example);
    // An argument counts as a code only when it begins with "marblecloud", a version number and a
    // dash. Any version counts, so a newer version's code is refused as a code and not opened as a
    // file.
    EXPECT_TRUE(IsShareCode(Code));
    EXPECT_TRUE(IsShareCode("marblecloud7-x"))
        << "a code of another version, to be refused as such";
    for (const std::string& File :
         std::vector<std::string>{"party.marble", "./" + Code, "marblecloud.marble",
                                  "marblecloud-x", "/tmp/marblecloud1-"})
        EXPECT_FALSE(IsShareCode(File)) << File;
    TTempFolder Folder;
    // A path whose last name is a code is still read as a file, since it does not begin with the
    // prefix.
    EXPECT_NE(ReadSetupArgument(Folder.Path(Code)).Error.find("The setup file"), std::string::npos);
}

TEST(Setup, AFileThatCannotBeWrittenSaysWhyAndLeavesNothing)
{
    TTempFolder Folder;
    // The folder in the path does not exist, so the write fails at once.
    const std::string Missing = Folder.Path("no-such-folder/saved.marble");
    const std::string Error = WriteSetupFile(Missing, Example);
    EXPECT_EQ(Error, "Unable to write to " + Missing + ": No such file or directory.");
    // A failed write leaves no file or temporary behind in the folder.
    EXPECT_TRUE(Folder.Entries().empty());
}
