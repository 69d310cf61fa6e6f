/*
 * Checks the saver's command line against fixed cases: options set parameters from slider
 * positions over the settings file's values, with clamping, and a later option wins; unknown or
 * malformed words fail with a message that names them; a setup file or share code replaces the
 * seed and all parameters while the other options still apply. Two more tests tie ParameterTable
 * to files beside the code: the XScreenSaver dialog description, read with xmllint, and the
 * README. FromFile gives the base parameters in every case and is also handed to SaverSetup as the
 * function it calls for them.
 */
#include "saver/SaverOptions.h"

#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "world/Setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using testing::HasSubstr;

TWorldParameters FromFile()
{
    // The first value is the ball count, 600; each case below that does not name a parameter
    // expects that parameter's value unchanged.
    return TWorldParameters{600, 2.5, 30, 0.01, 1.5, 0.2, 0.005};
}
} // namespace

TEST(ApplySaverOptions, SetsEachParameterFromItsSliderPositionOverTheFile)
{
    // Each expected value follows from a slider position: -speed 37 gives 3.7, -heat 250 gives 2.5
    // and --attraction 100 gives 0.01, while the clamp raises -count 1 to 2 and -size -5 to 1 and
    // lowers -heat 5000 to 10.
    const struct
    {
        std::vector<std::string> Words;
        TWorldParameters Expected;
    } Cases[] = {
        {{}, FromFile()},
        {{"-count", "2000"}, {2000, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"--balls", "7"}, {7, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"--count=12", "-root"}, {12, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"-speed", "37", "--size-spread=4"}, {600, 3.7, 4, 0.01, 1.5, 0.2, 0.005}},
        {{"--gravity", "25", "-heat", "250"}, {600, 2.5, 30, 0.025, 2.5, 0.2, 0.005}},
        {{"-damping", "0", "--attraction", "100"}, {600, 2.5, 30, 0.01, 1.5, 0, 0.01}},
        // Clamped to the sliders' ranges, as the settings file's positions are.
        {{"-count", "1"}, {2, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"-count", "99999999999999999999"}, {2000, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"-size", "-5", "-heat", "5000"}, {600, 2.5, 1, 0.01, 10, 0.2, 0.005}},
        // A later option wins.
        {{"-count", "5", "--balls", "9"}, {9, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
    };
    for (const auto& Case : Cases)
    {
        const TWorldParameters Got = ApplySaverOptions(FromFile(), Case.Words);
        // The words are joined only to name the failing case in the message.
        std::string Words;
        for (const std::string& Word : Case.Words)
            Words += Word + " ";
        EXPECT_EQ(Got, Case.Expected) << Words;
    }
}

TEST(ApplySaverOptions, RefusesWhatItDoesNotKnowAndSaysWhat)
{
    const struct
    {
        std::vector<std::string> Words;
        const char* Message;
    } Cases[] = {
        {{"-colour", "3"}, "unknown option \"-colour\""},
        {{"--bogus=1"}, "unknown option \"--bogus\""},
        {{"/p"}, "unknown argument \"/p\""},
        {{"-count"}, "-count needs a value"},
        {{"-count", "many"}, "-count needs a whole number, not \"many\""},
        {{"--heat=1.5"}, "--heat needs a whole number, not \"1.5\""},
        {{"-count", ""}, "-count needs a whole number"},
        {{"-count", "+3"}, "-count needs a whole number"},
    };
    for (const auto& Case : Cases)
    {
        try
        {
            // Every case must throw ESaverUsageError; a case that returns is recorded as a
            // failure, and any other exception ends the test.
            ApplySaverOptions(FromFile(), Case.Words);
            ADD_FAILURE() << "accepted " << Case.Words[0];
        }
        catch (const ESaverUsageError& Error)
        {
            // Only a part of the message is matched, so the message may carry more text around it.
            EXPECT_THAT(Error.what(), HasSubstr(Case.Message));
        }
    }
}

// A setup named on the command line brings its seed and all seven positions; the other options
// still apply over it, and a setup that cannot be read stops the start with its own message.
TEST(SaverSetup, ASetupFileOrCodeGivesSeedAndParametersUnderTheOtherOptions)
{
    // All seven values differ from FromFile's, so any value taken from the settings file instead
    // of the setup would show.
    const TWorldSetup Shared{424242, TWorldParameters{700, 3, 40, 0.003, 0.5, 0.02, 0.008}};
    TTempFolder Folder;
    const std::string File = Folder.Path("party.marble");
    ASSERT_EQ(WriteSetupFile(File, Shared), "");
    const std::string Code = ShareCode(Shared);

    // Without a setup the seed is the one passed in, 7, and the options apply over FromFile.
    EXPECT_EQ(SaverSetup(FromFile, 7, {"-count", "20"}),
              (TWorldSetup{7, {20, 2.5, 30, 0.01, 1.5, 0.2, 0.005}}));
    // Each of the four spellings, with either a file or a code, must give the setup's own seed
    // 424242 and its values, ignoring the 7 passed in.
    for (const std::vector<std::string>& Words : {std::vector<std::string>{"--setup", File},
                                                  {"-setup", Code},
                                                  {"--setup=" + Code},
                                                  {"-root", "-setup=" + File}})
        EXPECT_EQ(SaverSetup(FromFile, 7, Words), Shared) << Words.back();
    TWorldSetup Fewer = Shared;
    Fewer.Parameters.BallCount = 20;
    EXPECT_EQ(SaverSetup(FromFile, 7, {"-setup", Code, "-count", "20"}), Fewer);
    EXPECT_EQ(SaverSetup(FromFile, 7, {"-count", "20", "--setup", File}), Fewer)
        << "the options apply over the setup wherever it stands";

    // "--setup" with nothing after it is a usage error, unlike a setup that is named but cannot be
    // read.
    EXPECT_THROW(SaverSetup(FromFile, 7, {"--setup"}), ESaverUsageError);
    // A file that does not exist, and a code that cannot be read.
    for (const std::string& Bad : {Folder.Path("missing.marble"), std::string("marblecloud1-AAAA")})
    {
        try
        {
            SaverSetup(FromFile, 7, {"--setup", Bad});
            ADD_FAILURE() << "accepted " << Bad;
        }
        catch (const ESaverUsageError&)
        {
            ADD_FAILURE() << "a setup that cannot be read is no usage error: " << Bad;
        }
        catch (const std::runtime_error& Error)
        {
            // The message is compared whole with the reader's own, so SaverSetup must pass it on
            // unchanged.
            EXPECT_EQ(Error.what(), ReadSetupArgument(Bad).Error);
        }
    }
}

namespace
{
/// One XPath answer of xmllint over File, as text.
std::string XPath(const std::string& File, const std::string& Expression)
{
    const TRunResult Result =
        RunProgram(TCommand{.Words = {"xmllint", "--xpath", Expression, File}});
    EXPECT_EQ(Result.ExitCode, 0) << Expression << ": " << Result.Err;
    std::string Text = Result.Out;
    // Trailing newlines are dropped so that each answer compares with a bare string.
    while (!Text.empty() && Text.back() == '\n')
        Text.pop_back();
    return Text;
}
} // namespace

TEST(SaverOptions, XScreenSaversDialogOffersEachAsASliderOfItsRangeAndDefault)
{
    if (!FindTool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    const std::string File = MARBLECLOUD_SOURCE "/packaging/xscreensaver/marblecloud.xml";
    const TWorldParameters Defaults = DefaultParameters();
    // Seven number elements, one for each slider checked below.
    EXPECT_EQ(XPath(File, "count(//number)"), "7");
    for (const TParameterSlider& Slider : ParameterTable)
    {
        const std::string Name = Slider.SaverOption;
        const std::string Number = "//number[@id='" + Name + "']";
        EXPECT_EQ(XPath(File, "string(" + Number + "/@type)"), "slider") << Name;
        // The dialog writes the slider's position where % stands, giving for example "-count
        // 2000".
        EXPECT_EQ(XPath(File, "string(" + Number + "/@arg)"), "-" + Name + " %");
        EXPECT_EQ(XPath(File, "string(" + Number + "/@low)"), std::to_string(Slider.Min));
        EXPECT_EQ(XPath(File, "string(" + Number + "/@high)"), std::to_string(Slider.Max));
        // Where the window's slider stands with no settings file.
        const int32_t Default = std::clamp(SliderPosition(Slider.Value(Defaults), Slider.Scale),
                                           Slider.Min, Slider.Max);
        EXPECT_EQ(XPath(File, "string(" + Number + "/@default)"), std::to_string(Default)) << Name;
        // The arg the dialog writes is one the saver takes.
        const std::vector<std::string> Words = {"-" + Name, "5"};
        // The position 5 is only a sample; this checks only that the option is accepted.
        EXPECT_NO_THROW(ApplySaverOptions(Defaults, Words)) << Name;
    }
    // Written as XScreenSaver's own modes write their sliders: every attribute we use appears on
    // their sliders too, and the file runs the mode on XScreenSaver's window.
    EXPECT_EQ(XPath(File, "string(/screensaver/command/@arg)"), "--root");
    const std::string Theirs = "/usr/share/xscreensaver/config/galaxy.xml";
    // The comparison with XScreenSaver's own mode runs only where galaxy.xml is installed;
    // otherwise that part is skipped without a message.
    if (std::filesystem::exists(Theirs))
    {
        for (const char* Attribute :
             {"id", "type", "arg", "_label", "_low-label", "_high-label", "low", "high", "default"})
            EXPECT_NE(
                XPath(Theirs, "count(//number[@type='slider']/@" + std::string(Attribute) + ")"),
                "0")
                << Attribute;
    }
}

TEST(SaverOptions, TheReadmeNamesEachOptionAndEachSetupKeyInTheTablesOrder)
{
    std::ifstream File(MARBLECLOUD_SOURCE "/README.md");
    const std::string Readme((std::istreambuf_iterator<char>(File)), {});
    ASSERT_FALSE(Readme.empty());
    // Keys are searched for only after the example setup's first line.
    size_t Example = Readme.find("marblecloud setup 1\n");
    ASSERT_NE(Example, std::string::npos);
    for (const TParameterSlider& Parameter : ParameterTable)
    {
        // Each option has to appear in backticks followed by N.
        EXPECT_NE(Readme.find("`-" + std::string(Parameter.SaverOption) + " N`"), std::string::npos)
            << Parameter.SaverOption;
        // The long form is looked for only where it differs from the short one.
        if (std::string_view(Parameter.SaverOption) != Parameter.SaverLongOption)
        {
            EXPECT_NE(Readme.find("`--" + std::string(Parameter.SaverLongOption) + " N`"),
                      std::string::npos)
                << Parameter.SaverLongOption;
        }
        // The example setup file, whose order is also the share code's.
        const size_t Key = Readme.find("\n" + std::string(Parameter.Key) + "=", Example);
        EXPECT_NE(Key, std::string::npos) << Parameter.Key;
        // Each search starts past the previous key, so keys out of table order are not found; a
        // missing key leaves the start where it was, so the keys after it are still checked.
        Example = Key == std::string::npos ? Example : Key + 1;
    }
}
